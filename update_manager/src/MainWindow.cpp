/*
 * Shows the installed and the latest version and runs the update check. A click on the check
 * button opens the connection, the server's signals carry the check on to the version query or to
 * a refusal, and a version found is handed to the UpdateManager singleton. A check is bracketed by
 * beginCheck and endCheck, which share the busy flag, the cursor and the button's role as
 * "Cancel". A failure leaves its cause in the window, with a button for the next step, until
 * another check begins or new server settings are saved.
 */
#include "MainWindow.h"

#include "FailureText.h"
#include "Server.h"
#include "StatusCause.h"
#include "StoredSettings.h"
#include "gui/option/AdvancedSettings.h"
#include "gui/option/ConnectionTest.h"
#include "gui/option/Settings.h"

#include <zel/qt/UpdateManager.h>
#include <zel/qt/gui/WindowSize.h>
#include <zel/qt/gui/option/Dialog.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QVBoxLayout>

namespace tessamix::update::manager {
namespace {

// The text is what the window shows, while the build number below is what the update component
// receives as a number; change both together.
const QString installedVersion = QStringLiteral("1.0.2 Build 20090714");
constexpr int installedBuild = 20090714;
const QString product = QStringLiteral("Tessamix");
constexpr int messageTimeout = 5000;

} // namespace

// The instance is dereferenced at once, so it must exist by now.
MainWindow::MainWindow(QWidget* parent) : MainWindow(*zel::update::Server::instance(), parent) {}

// The widgets start without a parent and are adopted by the window when their layouts are
// installed. StatusCause receives statusBar, so that member has to stay declared before
// statusCause.
MainWindow::MainWindow(zel::update::Server& connection, QWidget* parent)
    : QWidget(parent),
      server(connection),
      latestVersionLabel(new QLabel(tr("(unknown)"))),
      statusBar(new QStatusBar),
      checkForUpdateBtn(new QPushButton(tr("&Check for update"))),
      optionsBtn(new QPushButton(tr("&Options..."))),
      causeLabel(new QLabel),
      causeBtn(new QPushButton),
      statusCause(new zel::update::StatusCause(statusBar))
{
    latestVersionLabel->setObjectName(QStringLiteral("latestVersionLabel"));
    statusBar->setObjectName(QStringLiteral("statusBar"));
    checkForUpdateBtn->setObjectName(QStringLiteral("checkForUpdateBtn"));
    optionsBtn->setObjectName(QStringLiteral("optionsBtn"));
    causeLabel->setObjectName(QStringLiteral("causeLabel"));
    causeBtn->setObjectName(QStringLiteral("causeBtn"));
    // By default a label guesses whether its text is rich text; plain text keeps parts of a
    // sentence from being read as markup.
    causeLabel->setTextFormat(Qt::PlainText);
    causeLabel->setWordWrap(true);
    causeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWindowTitle(tr("Tessamix update manager"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/tessamix-update-manager.png")));

    // The singleton holds one status bar and one parent widget, so the window built last is the
    // one it reports to.
    zel::qt::UpdateManager& updates = zel::qt::UpdateManager::singleton();
    updates.currentVersion = installedVersion;
    updates.quiet = false;
    updates.downloadTimeout = 0;
    updates.productName = product;
    updates.currentBuild = installedBuild;
    updates.statusBar = statusBar;
    updates.parentWidget = this;

    auto* versions = new QGridLayout;
    versions->addWidget(new QLabel(tr("Current version:")), 0, 0);
    versions->addWidget(new QLabel(installedVersion), 0, 1);
    versions->addWidget(new QLabel(tr("Latest version available:")), 1, 0);
    versions->addWidget(latestVersionLabel, 1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(checkForUpdateBtn);
    buttons->addWidget(optionsBtn);

    // The window's box gives its margin and spacing to the content box, so
    // the status bar runs from edge to edge under the padded content.
    auto* window = new QVBoxLayout(this);
    auto* content = new QVBoxLayout;
    // Margins and spacing must be copied before the outer box sets its own to 0, or the content
    // would lose its padding too.
    content->setContentsMargins(window->contentsMargins());
    content->setSpacing(window->spacing());
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    auto* cause = new QHBoxLayout;
    cause->addWidget(causeLabel, 1);
    // Aligned to the top, the button stays beside the first line when the sentence wraps.
    cause->addWidget(causeBtn, 0, Qt::AlignTop);
    content->addLayout(versions);
    content->addLayout(buttons);
    content->addLayout(cause);
    content->addStretch(1);
    // Extra height goes to the content, not to the status bar.
    window->addLayout(content, 1);
    window->addWidget(statusBar);

    checkForUpdateBtn->setEnabled(true);

    connect(checkForUpdateBtn, &QPushButton::clicked, this,
            &MainWindow::on_checkForUpdateBtn_clicked);
    connect(optionsBtn, &QPushButton::clicked, this, &MainWindow::on_optionsBtn_clicked);
    connect(causeBtn, &QPushButton::clicked, this, &MainWindow::on_causeBtn_clicked);
    // Hides the cause row explicitly, since showing the window would otherwise show its empty
    // label and button.
    clearFailure();
    connect(&server, &zel::update::Server::connectionEstablished, this,
            &MainWindow::on_server_connectionEstablished);
    connect(&server, &zel::update::Server::connectionRefused, this,
            &MainWindow::on_server_connectionRefused);
    connect(&server, &zel::update::Server::connectionClosed, this,
            &MainWindow::on_server_connectionClosed);

    setMinimumWidth(300);
    // Comes before the stored geometry, which overrides it. On a first start nothing is stored,
    // restoreGeometry changes nothing, and this size stays.
    fitToStatusTexts();
    // Where the user left it; restoreGeometry keeps it on a screen there is.
    restoreGeometry(QSettings().value(zel::update::settings::key::windowGeometry).toByteArray());
}

QString MainWindow::statusText(Status status)
{
    switch (status) {
    case Status::Connecting:
        return tr("Connecting...");
    case Status::Retrieving:
        return tr("Retrieving version information...");
    case Status::Refused:
        return tr("The connection was refused by the server.");
    }
    return QString();
}

QString MainWindow::errorText(const QString& reason)
{
    return tr("Error: %1").arg(reason);
}

// Gathers the texts of the update component, of this window and of the explained server results in
// the current language, so the width follows the translation. The height of 0 asks for nothing in
// that direction.
void MainWindow::fitToStatusTexts()
{
    QStringList texts = zel::qt::UpdateManager::singleton().statusTexts();
    for (Status status : {Status::Connecting, Status::Retrieving, Status::Refused})
        texts << statusText(status);
    for (std::int32_t code : zel::update::Server::explainedResults())
        texts << errorText(zel::update::Server::errorText(code));
    const int statusWidth = zel::qt::gui::widthForStatusTexts(*statusBar, texts);
    zel::qt::gui::fitInitialSize(*this, QSize(statusWidth, 0));
}

// While a ResponsiveCall runs, its event filter holds the close back and asks for it again
// afterwards, so this does not run in the middle of such a call.
void MainWindow::closeEvent(QCloseEvent* event)
{
    QSettings().setValue(zel::update::settings::key::windowGeometry, saveGeometry());
    if (server.isConnected())
        server.disconnectFromServer();
    event->accept();
}

void MainWindow::showBusyMessage(const QString& text)
{
    statusBar->showMessage(text);
    statusBar->repaint();
}

// The short message goes to the status bar, the longer sentence to the label. An empty sentence
// hides both label and button, so the message then stands alone.
void MainWindow::showFailure(const QString& message)
{
    const QString sentence = server.failureSentence();
    statusCause->showMessage(message, sentence, messageTimeout);
    causeLabel->setText(sentence);
    causeLabel->setVisible(!sentence.isEmpty());
    causeBtn->setText(server.hadServer() ? tr("&Test connection...") : tr("&Server settings..."));
    causeBtn->setVisible(!sentence.isEmpty());
    // The sentence wraps; the window grows to show all its lines.
    layout()->activate();
    // The layout has to be activated first, or it would still measure without the label just
    // shown. A wrapped label needs more height the narrower the window is, hence the height for
    // the current width. If 180 is needed, a height of 150 grows to 180 and one of 200 stays;
    // clearFailure does not shrink the window again.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalMinimumSize().height();
    if (height() < needed)
        resize(width(), needed);
}

void MainWindow::clearFailure()
{
    causeLabel->clear();
    causeLabel->hide();
    causeBtn->hide();
}

void MainWindow::on_causeBtn_clicked()
{
    // The same question that chose the button's text in showFailure, so the action fits the label.
    if (server.hadServer()) {
        zel::update::gui::option::ConnectionTest test(server.parameters(), this);
        test.exec();
        return;
    }
    QSettings store;
    const zel::update::settings::Server stored = zel::update::settings::Server::readFrom(store);
    zel::update::gui::option::AdvancedSettings dialog(false, stored.address, stored.port,
                                                      stored.ssl, this);
    // The result 0 is QDialog::Rejected: the store and the shown cause stay as they are.
    if (dialog.exec() == 0)
        return;
    // Choosing the system settings removes the stored server rather than writing one.
    if (dialog.systemSettingsChosen())
        zel::update::settings::Server::removeFrom(store);
    else
        zel::update::settings::Server{dialog.address(), dialog.port(), dialog.ssl()}.writeTo(store);
    clearFailure();
}

// The old cancel request is cleared before anything connects; otherwise it would end the new check
// at once. InputAllowed lets clicks on the check button pass the filter of ResponsiveCall, which
// blocks other user input.
void MainWindow::beginCheck()
{
    checking_ = true;
    clearFailure();
    server.clearCancel();
    checkForUpdateBtn->setText(tr("&Cancel"));
    cancelInput_ = std::make_unique<zel::update::ResponsiveCall::InputAllowed>(checkForUpdateBtn);
    optionsBtn->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

// Does nothing when no check runs, because the connection's slots call it without knowing.
// Override cursors form a stack, so each one set by beginCheck must be restored exactly once.
void MainWindow::endCheck()
{
    if (!checking_)
        return;
    checking_ = false;
    QApplication::restoreOverrideCursor();
    cancelInput_.reset();
    checkForUpdateBtn->setText(tr("&Check for update"));
    optionsBtn->setEnabled(true);
}

// Only requests the end. The check itself ends in the slot for an established or a refused
// connection, which sees the request and calls endCheck.
void MainWindow::cancelCheck()
{
    showBusyMessage(tr("Cancelling..."));
    server.cancel();
}

void MainWindow::showCancelled()
{
    statusCause->showMessage(zel::update::FailureText::cancelled(), QString(), 0);
}

void MainWindow::on_checkForUpdateBtn_clicked()
{
    // During a check this button reads "Cancel", so a second click must not start another one.
    if (checking_) {
        cancelCheck();
        return;
    }
    beginCheck();
    // An open connection is used as it is, by calling the slot that would otherwise follow the
    // signal.
    if (server.isConnected()) {
        on_server_connectionEstablished();
        return;
    }
    showBusyMessage(statusText(Status::Connecting));
    server.connectToServer(QString(), QString());
}

// Completes a check on an open connection: query, disconnect, then show the outcome. The
// connection is closed in every case, before any result is shown.
void MainWindow::on_server_connectionEstablished()
{
    int major = 0, minor = 0, patch = 0, build = 0;
    QString link, password, changes;
    bool found = false;
    // A cancel that came as the connection opened ends the check here.
    if (!server.isCancelled()) {
        showBusyMessage(statusText(Status::Retrieving));
        found = server.retrieveVersionInfo(product, &major, &minor, &patch, &build, &link,
                                           &password, &changes);
    }
    // The focus must be noted before the button is disabled, since disabling takes it away, and
    // before disconnecting, since on_server_connectionClosed reads the note. That slot is also
    // what enables the button again.
    refocusCheckButton = checkForUpdateBtn->hasFocus();
    checkForUpdateBtn->setEnabled(false);
    server.disconnectFromServer();
    // Read after the query, so a cancel that arrived meanwhile counts even if a version was found;
    // that version is then discarded.
    const bool cancelled = server.isCancelled();
    endCheck();

    if (cancelled) {
        showCancelled();
        return;
    }
    if (!found) {
        showFailure(errorText(server.errorString()));
        return;
    }
    // The values 1, 0, 2 and 20090714 give "1.0.2 Build 20090714", the same form as the installed
    // version above it.
    latestVersionLabel->setText(
        QStringLiteral("%1.%2.%3 Build %4").arg(major).arg(minor).arg(patch).arg(build));
    // A failed check later leaves the label alone; this says how old it is.
    latestVersionLabel->setToolTip(
        tr("Last confirmed by the server: %1")
            .arg(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat)));
    // A download takes the same network route as the connection did.
    zel::qt::UpdateManager& updates = zel::qt::UpdateManager::singleton();
    updates.setNetworkProxy(server.networkProxy());
    updates.invoke(major, minor, patch, build, link, changes, false);
}

void MainWindow::on_server_connectionClosed()
{
    // Enabled first, because a disabled button cannot take the focus. The note is then reset, so
    // that a later close does not pull the focus back here.
    checkForUpdateBtn->setEnabled(true);
    if (refocusCheckButton)
        checkForUpdateBtn->setFocus(Qt::OtherFocusReason);
    refocusCheckButton = false;
}

// A connection attempt that the user cancelled can end here too and is reported as cancelled, not
// as a refusal. The check button was not disabled on this path, so only endCheck is needed.
void MainWindow::on_server_connectionRefused()
{
    const bool cancelled = server.isCancelled();
    endCheck();
    if (cancelled) {
        showCancelled();
        return;
    }
    showFailure(statusText(Status::Refused));
}

// The dialog is shown without waiting for it, so the button can be clicked again while it is open.
// A dialog counts for as long as it exists as a child of this window, visible or not.
void MainWindow::on_optionsBtn_clicked()
{
    if (!findChildren<zel::qt::gui::option::Dialog*>(QString()).isEmpty())
        return; // one options dialog at a time
    auto* dialog = new zel::qt::gui::option::Dialog(this, nullptr);
    dialog->setWindowTitle(tr("Options"));
    dialog->addPage(new zel::update::gui::option::Settings(false), nullptr);
    dialog->show();
}

} // namespace tessamix::update::manager
