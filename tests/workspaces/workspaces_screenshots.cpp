// Renders the model hub, people, phone pairing and settings workspaces in the
// states a person reaches by clicking and typing, into PNG files:
// workspaces_screenshots <output folder>. Model files come from a loopback
// peer, sign-in answers from a TLS loopback official service.

#include "ModelFilePeer.h"
#include "WorkspacesHelpers.h"
#include "support/ScreenshotTool.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/HttpClient.h"
#include "core/Settings.h"
#include "services/ModelHubStore.h"
#include "ui/FlatButton.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/modelhub/ModelEntryCard.h"
#include "ui/modelhub/ModelHubDetailView.h"
#include "ui/people/PeopleSidebarPanel.h"
#include "ui/settings/SettingsDetailView.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"
#include "ui/sync/SyncDetailView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace WorkspacesHelpers;

namespace {

// Set at the start of render, so that the helpers can save pictures without being handed the
// folder each time.
QString g_out;
// Once false it stays false. A failed step does not stop the run: the later pictures are still
// made, and render returns this value at its end.
bool g_ok = true;

void shoot(QWidget *w, const QString &name)
{
    // &= evaluates its right side even when an earlier step has failed, so the picture is still
    // taken. Rewriting this as g_ok && shoot(...) would skip it.
    g_ok &= ScreenshotTool::shoot(w, g_out, name);
}

// Events keep being processed while it waits, which the downloads and replies need to make
// progress. A timeout is recorded in g_ok, so callers can ignore the result.
bool waitFor(const std::function<bool()> &done, const char *what, int ms = 60000)
{
    if (QTest::qWaitFor(done, ms))
        return true;
    qWarning("timed out waiting for %s", what);
    g_ok = false;
    return false;
}

void clickNamed(QWidget *root, const QString &name)
{
    // A button that is missing or was renamed counts as a failure, since the pictures that follow
    // would show the wrong state.
    if (auto *b = byName<QAbstractButton>(root, name))
        QTest::mouseClick(b, Qt::LeftButton);
    else {
        qWarning("no button %s", qPrintable(name));
        g_ok = false;
    }
}

bool render(const QString &out)
{
    g_out = out;

    TempHome home;
    QTemporaryDir certDir;
    // The peer is given the paths of the certificate and key files, so their folder is declared
    // before it and is removed after it.
    const auto cert = TestCertificate::create(certDir.path());
    if (!cert) {
        qWarning("openssl could not make a certificate");
        return false;
    }
    // The certificate is self-made, so the shared client must accept it before the first request;
    // otherwise the sign-in calls would fail in the TLS handshake.
    HttpClient::shared().addCaCertificates(QSslCertificate::fromPath(cert->certFile));
    ScriptedPeer service(cert->certFile, cert->keyFile);
    service.route("POST", "/auth/email/start");
    service.route("GET", "/auth/api-key/verify");
    // The two replies steer the settings pictures: the 500 brings up the error line for the email
    // code, and the 200 lets the key sign-in succeed.
    service.setReply("/auth/email/start", ScriptedPeer::Reply(500));
    service.setReply("/auth/api-key/verify", ScriptedPeer::Reply(200, "{}"));
    ModelFilePeer models(190000000);
    // The medium model's file is reported as missing, so its download fails while the small one is
    // still running.
    models.setMissing(QStringLiteral("ggml-medium-q5_0.bin"));
    if (!service.start() || !models.start())
        return false;
    // Both addresses are written before AppState and the window are created, so the app starts out
    // with the loopback peers and not the real hosts.
    Settings::setValue(QStringLiteral("talvik.mac.officialServiceOrigin"), service.baseUrl());
    Settings::setValue(QString::fromLatin1(ModelHubStore::kModelDownloadBaseKey), models.base());

    {
        // The inner scope destroys the app and its state before the peers and temporary folders
        // go. The state is declared first because the app keeps a pointer to it.
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
        MainWindow *w = app.openMainWindow();
        w->resize(1200, 780);
        (void)QTest::qWaitForWindowExposed(w);
        auto open = [&](WorkspaceSpace space) {
            QTest::mouseClick(w->findChild<QAbstractButton *>(QStringLiteral("rail.") + rawValue(space)), Qt::LeftButton);
        };

        // Model hub: a download held half way, a refused one, then a finished and selected one.
        open(WorkspaceSpace::models);
        // The main area's view depends on the open workspace, so the cast works only after the
        // matching rail button has been clicked.
        auto *hub = qobject_cast<ModelHubDetailView *>(w->shell()->mainAreaView());
        ModelEntryCard *small = hub->card(QStringLiteral("whisper-small-q5"));
        ModelEntryCard *medium = hub->card(QStringLiteral("whisper-medium-q5"));
        // Half of the peer's 190000000 bytes is 95000000. Percentages are truncated, so stopping a
        // little short would read 49%; the two extra buffers carry the count past the half.
        models.holdAt(95000000 + 2 * ModelHubStore::kBufferSize);
        clickNamed(small, QStringLiteral("다운로드 · Whisper Small (Q5_1)"));
        clickNamed(medium, QStringLiteral("다운로드 · Whisper Medium (Q5_0)"));
        waitFor([&] { return small->percentShown() == QStringLiteral("50%"); }, "50%");
        waitFor([&] { return !medium->errorText().isEmpty(); }, "the error line");
        hub->scrollArea()->ensureWidgetVisible(small);
        shoot(w, QStringLiteral("modelhub-downloading"));
        // The vertical margin of 120 px scrolls further than the card itself, so that its
        // surroundings come into view too.
        hub->scrollArea()->ensureWidgetVisible(medium, 0, 120);
        shoot(w, QStringLiteral("modelhub-error"));
        models.release();
        // The trash action appears once the file is installed. The select button clicked next does
        // not exist before that, so without this wait the click would fail.
        waitFor([&] { return small->visibleActions().contains(ModelEntryCard::Action::trash); }, "the finished download");
        clickNamed(small, QStringLiteral("선택 · Whisper Small (Q5_1)"));
        hub->scrollArea()->ensureWidgetVisible(small);
        shoot(w, QStringLiteral("modelhub-selected"));

        clickNamed(hub->card(QStringLiteral("byok-openai")), QStringLiteral("키 · URL 설정 · OpenAI Audio API"));
        if (ExternalAPIConfigSheet *sheet = hub->sheet()) {
            (void)QTest::qWaitForWindowExposed(sheet);
            // Typing waits until the stored key has been read, so a late result cannot mix with
            // the typed text.
            waitFor([&] { return sheet->keyLoaded(); }, "the key read", 20000);
            sheet->apiKeyField()->setFocus();
            type(sheet->apiKeyField(), QStringLiteral("sk-screenshot-key"));
            shoot(sheet, QStringLiteral("modelhub-sheet"));
            QTest::keyClick(sheet, Qt::Key_Escape);
        }
        QTest::mouseClick(w->findChild<QAbstractButton *>(QStringLiteral("panel.collapse")), Qt::LeftButton);
        hub->scrollArea()->verticalScrollBar()->setValue(0);
        QTest::qWait(3600); // the selection toast has gone
        shoot(w, QStringLiteral("modelhub-collapsed"));
        // The side panel is opened again because the people form of the next step sits in it.
        QTest::mouseClick(hub->reopenSidebarButton(), Qt::LeftButton);

        // People: empty, then four added by typing.
        open(WorkspaceSpace::people);
        shoot(w, QStringLiteral("people-empty"));
        auto *people = qobject_cast<PeopleSidebarPanel *>(w->shell()->sidePanelView());
        // The entries cover a lower-case Latin name, a missing company, a long one with a
        // separator, and one with blanks around it.
        const QList<std::pair<QString, QString>> persons = {
            {QStringLiteral("alice"), QStringLiteral("Northwind Traders")},
            {QStringLiteral("박지민"), QString()},
            {QStringLiteral("이서연"), QStringLiteral("한빛상사 · 제품팀")},
            {QStringLiteral("김철수"), QStringLiteral(" ACME ")},
        };
        for (const auto &[name, company] : persons) {
            people->nameField()->setFocus();
            type(people->nameField(), name);
            people->companyField()->setFocus();
            type(people->companyField(), company);
            // Adding empties both fields, so the next name is typed into a blank form.
            QTest::mouseClick(people->addButton(), Qt::LeftButton);
        }
        QTest::qWait(3600);
        shoot(w, QStringLiteral("people-list"));

        // Pairing code.
        open(WorkspaceSpace::sync);
        clickNamed(w->shell()->mainAreaView(), QStringLiteral("연결 코드 생성"));
        shoot(w, QStringLiteral("sync-code"));
        QTest::qWait(3600); // the toast has gone
        // The code reached by Shift+Tab from the button, with its focus ring.
        if (auto *sync = qobject_cast<SyncDetailView *>(w->shell()->mainAreaView())) {
            QApplication::setActiveWindow(w);
            // Qt marks focus as coming from the keyboard through this window attribute, and styles
            // draw the ring by it. Focus set from code does not turn it on, so it is set by hand.
            w->setAttribute(Qt::WA_KeyboardFocusChange);
            sync->generateButton()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(sync->generateButton(), Qt::Key_Backtab);
            QApplication::processEvents();
            shoot(w, QStringLiteral("sync-code-focus"));
            w->setAttribute(Qt::WA_KeyboardFocusChange, false); // the later shots show no ring
        }

        // Settings: a refused code request, a row not granted, then a key sign-in.
        open(WorkspaceSpace::settings);
        auto *settings = qobject_cast<SettingsDetailView *>(w->shell()->mainAreaView());
        settings->emailField()->setFocus();
        type(settings->emailField(), QStringLiteral("me@example.com"));
        clickNamed(settings, QStringLiteral("인증 코드 받기"));
        waitFor([&] { return settings->errorLabel()->isVisible(); }, "the error line", 20000);
        shoot(w, QStringLiteral("settings-signed-out-error"));
        w->resize(960, 640);
        shoot(w, QStringLiteral("settings-960"));
        // The window is still 960 by 640 here, too low for the whole page, so the rows at the
        // bottom are reached by scrolling.
        if (auto *scroll = settings->findChild<QScrollArea *>())
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        shoot(w, QStringLiteral("settings-not-granted"));
        w->resize(1200, 780);
        if (auto *scroll = settings->findChild<QScrollArea *>())
            scroll->verticalScrollBar()->setValue(0);
        // The refused address is removed so that the key sign-in starts from a clean form.
        clearField(settings->emailField());
        settings->apiKeyField()->setFocus();
        type(settings->apiKeyField(), QStringLiteral("tvk_screenshot"));
        clickNamed(settings, QStringLiteral("키로 연결"));
        waitFor([&] { return settings->showsSignedIn(); }, "the sign-in", 20000);
        shoot(w, QStringLiteral("settings-signed-in"));
        // Signing out puts the account back to its first state, so the remaining pictures do not
        // depend on the sign-in.
        state.signOut();

        open(WorkspaceSpace::models);
        w->resize(960, 640);
        shoot(w, QStringLiteral("modelhub-960"));
        // The transcription language moved by the arrow keys: the segment
        // chosen carries the focus ring.
        QApplication::setActiveWindow(w);
        if (auto *korean = w->findChild<QAbstractButton *>(QStringLiteral("language:ko"))) {
            korean->setFocus(Qt::TabFocusReason);
            // The arrow key moves on from Korean, so the picture shows the neighbouring segment
            // chosen by keyboard, not the one focused above.
            QTest::keyClick(korean, Qt::Key_Right);
        }
        QTest::qWait(3600); // the sign-out toast has gone
        shoot(w, QStringLiteral("modelhub-language-keys"));
        w->close();
    }
    return g_ok;
}

} // namespace

int main(int argc, char **argv)
{
    // render is handed over as the callback that receives the output folder, and its result tells
    // the tool whether every step worked.
    return ScreenshotTool::run(argc, argv, "workspaces_screenshots", render);
}
