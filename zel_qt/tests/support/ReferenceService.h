#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zel::qt::testing {

/// The reference service mivexd as a real process for a test: a fresh
/// database with the demo data, listening on a free loopback port, stopped
/// with the object. The executable comes from ZEL_TEST_MIVEXD, which the
/// build sets when mivexd is part of it.
class ReferenceService
{
public:
    /// Empty when mivexd is not part of the build.
    static QString executable();

    /// Serves the files of `downloads` (if given) at "/downloads/NAME".
    explicit ReferenceService(const QString& downloads = {});
    ~ReferenceService();

    bool isRunning() const { return port_ != 0; }
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }
    QString url(const QString& path = {}) const;

private:
    bool runOnce(const QStringList& arguments, const QByteArray& input);

    QTemporaryDir dir_;
    QProcess service_;
    quint16 port_ = 0;
    QString error_;
};

} // namespace zel::qt::testing
