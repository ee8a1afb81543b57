/*
 * Saves provider settings in a session that has no keyring and checks that a failed key save
 * leaves no trace. main() points the session bus at a dead socket before the application object
 * exists, then runs the one test. That test first saves settings without a key, which succeeds and
 * gives the baseline, then saves changed settings with a key, which must answer false. The
 * settings file, the live store and a newly built store are then each compared with the baseline.
 */
#include "services/ModelHubStore.h"

#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// With no keyring to reach, saving a provider's settings must say so, and
// change nothing: the settings file keeps its bytes, the store its settings.
class TestModelHubNoKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failedKeySaveChangesNothing();
};

void TestModelHubNoKeyring::failedKeySaveChangesNothing()
{
    TempHome home;
    const QString models = home.appSupportDir() + QStringLiteral("/Models");
    ModelHubStore store(models);
    const auto entry = *ModelHubStore::catalogEntry(QStringLiteral("byok-openai"));
    const ExternalAPIConfig saved{QStringLiteral("openai"), QStringLiteral("https://proxy.example/v1"),
                                  QStringLiteral("whisper-1"), true};
    std::optional<bool> result;
    // Settings alone need no keyring.
    store.saveExternalConfig(saved, std::nullopt, &store, [&](bool ok, int) { result = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs);
    QVERIFY(*result);
    QFile ini(Settings::filePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();

    ExternalAPIConfig changed = saved;
    changed.baseURL = QStringLiteral("https://api.openai.com/v1");
    changed.modelID = QStringLiteral("gpt-4o-transcribe");
    // Attached after the baseline save, so the count covers the failing save alone.
    QSignalSpy configsChanged(&store, &ModelHubStore::externalConfigsChanged);
    // Emptied so that the next wait cannot pass on the first save's answer.
    result.reset();
    store.saveExternalConfig(changed, QStringLiteral("sk-never-stored"), &store, [&](bool ok, int) { result = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs);
    QVERIFY(!*result);
    QCOMPARE(*store.config(entry), saved);
    QCOMPARE(configsChanged.count(), 0);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), before);
    // A new store on the same folder shows what a next start would load, apart from what the first
    // store holds in memory.
    ModelHubStore again(models);
    QCOMPARE(*again.config(entry), saved);
    // Said as a missing keyring, not as a locked one.
    QCOMPARE(KeychainStore::lastFailure(), KeychainStore::Failure::noKeyring);
    std::optional<KeychainStore::ReadResult> read;
    KeychainStore::read(ModelHubStore::keychainAccount(QStringLiteral("openai")), &store,
                        [&](const KeychainStore::ReadResult &r) { read = r; });
    QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), kLoadedWaitMs);
    QCOMPARE(read->status, KeychainStore::ReadStatus::failed);
    QCOMPARE(read->failure, KeychainStore::Failure::noKeyring);
    QVERIFY(KeychainStore::failureText(read->failure).startsWith(QStringLiteral("키링이 없습니다.")));
}

int main(int argc, char **argv)
{
    // A session bus address where nothing listens: no Secret Service, no wallet.
    QTemporaryDir nowhere;
    // Set before anything can connect to the bus, since a connection already made would keep its
    // old address. The folder is new and empty, so no-bus does not exist in it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.path()) + "/no-bus");
    QCoreApplication app(argc, argv);
    KeychainStore::setTimeoutMs(5000);
    TestModelHubNoKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_modelhubnokeyring.moc"
