// The four secondary workspaces of the real main window, driven by clicks and
// typing: a model download from a loopback peer (held half way, cancelled,
// finished, refused), selecting and trashing a model, the external API sheet
// against the session's keyring, people, the pairing code, sign-in against a
// TLS loopback official service, the system-audio switch during a recording,
// the rail position and the permission rows.

#include "ModelFilePeer.h"
#include "WorkspacesHelpers.h"
#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/HttpClient.h"
#include "core/IniFormat.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "services/AudioCaptureEngine.h"
#include "services/EdgeRailWindowController.h"
#include "services/ModelHubStore.h"
#include "services/PermissionsService.h"
#include "ui/FlatButton.h"
#include "ui/Screenshot.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/AudioMeterChip.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/modelhub/ModelEntryCard.h"
#include "ui/modelhub/ModelHubDetailView.h"
#include "ui/modelhub/ModelHubSidebarPanel.h"
#include "ui/people/PeopleDetailView.h"
#include "ui/people/PeopleListModel.h"
#include "ui/people/PeopleSidebarPanel.h"
#include "ui/people/PersonRowDelegate.h"
#include "ui/settings/SettingsDetailView.h"
#include "ui/settings/SettingsSidebarPanel.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"
#include "ui/sync/SyncDetailView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QListView>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtTest>

using namespace WorkspacesHelpers;
using Action = ModelEntryCard::Action;

namespace {

// One fixture drives the real main window: initTestCase starts two loopback peers, points the
// settings at them and builds AppState and the app, and the test slots then run in the order they
// are declared on that same window. State carries over between slots. The model one slot downloads
// is selected and trashed by the next, and the code made in pairingCode is what signInAndOut
// expects to lose. The helpers press buttons as a user would, after which the slots compare what
// the views show with AppState, the settings file, the keyring and the disk. Reordering or
// removing a slot can therefore break later ones.
constexpr qint64 kSmallSize = 190000000; // the catalogue's size of Whisper Small
const QString kSmall = QStringLiteral("whisper-small-q5");
const QString kMedium = QStringLiteral("whisper-medium-q5");
const QString kOpenAIAccount = QStringLiteral("byok.openai");
const QString kTokenAccount = QString::fromLatin1(KeychainStore::kSessionTokenAccount);

// Reads a setting from the file on disk and not through Settings, so a passing check proves the
// value was written out. A file that cannot be opened is decoded as empty bytes.
QVariant storedSetting(const QString &key)
{
    // Without the flush the file could still lag behind the values set in memory.
    Settings::flush();
    QFile file(Settings::filePath());
    return IniFormat::decode(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()).value(key);
}

} // namespace

