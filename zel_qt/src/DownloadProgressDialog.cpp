/*
 * Shows a running download and blocks the caller in a nested event loop until that download
 * reports its end. Progress signals flow through `showProgress` into the bar and the figures line,
 * whose text `describe` builds from the byte counts and the elapsed time. The dialog holds a
 * reference to the download, which must therefore outlive it. Cancelling is a request to the
 * download; the signal that it has finished is what ends `run`.
 */
#include "DownloadProgressDialog.h"

#include "DataSize.h"
#include "Download.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace zel::qt {
namespace {

// Keeps the two largest units and drops the rest: 3725 seconds give "1 h 2 min", since 3725 / 60
// is 62 and 62 % 60 is 2.
QString duration(qint64 seconds)
{
    if (seconds < 60)
        return DownloadProgressDialog::tr("%1 s").arg(seconds);
    if (seconds < 3600)
        return DownloadProgressDialog::tr("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return DownloadProgressDialog::tr("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60);
}

} // namespace

DownloadProgressDialog::DownloadProgressDialog(Download& download, const QString& title,
                                               const QString& fileName, QWidget* parent)
    : QDialog(parent),
      download_(download),
      figures_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancelButton_(new QPushButton(tr("Cancel"), this))
{
    setObjectName(QStringLiteral("downloadProgress"));
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    auto* heading = new QLabel(tr("Downloading %1...").arg(fileName), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setTextFormat(Qt::PlainText);
    figures_->setObjectName(QStringLiteral("figures"));
    bar_->setRange(0, 0); // busy until the size is known
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(cancelButton_, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &DownloadProgressDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(bar_);
    layout->addWidget(figures_);
    layout->addWidget(buttons);

    connect(&download_, &Download::progress, this, &DownloadProgressDialog::showProgress);
    // Fills the figures before the first signal: -1 means an unknown total, and the clock is not
    // started yet, so the rate reads as waiting for data.
    showProgress(0, -1);
}

bool DownloadProgressDialog::run()
{
    bool ok = false;
    QEventLoop loop;
    // The local loop is the context object, so the connection, which captures locals by reference,
    // ends with it. The signal must come after this connect, or nothing quits the loop.
    connect(&download_, &Download::finished, &loop, [&](bool result) {
        ok = result;
        loop.quit();
    });
    clock_.start();
    show();
    loop.exec();
    hide();
    return ok;
}

void DownloadProgressDialog::reject()
{
    // The base class is not called, so the dialog stays up until the download has finished.
    cancelButton_->setEnabled(false);
    download_.cancel();
}

QString DownloadProgressDialog::figures() const
{
    return figures_->text();
}

void DownloadProgressDialog::showProgress(qint64 received, qint64 total)
{
    figures_->setText(describe(received, total, clock_.isValid() ? clock_.elapsed() : 0));
    if (total <= 0) {
        bar_->setRange(0, 0);
        return;
    }
    // The bar counts in int: scale large files down.
    const qint64 scale = total / std::numeric_limits<int>::max() + 1;
    // Both values are divided by the same scale, so the proportion holds: 5,000,000,000 bytes give
    // scale 3 and a maximum of 1,666,666,666.
    bar_->setRange(0, int(total / scale));
    bar_->setValue(int(received / scale));
}

QString DownloadProgressDialog::describe(qint64 received, qint64 total, qint64 elapsedMs)
{
    const qint64 speed = elapsedMs > 0 ? received * 1000 / elapsedMs : 0;
    const QString rate = speed > 0 ? tr("%1/s").arg(dataSize(speed)) : tr("waiting for data");
    if (total < 0)
        return tr("%1 received (%2)").arg(dataSize(received), rate);
    if (speed <= 0)
        return tr("%1 of %2 (%3)").arg(dataSize(received), dataSize(total), rate);
    // Rounds up, so a remainder never shows as 0 s: 1000 bytes at 300 per second give 1299 / 300 =
    // 4. The maximum keeps the time at 0 if more arrives than announced.
    const qint64 secondsLeft = (std::max<qint64>(total - received, 0) + speed - 1) / speed;
    return tr("%1 of %2 (%3, %4 left)")
        .arg(dataSize(received), dataSize(total), rate, duration(secondsLeft));
}

} // namespace zel::qt
