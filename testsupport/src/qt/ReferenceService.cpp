/*
 * Runs a mivexd server on a demo database in its own temporary directory, and turns a failed start
 * into an error text instead of an exception.
 */
#include <zel/testing/qt/ReferenceService.h>

#include <zel/testing/Mivexd.h>
#include <zel/testing/TempDir.h>

#include <exception>

namespace zel::testing::qt {

ReferenceService::ReferenceService(const QString& downloads)
{
    try {
        dir_ = std::make_unique<TempDir>("reference-service");
        std::vector<std::string> options;
        if (!downloads.isEmpty())
            options = {"--downloads", downloads.toStdString()};
        server_ = std::make_unique<MivexdServer>(makeDemoDatabase(*dir_), options);
    } catch (const std::exception& e) {
        error_ = QStringLiteral("mivexd did not start: %1").arg(QString::fromStdString(e.what()));
    }
}

ReferenceService::~ReferenceService() = default;

quint16 ReferenceService::port() const
{
    return server_ ? quint16(server_->port()) : quint16(0);
}

QString ReferenceService::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

} // namespace zel::testing::qt
