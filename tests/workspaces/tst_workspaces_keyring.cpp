// The external API sheet against the session's keyring when the stored key
// cannot be read: the sheet says so, and saving the URL alone keeps the key.

#include "WorkspacesHelpers.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "services/ModelHubStore.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/modelhub/ModelHubDetailView.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

using namespace WorkspacesHelpers;

// Two independent cases, each with its own home, AppState, window and keyring account, that open
// the sheet through hub->configure() and press its save button. Since the sheet talks to the
// keyring asynchronously, they wait for keyLoaded() before touching a field and for hub->sheet()
// to become null before judging the result. The outcome is then read past the sheet, from the
// keyring, the hub's configuration and the settings. Scope guards empty the accounts, because the
// keyring outlasts a test.
class TestWorkspacesKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreadableKeySurvivesAUrlOnlySave()
    {
        TempHome home;
        const QString account = QStringLiteral("byok.ollama");
        writeKey(account, QStringLiteral("sk-kept-9f3e"));
        // Runs on an early return from a failed check too. The simulated failure is global, so it
        // is lifted first; otherwise it would leak into the next test.
        auto cleanup = qScopeGuard([&] {
            KeychainStore::setReadFailureForTesting(false);
            writeKey(account, QString());
        });
        // Switched on after the key was written and before the sheet exists, so the sheet's first
        // read is the one that fails.
        KeychainStore::setReadFailureForTesting(true);

        AppState app;
        QWidget window;
        auto *hub = new ModelHubDetailView(&app, &window);
        window.show();
        hub->configure(*ModelHubStore::catalogEntry(QStringLiteral("byok-custom")));
        ExternalAPIConfigSheet *sheet = hub->sheet();
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->keyLoaded(), kLoadedWaitMs);
        QVERIFY(sheet->noteLabel()->isVisibleTo(sheet));
        QCOMPARE(sheet->noteLabel()->text(),
                 QStringLiteral("저장된 키를 읽지 못했습니다. 비워 두면 기존 키를 그대로 둡니다. 키링에서 오류가 났습니다."));
        // The field stays empty although a key is stored. Saving must take this as "unchanged" and
        // not as a request to remove it.
        QCOMPARE(sheet->apiKeyField()->text(), QString());

        sheet->baseURLField()->setText(QStringLiteral("http://127.0.0.1:9000/v1"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->sheet(), kLoadedWaitMs);
        QCOMPARE(app.modelHub()->selectedModelID(), QStringLiteral("byok-custom"));
        QCOMPARE(app.modelHub()->config(*ModelHubStore::catalogEntry(QStringLiteral("byok-custom")))->baseURL,
                 QStringLiteral("http://127.0.0.1:9000/v1"));

        // Reading has to work again before the keyring can be asked whether the key survived.
        KeychainStore::setReadFailureForTesting(false);
        const auto stored = readKey(account);
        QCOMPARE(stored.status, KeychainStore::ReadStatus::found);
        QCOMPARE(stored.value, QStringLiteral("sk-kept-9f3e"));
    }

    // Escape while the keyring is still working on a save: the sheet closes
    // and the settings, the key and the chosen engine stay as they were.
    void escapeDuringSaveChangesNothing()
    {
        TempHome home;
        const QString account = QStringLiteral("byok.groq");
        writeKey(account, QStringLiteral("gsk-kept-41c2"));
        auto cleanup = qScopeGuard([&] { writeKey(account, QString()); });
        AppState app;
        const QString selected = app.modelHub()->selectedModelID();
        const auto entry = *ModelHubStore::catalogEntry(QStringLiteral("byok-groq"));
        const ExternalAPIConfig before = *app.modelHub()->config(entry);
        Settings::flush(); // what the start-up wrote
        QFile ini(Settings::filePath());
        // The raw bytes are kept, so the comparison at the end covers every setting in the file
        // and not just those of this engine.
        const QByteArray iniBefore = ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
        ini.close();

        QWidget window;
        auto *hub = new ModelHubDetailView(&app, &window);
        window.show();
        hub->configure(entry);
        ExternalAPIConfigSheet *sheet = hub->sheet();
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->keyLoaded(), kLoadedWaitMs);
        QCOMPARE(sheet->apiKeyField()->text(), QStringLiteral("gsk-kept-41c2"));
        // Key and model ID both differ from what is stored, so a save that slipped through would
        // show in the keyring or in the configuration.
        sheet->apiKeyField()->setText(QStringLiteral("gsk-typed-77aa"));
        sheet->modelIDField()->setText(QStringLiteral("whisper-large-v3"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        // Follows the click with no turn of the event loop in between, so the sheet cannot have
        // handled the keyring's answer yet and the save is still open.
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->sheet(), kLoadedWaitMs);

        // The keyring serves its calls in order: two reads after the save's
        // calls see everything the save did.
        readKey(account);
        const auto stored = readKey(account);
        QCOMPARE(stored.status, KeychainStore::ReadStatus::found);
        QCOMPARE(stored.value, QStringLiteral("gsk-kept-41c2"));
        QCOMPARE(*app.modelHub()->config(entry), before);
        QCOMPARE(app.modelHub()->selectedModelID(), selected);
        // Forces out anything the cancelled save might have left pending, so it would appear in
        // the file.
        Settings::flush();
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QCOMPARE(ini.readAll(), iniBefore);
    }
};

QTEST_MAIN(TestWorkspacesKeyring)
#include "tst_workspaces_keyring.moc"
