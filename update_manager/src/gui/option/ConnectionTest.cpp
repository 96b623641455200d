/*
 * Runs the connection check on a worker thread and shows its steps in a dialog as they arrive. The
 * worker posts each step and then the report to the dialog's thread, where `addStep` appends rows
 * and `finish` writes the outcome. `finish` builds on what the steps left behind, above all
 * `failedRow_`, so the report has to come after them. Both closing and destroying the dialog
 * cancel the check through `cancellation_`. The copied details are read back from the rows and the
 * summary, so they follow what the dialog shows.
 */
#include "gui/option/ConnectionTest.h"

#include "FailureText.h"
#include "gui/option/CheckFindings.h"

#include <zel/qt/gui/PlainText.h>

#include <zel/qt/gui/WindowSize.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zel::update::gui::option {

using mivex::client::CheckReport;
using mivex::client::CheckStep;
using mivex::client::ConnectionCheck;
using mivex::client::ConnectionParameters;

namespace {

/// The URL without an account in it, as it may be shown.
QString shownServer(const std::string& url)
{
    QString text = QString::fromStdString(url);
    const int authority = text.indexOf(QLatin1String("//"));
    const int at = text.indexOf(QLatin1Char('@'));
    if (authority >= 0 && at > authority)
        text.remove(authority + 2, at - authority - 1);
    return text;
}

} // namespace

ConnectionTest::ConnectionTest(const ConnectionParameters& parameters, QWidget* parent)
    : QDialog(parent),
      parameters_(parameters),
      server_(shownServer(parameters.url)),
      steps_(new QTreeWidget(this)),
      summary_(new QLabel(this)),
      copy_(new QPushButton(this))
{
    setWindowTitle(tr("Test connection"));
    steps_->setObjectName(QStringLiteral("steps"));
    summary_->setObjectName(QStringLiteral("summary"));
    copy_->setObjectName(QStringLiteral("copyDetails"));
    steps_->setColumnCount(3);
    steps_->setHeaderLabels({tr("Step"), tr("Result"), tr("Found")});
    steps_->setRootIsDecorated(false);
    steps_->header()->setStretchLastSection(true);
    summary_->setWordWrap(true);
    summary_->setTextFormat(Qt::PlainText); // it holds the server's words
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->setText(tr("Checking the connection to %1...").arg(server_));
    copy_->setText(tr("Copy details"));
    // `finish` enables it; before that the details would lack the outcome.
    copy_->setEnabled(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(copy_, QDialogButtonBox::ActionRole);
    // Return closes the dialog; copying is a choice of its own.
    copy_->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Close)->setDefault(true);
    // Close has the reject role, so its click goes through reject() to `done`, which cancels the
    // check. Escape takes the same way.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(copy_, &QPushButton::clicked, this, &ConnectionTest::copyDetails);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(steps_);
    layout->addWidget(summary_);
    layout->addWidget(buttons);
    // Room for the findings, as far as the screen has it.
    zel::qt::gui::fitInitialSize(*this, QSize(720, 420));

    // The check reports to this dialog through its event loop; the
    // destructor waits for the thread, so the dialog outlives every report.
    thread_ = QThread::create([this, parameters] {
        // `parameters` is captured by value, so the worker reads a copy of its own and does not
        // depend on how long the caller's object lives.
        const CheckReport report = ConnectionCheck::run(
            parameters, "Tessamix",
            [this](const CheckStep& step) {
                // The step is copied into the queued call, since the reference need not outlast
                // this callback. Qt discards calls still queued for the dialog when it is
                // destroyed, so a late step does not reach a dead object.
                QMetaObject::invokeMethod(
                    this, [this, step] { addStep(step); }, Qt::QueuedConnection);
            },
            cancellation_);
        QMetaObject::invokeMethod(
            this, [this, report] { finish(report); }, Qt::QueuedConnection);
    });
    thread_->start();
}

ConnectionTest::~ConnectionTest()
{
    // Cancel comes first, or wait() would last until the check ended by itself. Members are
    // destroyed only after this body, so `cancellation_` and `this` stay valid for the worker
    // until its thread has ended.
    cancellation_.cancel();
    thread_->wait();
    delete thread_;
}

void ConnectionTest::done(int result)
{
    // Does not wait for the thread: the dialog disappears at once, and the waiting is left to the
    // destructor.
    cancellation_.cancel();
    QDialog::done(result);
}

