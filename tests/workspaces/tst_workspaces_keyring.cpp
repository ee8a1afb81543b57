// The external API sheet against the session's keyring when the stored key
// cannot be read: the sheet says so, and saving the URL alone keeps the key.

#include "WorkspacesHelpers.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "platform/KeychainStore.h"
#include "services/ModelHubStore.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/modelhub/ModelHubDetailView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

using namespace WorkspacesHelpers;

class TestWorkspacesKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreadableKeySurvivesAUrlOnlySave()
    {
        TempHome home;
        const QString account = QStringLiteral("byok.ollama");
        writeKey(account, QStringLiteral("sk-kept-9f3e"));
        auto cleanup = qScopeGuard([&] {
            KeychainStore::setReadFailureForTesting(false);
            writeKey(account, QString());
        });
        KeychainStore::setReadFailureForTesting(true);

        AppState app;
        QWidget window;
        auto *hub = new ModelHubDetailView(&app, &window);
        window.show();
        hub->configure(*ModelHubStore::catalogEntry(QStringLiteral("byok-custom")));
        ExternalAPIConfigSheet *sheet = hub->sheet();
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->keyLoaded(), 20000);
        QVERIFY(sheet->noteLabel()->isVisibleTo(sheet));
        QCOMPARE(sheet->noteLabel()->text(), QStringLiteral("저장된 키를 읽지 못했습니다. 비워 두면 기존 키를 그대로 둡니다."));
        QCOMPARE(sheet->apiKeyField()->text(), QString());

        sheet->baseURLField()->setText(QStringLiteral("http://127.0.0.1:9000/v1"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->sheet(), 20000);
        QCOMPARE(app.modelHub()->selectedModelID(), QStringLiteral("byok-custom"));
        QCOMPARE(app.modelHub()->config(*ModelHubStore::catalogEntry(QStringLiteral("byok-custom")))->baseURL,
                 QStringLiteral("http://127.0.0.1:9000/v1"));

        KeychainStore::setReadFailureForTesting(false);
        const auto stored = readKey(account);
        QCOMPARE(stored.status, KeychainStore::ReadStatus::found);
        QCOMPARE(stored.value, QStringLiteral("sk-kept-9f3e"));
    }
};

QTEST_MAIN(TestWorkspacesKeyring)
#include "tst_workspaces_keyring.moc"
