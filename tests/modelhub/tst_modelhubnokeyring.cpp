#include "services/ModelHubStore.h"

#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

// With no keyring to reach, saving a provider's settings must say so: the
// caller shows a failure instead of "saved".
class TestModelHubNoKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void saveReportsKeyringFailure();
};

void TestModelHubNoKeyring::saveReportsKeyringFailure()
{
    TempHome home;
    ModelHubStore store(home.appSupportDir() + QStringLiteral("/Models"));
    const auto config = *store.config(*ModelHubStore::catalogEntry(QStringLiteral("byok-openai")));
    std::optional<bool> result;
    store.saveExternalConfig(config, QStringLiteral("sk-never-stored"), &store, [&](bool ok) { result = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
    QVERIFY(!*result);
    // The settings themselves hold no secret and are kept.
    ModelHubStore again(home.appSupportDir() + QStringLiteral("/Models"));
    QVERIFY(again.externalConfigs().contains(QStringLiteral("openai")));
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