class TestWorkspacesEndToEnd : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> m_home;
    // Holds the certificate and key files the TLS peer is started with. It is declared before
    // m_service, so the folder outlives the peer on destruction.
    QTemporaryDir m_certDir;
    std::unique_ptr<ScriptedPeer> m_service;
    std::unique_ptr<ModelFilePeer> m_models;
    // m_app is given a raw pointer to this state, so the state has to be made first and destroyed
    // last of the two.
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<TalvikMacApp> m_app;
    // Comes from m_app->openMainWindow() and is not deleted here. It must not be used once m_app
    // is reset.
    MainWindow *m_window = nullptr;

    MainShellView *shell() const { return m_window->shell(); }
    // Gives null when the workspace on show has another view type, so a slot opens its workspace
    // first and then asks for the view.
    template <typename T> T *mainArea() const { return qobject_cast<T *>(shell()->mainAreaView()); }
    template <typename T> T *sidePanel() const { return qobject_cast<T *>(shell()->sidePanelView()); }
    // Switches workspace through the rail. The checks inside return from this helper alone when
    // they fail; the calling slot goes on.
    void open(WorkspaceSpace space)
    {
        // Rail buttons are found by object name, "rail." followed by the raw value of the space,
        // unlike click(), which goes by accessible name.
        auto *button = m_window->findChild<QAbstractButton *>(QStringLiteral("rail.") + rawValue(space));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(m_state->activeSpace(), space);
    }
    // Presses a button by its exact accessible name, which has to be visible under root. The
    // enabled check matters because a disabled button ignores the press, and the failure would
    // otherwise show up later at some unrelated comparison.
    void click(QWidget *root, const QString &name)
    {
        auto *b = byName<QAbstractButton>(root, name);
        QVERIFY2(b, qPrintable(QStringLiteral("no button ") + name));
        QVERIFY2(b->isEnabled(), qPrintable(name + QStringLiteral(" is disabled")));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // No toast and an empty toast both come out as an empty string.
    QString toast() const { return m_state->toastMessage().value_or(QString()); }
    QString modelsDir() const { return m_state->modelHub()->modelsDirectory(); }
    QStringList partFiles() const
    {
        // Hidden files are included, so a partial download with a leading dot would be counted
        // too.
        return QDir(modelsDir()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TalvikTheme::applyApplicationLook(*qApp);
        // Made before the first use of Settings and AppState. selectAndTrash later looks for the
        // trashed file under this home's data folder.
        m_home = std::make_unique<TempHome>();
        const auto cert = TestCertificate::create(m_certDir.path());
        QVERIFY2(cert, "openssl could not make a certificate");
        // The certificate is created for this run, so no system store knows it. The shared client
        // must accept it before the first request to the TLS peer.
        HttpClient::shared().addCaCertificates(QSslCertificate::fromPath(cert->certFile));
        m_service = std::make_unique<ScriptedPeer>(cert->certFile, cert->keyFile);
        // The routes are registered without replies; signInAndOut scripts the answers just before
        // the presses that need them.
        m_service->route("POST", "/auth/email/start");
        m_service->route("POST", "/auth/email/verify");
        m_service->route("GET", "/auth/api-key/verify");
        QVERIFY(m_service->start());
        m_models = std::make_unique<ModelFilePeer>(kSmallSize);
        // The medium model is the refused case: its file is reported missing, while the small one
        // is served with kSmallSize bytes.
        m_models->setMissing(QStringLiteral("ggml-medium-q5_0.bin"));
        QVERIFY(m_models->start());
        // Both addresses are set before AppState exists, so nothing it starts can pick up the
        // usual ones.
        Settings::setValue(QStringLiteral("talvik.mac.officialServiceOrigin"), m_service->baseUrl());
        Settings::setValue(QString::fromLatin1(ModelHubStore::kModelDownloadBaseKey), m_models->base());
        // Empties both accounts before AppState starts. A key left by an earlier run would fill
        // the sheet that externalAPISheet expects to be empty, and a leftover token could break
        // the signed-out start of signInAndOut.
        writeKey(kOpenAIAccount, QString());
        writeKey(kTokenAccount, QString());

        m_state = std::make_unique<AppState>();
        m_app = std::make_unique<TalvikMacApp>(m_state.get(), TalvikMacApp::Options{false, false});
        m_window = m_app->openMainWindow();
        m_window->resize(1200, 800);
        // The slots click at widget positions and check visibility, which needs the window to be
        // on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanupTestCase()
    {
        // m_state is null here if the set-up stopped early. A recording can still be running when
        // a check failed halfway through its slot.
        if (m_state && m_state->recorder()->isRecording())
            m_state->stopRecording();
        // The order follows the dependencies: the app uses the state, and the state talks to the
        // peers, so each goes before what it relies on.
        m_app.reset();
        m_state.reset();
        m_models.reset();
        m_service.reset();
        writeKey(kOpenAIAccount, QString());
        writeKey(kTokenAccount, QString());
    }

    // Takes one card through a cancelled and a complete download, and another through a refusal.
    // It leaves the small model installed, which selectAndTrash depends on.
    void downloadCancelFinishAndRefuse()
    {
        open(WorkspaceSpace::models);
        auto *hub = mainArea<ModelHubDetailView>();
        QVERIFY(hub);
        ModelEntryCard *small = hub->card(kSmall);
        QVERIFY(small);
        QCOMPARE(small->visibleActions(), QList<Action>{Action::download});

        // Held just past half way: whole 256 KiB steps reach 50%.
        m_models->holdAt(kSmallSize / 2 + 2 * ModelHubStore::kBufferSize);
        // With a hold at half plus two buffers, 95,524,288 bytes are let through, which is 364
        // whole steps or 95,420,416 bytes: 50.2%. A hold at exactly half would give 362 whole
        // steps, 94,896,128 bytes or 49.9%, and might never show 50%.
        click(small, QStringLiteral("다운로드 · Whisper Small (Q5_1)"));
        // Compared without waiting: the card has to switch to progress inside the click itself,
        // before the event loop has handled any data.
        QCOMPARE(small->percentShown(), QStringLiteral("1%"));
        QCOMPARE(small->visibleActions(), (QList<Action>{Action::progress, Action::cancel}));
        // The peer is holding the rest back, so the figure stays put while the screenshot is taken
        // and the cancel is pressed.
        QTRY_COMPARE_WITH_TIMEOUT(small->percentShown(), QStringLiteral("50%"), kLoadedWaitMs);
        hub->scrollArea()->ensureWidgetVisible(small);
        Screenshot::save(m_window, QDir::currentPath() + QStringLiteral("/e2e-modelhub-downloading.png"));

        click(small, QStringLiteral("취소 · Whisper Small (Q5_1)"));
        QCOMPARE(small->visibleActions(), QList<Action>{Action::download});
        // Lets the peer go on after the cancel, so the next download is not held at the old mark.
        m_models->release();
        // The partial file goes away some time after the card has already returned to its download
        // action, hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(partFiles().isEmpty(), kLoadedWaitMs);
        // A cancel by the user is not reported as an error.
        QCOMPARE(small->errorText(), QString());

        // The whole file: the card offers the installed actions.
        click(small, QStringLiteral("다운로드 · Whisper Small (Q5_1)"));
        // The full 190 MB has to arrive and be installed, so this wait has its own limit of a
        // minute instead of kLoadedWaitMs.
        QTRY_COMPARE_WITH_TIMEOUT(small->visibleActions(), (QList<Action>{Action::select, Action::trash}), 60000);
        QCOMPARE(QFileInfo(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin")).size(), kSmallSize);
        QVERIFY(partFiles().isEmpty());

        // A refused download shows its error until the next press.
        ModelEntryCard *medium = hub->card(kMedium);
        click(medium, QStringLiteral("다운로드 · Whisper Medium (Q5_0)"));
        QTRY_COMPARE_WITH_TIMEOUT(medium->errorText(), QStringLiteral("다운로드 응답 오류"), kLoadedWaitMs);
        QCOMPARE(medium->visibleActions(), QList<Action>{Action::download});
        // Holding at zero bytes keeps the second attempt pending, so the empty error text comes
        // from the press and not from a new answer.
        m_models->holdAt(0);
        click(medium, QStringLiteral("다운로드 · Whisper Medium (Q5_0)"));
        QCOMPARE(medium->errorText(), QString());
        click(medium, QStringLiteral("취소 · Whisper Medium (Q5_0)"));
        m_models->release();
        QCOMPARE(medium->errorText(), QString());
    }

    // Needs the model installed by the slot before, and the models workspace that slot left open.
    // Selecting moves the badge, and trashing leaves the selection alone.
    void selectAndTrash()
    {
        auto *hub = mainArea<ModelHubDetailView>();
        ModelEntryCard *small = hub->card(kSmall);
        ModelEntryCard *previous = hub->card(m_state->modelHub()->selectedModelID());
        // The engine selected at the start must be a different one, or the badge could not be seen
        // to move.
        QVERIFY(previous && previous != small);
        QVERIFY(previous->showsBadge());

        click(small, QStringLiteral("선택 · Whisper Small (Q5_1)"));
        QVERIFY(small->showsBadge());
        QVERIFY(!previous->showsBadge());
        // The selected model no longer offers to be selected, so trash is all that remains.
        QCOMPARE(small->visibleActions(), QList<Action>{Action::trash});
        QCOMPARE(toast(), QStringLiteral("Whisper Small (Q5_1) 엔진을 선택했습니다."));
        QCOMPARE(sidePanel<ModelHubSidebarPanel>()->activeNameLabel()->text(), QStringLiteral("Whisper Small (Q5_1)"));
        QCOMPARE(storedSetting(QStringLiteral("talvik.mac.selectedModelID")).toString(), kSmall);

        click(small, QStringLiteral("다운로드된 모델 삭제 · Whisper Small (Q5_1)"));
        QCOMPARE(small->visibleActions(), QList<Action>{Action::download});
        // The file is moved, not erased: it must turn up in the trash of the temporary home as
        // well as vanish from the models folder.
        QVERIFY(QFileInfo::exists(m_home->dataDir() + QStringLiteral("/Trash/files/ggml-small-q5_1.bin")));
        QVERIFY(!QFileInfo::exists(modelsDir() + QStringLiteral("/ggml-small-q5_1.bin")));
        // Trashing the file does not fall back to another engine. The choice and its badge stay on
        // a model that has to be downloaded again.
        QCOMPARE(m_state->modelHub()->selectedModelID(), kSmall);
        QVERIFY(small->showsBadge());
    }

    // Opens the sheet three times, for a save, a cancel and a removal. Each round starts from what
    // the one before left in the settings and the keyring.
    void externalAPISheet()
    {
        auto *hub = mainArea<ModelHubDetailView>();
        ModelEntryCard *openai = hub->card(QStringLiteral("byok-openai"));
        // Opens the sheet and returns it once it is exposed and its key has been read, or null if
        // either fails. The key arrives asynchronously; without the wait an empty field would
        // prove nothing, and the answer could land on top of the typing. A pointer from an earlier
        // round must not be reused after its sheet has closed.
        auto openSheet = [&]() -> ExternalAPIConfigSheet * {
            click(openai, QStringLiteral("키 · URL 설정 · OpenAI Audio API"));
            ExternalAPIConfigSheet *sheet = hub->sheet();
            if (!sheet || !QTest::qWaitForWindowExposed(sheet)
                || !QTest::qWaitFor([&] { return sheet->keyLoaded(); }, kLoadedWaitMs))
                return nullptr;
            return sheet;
        };

        ExternalAPIConfigSheet *sheet = openSheet();
        QVERIFY(sheet);
        QCOMPARE(hub->editingAPIEntry()->id, QStringLiteral("byok-openai"));
        QCOMPARE(sheet->baseURLField()->text(), QStringLiteral("https://api.openai.com/v1"));
        QCOMPARE(sheet->modelIDField()->text(), QStringLiteral("gpt-4o-transcribe"));
        QCOMPARE(sheet->apiKeyField()->text(), QString());
        QVERIFY(sheet->noteLabel()->isHidden());

        // A key with spaces, saved by Return: stored trimmed, engine selected.
        sheet->apiKeyField()->setFocus();
        type(sheet->apiKeyField(), QStringLiteral("  sk-e2e-4d7a  "));
        QTest::keyClick(sheet->apiKeyField(), Qt::Key_Return);
        // The sheet closes after the keyring has answered, so its disappearance is polled, and the
        // keyring can be read right afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(!hub->sheet(), kLoadedWaitMs);
        QVERIFY(!hub->editingAPIEntry());
        const auto stored = readKey(kOpenAIAccount);
        QCOMPARE(stored.status, KeychainStore::ReadStatus::found);
        QCOMPARE(stored.value, QStringLiteral("sk-e2e-4d7a"));
        QCOMPARE(m_state->modelHub()->selectedModelID(), QStringLiteral("byok-openai"));
        QCOMPARE(toast(), QStringLiteral("OpenAI Audio API 설정이 저장되었습니다."));
        QVERIFY(openai->showsBadge());

        // Reopened: the key is there, masked. "취소" stores none of the typing.
        sheet = openSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->apiKeyField()->text(), QStringLiteral("sk-e2e-4d7a"));
        QCOMPARE(sheet->apiKeyField()->echoMode(), QLineEdit::Password);
        // Taken before any typing, so the bytes can be compared once the sheet has been cancelled.
        const QByteArray configsBefore = storedSetting(QStringLiteral("talvik.mac.externalConfigs")).toByteArray();
        type(sheet->baseURLField(), QStringLiteral("/typo"));
        // Both fields now differ from what is stored, which gives the cancel something to discard
        // in the settings and in the keyring.
        clearField(sheet->apiKeyField());
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->sheet(), kLoadedWaitMs);
        QVERIFY(!hub->editingAPIEntry());
        QCOMPARE(storedSetting(QStringLiteral("talvik.mac.externalConfigs")).toByteArray(), configsBefore);
        QCOMPARE(readKey(kOpenAIAccount).value, QStringLiteral("sk-e2e-4d7a"));

        // A blank key removes the stored one.
        sheet = openSheet();
        QVERIFY(sheet);
        // Shows again that the "/typo" of the cancelled round reached neither the settings nor the
        // reopened sheet.
        QCOMPARE(sheet->baseURLField()->text(), QStringLiteral("https://api.openai.com/v1"));
        clearField(sheet->apiKeyField());
        // Three spaces are not an empty string. The key has to be trimmed before the sheet decides
        // between storing and removing.
        type(sheet->apiKeyField(), QStringLiteral("   "));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->sheet(), kLoadedWaitMs);
        // Absent is a status of its own: the entry is gone, not merely stored with an empty value.
        QCOMPARE(readKey(kOpenAIAccount).status, KeychainStore::ReadStatus::absent);
    }

    // Adds one person through the side panel and deletes them through the list, checking the
    // model, the count label and the saved file on the way.
    void people()
    {
        open(WorkspaceSpace::people);
        auto *panel = sidePanel<PeopleSidebarPanel>();
        auto *list = mainArea<PeopleDetailView>();
        QVERIFY(panel && list);
        QVERIFY(list->showsEmptyState());
        QCOMPARE(panel->countLabel()->text(), QStringLiteral("총 0명 등록됨"));

        auto *name = byName<QLineEdit>(panel, QStringLiteral("추가할 사람의 이름"));
        auto *company = byName<QLineEdit>(panel, QStringLiteral("추가할 사람의 소속 / 회사"));
        QVERIFY(!panel->addButton()->isEnabled());
        name->setFocus();
        type(name, QStringLiteral("김철수"));
        QTest::keyClick(name, Qt::Key_Return); // does nothing
        QVERIFY(m_state->people().isEmpty());
        company->setFocus();
        // The spaces around the company are meant to survive, in contrast to the API key, which is
        // trimmed.
        type(company, QStringLiteral(" ACME "));
        click(panel, QStringLiteral("추가"));

        QCOMPARE(name->text(), QString());
        QCOMPARE(company->text(), QString());
        QVERIFY(!list->showsEmptyState());
        QCOMPARE(panel->countLabel()->text(), QStringLiteral("총 1명 등록됨"));
        const QModelIndex first = list->list()->model()->index(0, 0);
        QCOMPARE(first.data(PeopleListModel::NameRole).toString(), QStringLiteral("김철수"));
        QCOMPARE(first.data(PeopleListModel::AvatarRole).toString(), QStringLiteral("김"));
        QCOMPARE(first.data(PeopleListModel::CompanyRole).toString(), QStringLiteral(" ACME "));
        // Brings the people file up to date before it is read back.
        m_state->flushStore();
        QFile file(m_state->peopleFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray json = file.readAll();
        QVERIFY(json.contains("김철수"));
        // The quotes are part of the search text, so the match proves that both spaces sit inside
        // the stored string.
        QVERIFY(json.contains("\" ACME \""));

        const QRect row = list->list()->visualRect(first);
        // The trash icon belongs to the row's delegate and is no widget that could be found by
        // name. The delegate's own geometry gives the spot, and visualRect uses viewport
        // coordinates, so the click goes to the viewport.
        QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {}, PersonRowDelegate::trashRect(row).center());
        QTRY_VERIFY_WITH_TIMEOUT(list->showsEmptyState(), kLoadedWaitMs);
        QCOMPARE(panel->countLabel()->text(), QStringLiteral("총 0명 등록됨"));
        QVERIFY(m_state->people().isEmpty());
    }

    // The code generated last stays in the state on purpose: signInAndOut checks that it exists
    // and that signing out drops it.
    void pairingCode()
    {
        open(WorkspaceSpace::sync);
        auto *view = mainArea<SyncDetailView>();
        QVERIFY(view);
        QCOMPARE(view->codeLabel()->text(), QStringLiteral("------"));
        click(view, QStringLiteral("연결 코드 생성"));
        // The first digit is never 0, so codes run from 100000 to 999999, which makes the 900,000
        // values counted below.
        const QRegularExpression sixDigits(QStringLiteral("^[1-9][0-9]{5}$"));
        const QString first = view->codeLabel()->text();
        QVERIFY2(sixDigits.match(first).hasMatch(), qPrintable(first));
        QCOMPARE(m_state->syncPairCode(), first);
        QCOMPARE(toast(), QStringLiteral("새 E2EE 기기 연결 코드를 생성했습니다."));
        click(view, QStringLiteral("연결 코드 생성"));
        QVERIFY(sixDigits.match(view->codeLabel()->text()).hasMatch());
        QVERIFY(view->codeLabel()->text() != first); // equal once in 900,000 presses
    }

    // Signs in by e-mail code, signs out, has a code request refused, then signs in by key. The
    // form keeps its contents across a sign-out, and the later steps build on that.
    void signInAndOut()
    {
        open(WorkspaceSpace::settings);
        auto *view = mainArea<SettingsDetailView>();
        QVERIFY(view);
        QVERIFY(!view->showsSignedIn());
        QVERIFY(!view->showsCodeRow());
        // Replies are scripted before the press that triggers the request. The code request is
        // answered with 204 and no body, the verification with the token that must end up in the
        // keyring.
        m_service->setReply("/auth/email/start", ScriptedPeer::Reply(204));
        m_service->setReply("/auth/email/verify", ScriptedPeer::Reply(200, R"({"token":"tok-e2e-77c1"})"));

        view->emailField()->setFocus();
        type(view->emailField(), QStringLiteral("me@example.com"));
        click(view, QStringLiteral("인증 코드 받기"));
        QTRY_VERIFY_WITH_TIMEOUT(view->showsCodeRow(), kLoadedWaitMs);
        QCOMPARE(view->requestButton()->text(), QStringLiteral("코드 재전송"));

        view->codeField()->setFocus();
        type(view->codeField(), QStringLiteral("123456"));
        click(view, QStringLiteral("로그인"));
        QTRY_VERIFY_WITH_TIMEOUT(view->showsSignedIn(), kLoadedWaitMs);
        QCOMPARE(view->accountEmailLabel()->text(), QStringLiteral("me@example.com"));
        QCOMPARE(sidePanel<SettingsSidebarPanel>()->emailLabel()->text(), QStringLiteral("me@example.com"));
        QVERIFY(sidePanel<SettingsSidebarPanel>()->showsAccount());
        QCOMPARE(readKey(kTokenAccount).value, QStringLiteral("tok-e2e-77c1"));

        // Signing out returns to the form as it was left, and forgets the pairing code.
        QVERIFY(!m_state->syncPairCode().isEmpty());
        click(view, QStringLiteral("로그아웃"));
        // No wait here: the view has to leave the signed-in state within the click.
        QVERIFY(!view->showsSignedIn());
        QVERIFY(view->showsCodeRow());
        QCOMPARE(view->emailField()->text(), QStringLiteral("me@example.com"));
        QCOMPARE(view->codeField()->text(), QStringLiteral("123456"));
        QVERIFY(!sidePanel<SettingsSidebarPanel>()->showsAccount());
        QCOMPARE(m_state->syncPairCode(), QString());

        // A refused code request shows its error line.
        m_service->setReply("/auth/email/start", ScriptedPeer::Reply(500));
        click(view, QStringLiteral("코드 재전송"));
        QTRY_VERIFY_WITH_TIMEOUT(view->errorLabel()->isVisible(), kLoadedWaitMs);
        QCOMPARE(view->errorLabel()->text(), QStringLiteral("인증 코드를 보내지 못했습니다 (HTTP 500)"));
        QVERIFY(view->showsCodeRow());

        // A key sign-in without an e-mail names the account.
        m_service->setReply("/auth/api-key/verify", ScriptedPeer::Reply(200, "{}"));
        // The form still holds the address from the first sign-in. It must be emptied, or the key
        // account would be named after it.
        clearField(view->emailField());
        view->apiKeyField()->setFocus();
        type(view->apiKeyField(), QStringLiteral("tvk_e2e_key"));
        click(view, QStringLiteral("키로 연결"));
        QTRY_VERIFY_WITH_TIMEOUT(view->showsSignedIn(), kLoadedWaitMs);
        QCOMPARE(view->accountEmailLabel()->text(), QStringLiteral("Talvik API 계정"));
        QCOMPARE(sidePanel<SettingsSidebarPanel>()->emailLabel()->text(), QStringLiteral("Talvik API 계정"));
        click(view, QStringLiteral("로그아웃"));

        open(WorkspaceSpace::sync);
        // The workspace shows the six dashes again, so the sign-out reached the view as well as
        // the state.
        QCOMPARE(mainArea<SyncDetailView>()->codeLabel()->text(), QStringLiteral("------"));
    }

    // Switches system audio off while a recording runs, then steps the rail through its positions.
    // It leaves the rail hidden and the switch off.
    void systemAudioSwitchAndRailPosition()
    {
        open(WorkspaceSpace::meetings);
        auto *record = shell()->sidePanelView()->findChild<QAbstractButton *>(QStringLiteral("recordButton"));
        QVERIFY(record);
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_state->recorder()->isRecording(), kLoadedWaitMs);
        // The recording must begin with system audio on, or switching it off would show nothing.
        QVERIFY(m_state->recorder()->captureSystemAudio());

        open(WorkspaceSpace::settings);
        auto *view = mainArea<SettingsDetailView>();
        QCheckBox *audio = view->systemAudioSwitch();
        QVERIFY(audio->isChecked());
        // A check box reacts on its indicator and label, not on its whole width. Eight pixels from
        // the left, at half height, lands on the switch, where the centre of a stretched widget
        // could miss.
        QTest::mouseClick(audio, Qt::LeftButton, {}, QPoint(8, audio->height() / 2));
        QVERIFY(!m_state->recorder()->captureSystemAudio());
        QCOMPARE(storedSetting(QStringLiteral("talvik.mac.captureSystemAudio")).toBool(), false);

        open(WorkspaceSpace::meetings);
        auto *meetings = mainArea<MeetingsDetailArea>();
        QVERIFY(meetings);
        // The chip belongs to another workspace and catches up with the recorder in its own time,
        // hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(
            meetings->recordingBanner()->systemChip()->label(), QStringLiteral("시스템 꺼짐"), kLoadedWaitMs);
        m_state->stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->recorder()->isRecording(), kLoadedWaitMs);

        // The rail choice, by keyboard: left, then hidden.
        open(WorkspaceSpace::settings);
        QComboBox *rail = mainArea<SettingsDetailView>()->railPositionChoice();
        QCOMPARE(rail->currentText(), QStringLiteral("화면 오른쪽"));
        rail->setFocus();
        // On a closed combo box the Down key moves to the next entry directly, without opening the
        // list.
        QTest::keyClick(rail, Qt::Key_Down);
        QCOMPARE(rail->currentText(), QStringLiteral("화면 왼쪽"));
        QCOMPARE(m_state->edgeRailPosition(), EdgeRailPosition::left);
        QCOMPARE(storedSetting(QStringLiteral("talvik.mac.edgeRailPosition")).toString(), QStringLiteral("left"));
        // The choice has to arrive in three places: the state, the settings file and the
        // controller of the rail window.
        QCOMPARE(EdgeRailWindowController::shared().position(), EdgeRailPosition::left);
        QTest::keyClick(rail, Qt::Key_Down);
        QCOMPARE(rail->currentText(), QStringLiteral("숨김 (트레이 아이콘만 사용)"));
        QCOMPARE(storedSetting(QStringLiteral("talvik.mac.edgeRailPosition")).toString(), QStringLiteral("hidden"));
        QCOMPARE(EdgeRailWindowController::shared().position(), EdgeRailPosition::hidden);
    }

    // Expects a session in which every listed permission is granted, so a failure may come from
    // the machine and not from the code.
    void permissionsGranted()
    {
        open(WorkspaceSpace::settings);
        auto *view = mainArea<SettingsDetailView>();
        click(view, QStringLiteral("권한 상태 새로고침"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_state->permissions()->refreshing(), kLoadedWaitMs);
        const auto items = m_state->permissions()->items();
        // With an empty list the loop below would check nothing and still pass.
        QVERIFY(!items.isEmpty());
        for (const PermissionStatusItem &item : items) {
            auto *row = view->findChild<QWidget *>(QStringLiteral("permission:") + item.id);
            QVERIFY(row);
            // The row shows its state through a child named "granted". On failure the message
            // gives the title and detail, which tell what the system refused.
            QVERIFY2(row->findChild<QLabel *>(QStringLiteral("granted")), qPrintable(item.title + QStringLiteral(": ") + item.detail));
            QVERIFY(!row->findChild<QAbstractButton *>(QStringLiteral("openSettings")));
        }
    }
};

// Supplies a main() with a QApplication. The .moc include has to stay after the class, because the
// class is declared in a .cpp file.
QTEST_MAIN(TestWorkspacesEndToEnd)
#include "tst_workspaces_e2e.moc"
