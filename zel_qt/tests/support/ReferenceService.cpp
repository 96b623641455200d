/*
 * Runs the service executable as child processes for a test. The constructor first runs two short
 * commands that prepare a database in the temporary directory, then starts the long-running server
 * and reads its port from standard output. A failure at any stage leaves the port at 0 and puts
 * the reason in the error string.
 */
#include "ReferenceService.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace zel::qt::testing {

QString ReferenceService::executable()
{
    return qEnvironmentVariable("ZEL_TEST_MIVEXD");
}

ReferenceService::ReferenceService(const QString& downloads)
{
    const QString database = dir_.filePath("mivex.db");
    // Few hash iterations: the test's accounts need no strength.
    if (!runOnce({"--database", database, "--pbkdf2-iterations", "1000", "init", "--admin", "admin"},
                 "admin-password\n")
        || !runOnce({"--database", database, "seed-demo"}, {}))
        return;

    // Port 0 lets the system choose a free port, so the real one has to be read from the output.
    QStringList arguments{"--database", database, "--listen", "127.0.0.1:0"};
    if (!downloads.isEmpty())
        arguments << "--downloads" << downloads;
    service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service_.start(executable(), arguments);
    static const QRegularExpression ready(QStringLiteral("listening on https?://[^ ]*:(\\d+)"));
    QByteArray output;
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && service_.state() != QProcess::NotRunning) {
        service_.waitForReadyRead(100);
        output += service_.readAllStandardOutput();
        const QRegularExpressionMatch match = ready.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            port_ = quint16(match.captured(1).toUInt());
            return;
        }
    }
    // Reached when the process exits early or the 20 seconds run out.
    error_ = QStringLiteral("mivexd did not start: %1").arg(QString::fromUtf8(output));
}

ReferenceService::~ReferenceService()
{
    if (service_.state() != QProcess::NotRunning) {
        // Asks for a normal exit first and kills after ten seconds.
        service_.terminate();
        if (!service_.waitForFinished(10000))
            service_.kill();
        service_.waitForFinished();
    }
}

QString ReferenceService::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

bool ReferenceService::runOnce(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(executable(), arguments);
    process.write(input);
    // End of input keeps a command that reads to the end from waiting forever.
    process.closeWriteChannel();
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0)
        return true;
    error_ = QStringLiteral("mivexd %1 failed: %2")
                 .arg(arguments.join(' '), QString::fromUtf8(process.readAll()));
    return false;
}

} // namespace zel::qt::testing
