#include "services/ModelHubStore.h"

#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "support/KeychainBlocking.h"
#include "support/TestSupport.h"

#include <QTest>

namespace {

// Saves through the store and waits for its answer.
bool save(ModelHubStore &store, const ExternalAPIConfig &config, const std::optional<QString> &key)
{
    std::optional<bool> result;
    QObject context;
    store.saveExternalConfig(config, key, &context, [&](bool ok) { result = ok; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000); }();
    return result.value_or(false);
}

} // namespace

// Provider settings with their keys in the session's keyring.
class TestModelHubKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savesTrimmedKeyAndSettings();
    void blankKeyRemovesTheItem();
};

void TestModelHubKeyring::savesTrimmedKeyAndSettings()
{
    TempHome home;
    const QString account = QStringLiteral("byok.groq");
    auto cleanup = qScopeGuard([&] { KeychainStore::remove(account); });

    const ExternalAPIConfig groq{QStringLiteral("groq"), QStringLiteral("https://api.groq.com/openai/v1"),
                                 QStringLiteral("whisper-large-v3"), true};
    {
        ModelHubStore store(home.appSupportDir() + QStringLiteral("/Models"));
        QVERIFY(save(store, groq, QStringLiteral(" \t gsk_test_key_123 \n")));
        QCOMPARE(KeychainStore::load(account), std::optional<QString>(QStringLiteral("gsk_test_key_123")));
    }
    // The settings come back at the next start; the key never goes into them.
    ModelHubStore again(home.appSupportDir() + QStringLiteral("/Models"));
    QCOMPARE(*again.config(*ModelHubStore::catalogEntry(QStringLiteral("byok-groq"))), groq);
    QFile ini(Settings::filePath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(!ini.readAll().contains("gsk_test_key_123"));
}

void TestModelHubKeyring::blankKeyRemovesTheItem()
{
    TempHome home;
    const QString account = QStringLiteral("byok.openai");
    auto cleanup = qScopeGuard([&] { KeychainStore::remove(account); });
    ModelHubStore store(home.appSupportDir() + QStringLiteral("/Models"));
    const auto config = *store.config(*ModelHubStore::catalogEntry(QStringLiteral("byok-openai")));
    QVERIFY(save(store, config, QStringLiteral("sk-first")));
    QCOMPARE(KeychainStore::load(account), std::optional<QString>(QStringLiteral("sk-first")));
    // Replaced in place, then removed by a blank key.
    QVERIFY(save(store, config, QStringLiteral("sk-second")));
    QCOMPARE(KeychainStore::load(account), std::optional<QString>(QStringLiteral("sk-second")));
    QVERIFY(save(store, config, QStringLiteral("  \n")));
    QVERIFY(KeychainStore::load(account).value_or(QString()).isEmpty());
    QVERIFY(store.externalConfigs().contains(QStringLiteral("openai")));
    // No key at all (the stored one could not be read) leaves the item alone.
    QVERIFY(save(store, config, QStringLiteral("sk-third")));
    auto changed = config;
    changed.baseURL = QStringLiteral("https://proxy.example/v1");
    QVERIFY(save(store, changed, std::nullopt));
    QCOMPARE(KeychainStore::load(account), std::optional<QString>(QStringLiteral("sk-third")));
    QCOMPARE(store.config(*ModelHubStore::catalogEntry(QStringLiteral("byok-openai")))->baseURL, changed.baseURL);
}

QTEST_GUILESS_MAIN(TestModelHubKeyring)
#include "tst_modelhubkeyring.moc"