QString ConnectionTest::stepTitle(const std::string& name)
{
    if (name == "address")
        return tr("Address");
    if (name == "resolution")
        return tr("Name resolution");
    if (name == "tcp")
        return tr("TCP connection");
    if (name == "proxy")
        return tr("Proxy tunnel");
    if (name == "tls")
        return tr("TLS handshake");
    if (name == "http")
        return tr("HTTP exchange");
    if (name == "devices")
        return tr("Device list");
    if (name == "device")
        return tr("Mivex device");
    if (name == "session")
        return tr("Session");
    if (name == "version")
        return tr("Version query");
    if (name == "close")
        return tr("Close");
    // A step with an unlisted name has that name as its title. A title must not be empty, because
    // `details` takes a row with an empty first column for a detail line.
    return QString::fromStdString(name);
}

void ConnectionTest::addStep(const CheckStep& step)
{
    QString result;
    switch (step.outcome) {
    case CheckStep::Outcome::Passed:
        result = tr("OK");
        break;
    case CheckStep::Outcome::Failed:
        result = tr("Failed");
        break;
    case CheckStep::Outcome::Skipped:
        result = tr("Skipped");
        break;
    }
    // Translated before the time is added: with " (12 ms)" at its end, a finding such as "no
    // proxy" would no longer match its anchored pattern.
    QString found = CheckFindings::translated(QString::fromStdString(step.found));
    if (step.outcome != CheckStep::Outcome::Skipped)
        found += tr(" (%1 ms)").arg(step.milliseconds);
    auto* item = new QTreeWidgetItem(steps_, {stepTitle(step.name), result, found});
    item->setToolTip(2, zel::qt::gui::plainToolTip(found));
    if (step.outcome == CheckStep::Outcome::Failed)
        failedRow_ = item;
    // Detail lines are top-level rows as well, not children of the step. They follow it directly,
    // and only their empty first column tells them apart.
    for (const std::string& line : step.details) {
        auto* detail =
            new QTreeWidgetItem(steps_, {QString(), QString(),
                                         CheckFindings::translated(QString::fromStdString(line))});
        detail->setToolTip(2, zel::qt::gui::plainToolTip(detail->text(2)));
    }
    steps_->resizeColumnToContents(0);
    steps_->resizeColumnToContents(1);
    steps_->scrollToItem(item);
}

void ConnectionTest::finish(const CheckReport& report)
{
    if (report.passed()) {
        summary_->setText(tr("Every step passed: the connection to %1 works.").arg(server_));
    } else {
        // The last step reported is named as the place of the failure. With no steps in the report
        // the name stays empty, as back() must not be called on an empty list.
        const QString step = report.steps.empty() ? QString() : stepTitle(report.steps.back().name);
        // The cause in the user's words, as the main window gives it; the
        // check's own text goes with the copied details.
        const QString cause = FailureText::sentence(report.failure, parameters_);
        failureDetail_ = QString::fromStdString(report.failure.text());
        // Null if no step was shown as failed; the cause then appears in the summary alone.
        if (failedRow_) {
            const QString time = tr(" (%1 ms)").arg(report.steps.back().milliseconds);
            // Replaces the whole text that `addStep` put here, its time included, so the time has
            // to be added again.
            failedRow_->setText(2, cause + time);
            failedRow_->setToolTip(2, zel::qt::gui::plainToolTip(cause));
        }
        summary_->setText(tr("The connection fails at \"%1\": %2").arg(step, cause));
    }
    copy_->setEnabled(true);
    // Set before the signal, so that a slot connected to it already finds `isFinished` true.
    finished_ = true;
    emit checkFinished();
}

QString ConnectionTest::details() const
{
    QString text = tr("Test connection: %1").arg(server_) + QLatin1Char('\n');
    for (int i = 0; i < steps_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = steps_->topLevelItem(i);
        // A step gives a line such as "Address: OK - no proxy (3 ms)"; a detail row gives only its
        // third column, indented by four spaces.
        if (item->text(0).isEmpty())
            text += QLatin1String("    ") + item->text(2) + QLatin1Char('\n');
        else
            text += item->text(0) + QLatin1String(": ") + item->text(1) + QLatin1String(" - ")
                    + item->text(2) + QLatin1Char('\n');
    }
    text += summary_->text() + QLatin1Char('\n');
    // Filled by `finish` on a failure only, so a check that passed has no such line.
    if (!failureDetail_.isEmpty())
        text += tr("Detail: %1").arg(failureDetail_) + QLatin1Char('\n');
    return text;
}

void ConnectionTest::copyDetails()
{
    QApplication::clipboard()->setText(details());
}

} // namespace zel::update::gui::option
