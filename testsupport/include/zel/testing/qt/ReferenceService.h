#pragma once

#include <QString>

#include <memory>

namespace zel::testing {
class MivexdServer;
class TempDir;
} // namespace zel::testing

namespace zel::testing::qt {

/// The reference service mivexd for a Qt test: the shared launcher
/// (zel/testing/Mivexd.h) with a fresh database holding the demo data,
/// listening on a free loopback port, stopped with the object. Failures are
/// reported through isRunning() and errorString() instead of exceptions, so
/// that a Qt test can QVERIFY them.
class ReferenceService
{
public:
    /// Serves the files of `downloads` (if given) at "/downloads/NAME".
    explicit ReferenceService(const QString& downloads = {});
    ~ReferenceService();
    ReferenceService(const ReferenceService&) = delete;
    ReferenceService& operator=(const ReferenceService&) = delete;

    bool isRunning() const { return server_ != nullptr; }
    QString errorString() const { return error_; }
    quint16 port() const;
    QString url(const QString& path = {}) const;

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<MivexdServer> server_;
    QString error_;
};

} // namespace zel::testing::qt
