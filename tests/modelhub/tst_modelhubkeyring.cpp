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
    store.saveExternalConfig(config, key, &context, [&](bool ok, int) { result = ok; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs); }();
    return result.value_or(false);
}

} // namespace

// Provider settings with their keys in the session's keyring.
class TestModelHubKeyring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void savesTrimmedKeyAndSettings();
    void blankKeyRemovesTheItem();
    void droppedSaveChangesNothing_data();
    void droppedSaveChangesNothing();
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

void TestModelHubKeyring::droppedSaveChangesNothing_data()
{
    QTest::addColumn<QString>("keyBefore"); // empty: no item
    QTest::newRow("a key was stored") << QStringLiteral("gsk-before");
    QTest::newRow("no key was stored") << QString();
}

// The caller of a save goes away (its form dismissed) while the keyring works:
// the settings stay as they were and the key stored before is put back.
void TestModelHubKeyring::droppedSaveChangesNothing()
{
    QFETCH(QString, keyBefore);
    TempHome home;
    const QString account = QStringLiteral("byok.groq");
    auto cleanup = qScopeGuard([&] { KeychainStore::remove(account); });
    QVERIFY(KeychainStore::save(keyBefore, account));
    const std::optional<QString> expected = keyBefore.isEmpty() ? std::nullopt : std::optional(keyBefore);

    ModelHubStore store(home.appSupportDir() + QStringLiteral("/Models"));
    const auto entry = *ModelHubStore::catalogEntry(QStringLiteral("byok-groq"));
    const ExternalAPIConfig before = *store.config(entry);
    ExternalAPIConfig changed = before;
    changed.modelID = QStringLiteral("whisper-large-v3");
    auto *caller = new QObject;
    bool answered = false;
    store.saveExternalConfig(changed, QStringLiteral("gsk-after"), caller, [&](bool, int) { answered = true; });
    // The keyring serves its calls one after another: once this read has its
    // answer, so has the store's read of the key before, and the store has
    // asked for the new key to be written.
    QCOMPARE(KeychainStore::load(account), expected);
    delete caller;
    // This read comes after that write; the key put back comes after it.
    KeychainStore::load(account);
    QCOMPARE(KeychainStore::load(account), expected);
    QVERIFY(!answered);
    QCOMPARE(*store.config(entry), before);
    QVERIFY(!Settings::contains(QString::fromLatin1(ModelHubStore::kExternalConfigsKey)));
}

QTEST_GUILESS_MAIN(TestModelHubKeyring)
#include "tst_modelhubkeyring.moc"
