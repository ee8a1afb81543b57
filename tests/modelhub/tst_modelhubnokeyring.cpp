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
    store.saveExternalConfig(saved, std::nullopt, &store, [&](bool ok) { result = ok; });
    QTRY_VERIFY(result.has_value());
    QVERIFY(*result);
    QFile ini(Settings::filePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();

    ExternalAPIConfig changed = saved;
    changed.baseURL = QStringLiteral("https://api.openai.com/v1");
    changed.modelID = QStringLiteral("gpt-4o-transcribe");
    QSignalSpy configsChanged(&store, &ModelHubStore::externalConfigsChanged);
    result.reset();
    store.saveExternalConfig(changed, QStringLiteral("sk-never-stored"), &store, [&](bool ok) { result = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QVERIFY(!*result);
    QCOMPARE(*store.config(entry), saved);
    QCOMPARE(configsChanged.count(), 0);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), before);
    ModelHubStore again(models);
    QCOMPARE(*again.config(entry), saved);
}

int main(int argc, char **argv)
{
    // A session bus address where nothing listens: no Secret Service, no wallet.
    QTemporaryDir nowhere;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(nowhere.path()) + "/no-bus");
    QCoreApplication app(argc, argv);
    KeychainStore::setTimeoutMs(5000);
    TestModelHubNoKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_modelhubnokeyring.moc"
