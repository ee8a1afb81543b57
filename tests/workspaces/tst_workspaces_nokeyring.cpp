// The external API sheet with no keyring on the session bus: saving says the
// key was not stored, keeps the sheet open with the typing and selects nothing.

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
#include <QTemporaryDir>
#include <QtTest>

class TestWorkspacesNoKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failedSaveKeepsTheSheetOpen()
    {
        TempHome home;
        AppState app;
        const QString selected = app.modelHub()->selectedModelID();
        const auto groq = *ModelHubStore::catalogEntry(QStringLiteral("byok-groq"));
        const ExternalAPIConfig before = *app.modelHub()->config(groq);
        QWidget window;
        auto *hub = new ModelHubDetailView(&app, &window);
        window.resize(900, 700);
        window.show();
        hub->configure(*ModelHubStore::catalogEntry(QStringLiteral("byok-groq")));
        ExternalAPIConfigSheet *sheet = hub->sheet();
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->keyLoaded(), kLoadedWaitMs);
        // The unreadable keyring is said at once.
        QVERIFY(sheet->noteLabel()->isVisibleTo(sheet));
        // Each keyring text names the cause: no keyring, not a locked one.
        const QString noKeyring = QStringLiteral(" 키링이 없습니다. 시스템 키링 서비스를 설치하거나 실행해 주세요.");
        QCOMPARE(sheet->noteLabel()->text(),
                 QStringLiteral("저장된 키를 읽지 못했습니다. 비워 두면 기존 키를 그대로 둡니다.") + noKeyring);

        sheet->apiKeyField()->setText(QStringLiteral("gsk-never-stored"));
        sheet->modelIDField()->setText(QStringLiteral("whisper-large-v3"));
        QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
        const QString failure = QStringLiteral("API 키를 시스템 키링에 저장하지 못했습니다.") + noKeyring;
        QTRY_COMPARE_WITH_TIMEOUT(app.toastMessage().value_or(QString()), failure, kLoadedWaitMs);
        QCOMPARE(sheet->noteLabel()->text(), failure);
        QCOMPARE(hub->sheet(), sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->apiKeyField()->text(), QStringLiteral("gsk-never-stored"));
        QCOMPARE(sheet->modelIDField()->text(), QStringLiteral("whisper-large-v3"));
        QCOMPARE(app.modelHub()->selectedModelID(), selected);
        QCOMPARE(hub->editingAPIEntry()->id, QStringLiteral("byok-groq"));

        // Nothing of the failed save was stored: "취소" leaves the settings
        // as they were before the sheet opened.
        QCOMPARE(*app.modelHub()->config(groq), before);
        QVERIFY(app.modelHub()->externalConfigs().isEmpty());
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!hub->sheet(), kLoadedWaitMs);
        QCOMPARE(*app.modelHub()->config(groq), before);
    }
};

int main(int argc, char **argv)
{
    // A session bus address where nothing listens: no Secret Service, no wallet.
    QTemporaryDir nowhere;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.path()) + "/no-bus");
    QApplication app(argc, argv);
    KeychainStore::setTimeoutMs(5000);
    TestWorkspacesNoKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_workspaces_nokeyring.moc"
