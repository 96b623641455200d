// One download in a process of its own, so that a test can kill it midway:
// download-tool URL DIRECTORY RECORD-FILE. Exits 0 when the download
// succeeded, 1 when it failed.

#include "Download.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: download-tool URL DIRECTORY RECORD-FILE\n");
        return 2;
    }
    zel::qt::Download download(zel::qt::NetworkProxyChoice::direct());
    download.setRecordFile(QString::fromLocal8Bit(argv[3]));
    QObject::connect(&download, &zel::qt::Download::finished, &application,
                     [&](bool ok) { application.exit(ok ? 0 : 1); });
    if (!download.start(QUrl(QString::fromLocal8Bit(argv[1])), QString::fromLocal8Bit(argv[2]),
                        QStringLiteral("download")))
        return 1;
    return application.exec();
}
