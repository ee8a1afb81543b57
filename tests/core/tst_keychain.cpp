#include "platform/KeychainStore.h"
#include "support/KeychainBlocking.h"
#include "support/LoadedWait.h"

#include <QTest>
#include <QtConcurrent>
#include <QUuid>

// Runs against the session's real Secret Service (an unlocked keyring).
class TestKeychain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void saveReplaceRemove();
    void missingAccountIsNone();
    void fromWorkerThreads();
    void asynchronousCalls();
};

void TestKeychain::saveReplaceRemove()
{
    const QString account = QStringLiteral("test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(KeychainStore::save(QStringLiteral("sk-첫번째-value"), account));
    QCOMPARE(KeychainStore::load(account).value_or(QString()), QStringLiteral("sk-첫번째-value"));

    // Saving again replaces in place: only the second value remains.
    QVERIFY(KeychainStore::save(QStringLiteral("second"), account));
    QCOMPARE(KeychainStore::load(account).value_or(QString()), QStringLiteral("second"));

    // An empty value removes the item.
    QVERIFY(KeychainStore::save(QString(), account));
    QVERIFY(!KeychainStore::load(account));

    QVERIFY(KeychainStore::save(QStringLiteral("third"), account));
    QVERIFY(KeychainStore::remove(account));
    QVERIFY(!KeychainStore::load(account));
    QVERIFY(KeychainStore::remove(account)); // nothing left to remove is fine
}

void TestKeychain::missingAccountIsNone()
{
    QVERIFY(!KeychainStore::load(QStringLiteral("test.never-written")));
}

void TestKeychain::fromWorkerThreads()
{
    // Uploads read their keys from worker threads, several at once.
    const QString account = QStringLiteral("test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(KeychainStore::save(QStringLiteral("worker-key"), account));
    QList<QFuture<std::optional<QString>>> reads;
    for (int i = 0; i < 4; ++i)
        reads.append(QtConcurrent::run([account] { return KeychainStore::load(account); }));
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(reads.begin(), reads.end(), [](const auto &f) { return f.isFinished(); }), kLoadedWaitMs);
    for (const auto &f : reads)
        QCOMPARE(f.result().value_or(QString()), QStringLiteral("worker-key"));
    QVERIFY(KeychainStore::remove(account));
}

// The asynchronous calls answer later, never inside the call, and tell a
// stored, an absent and a removed item apart; a context that is gone hears nothing.
void TestKeychain::asynchronousCalls()
{
    const QString account = QStringLiteral("test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QObject context;
    std::optional<bool> wrote;
    KeychainStore::write(QStringLiteral("비밀-값"), account, &context, [&](bool ok) { wrote = ok; });
    QVERIFY(!wrote);
    QTRY_VERIFY_WITH_TIMEOUT(wrote, kLoadedWaitMs);
    QVERIFY(*wrote);

    auto readNow = [&] {
        std::optional<KeychainStore::ReadResult> result;
        KeychainStore::read(account, &context, [&](const KeychainStore::ReadResult &r) { result = r; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result, kLoadedWaitMs); }();
        return result.value_or(KeychainStore::ReadResult{});
    };
    KeychainStore::ReadResult r = readNow();
    QCOMPARE(r.status, KeychainStore::ReadStatus::found);
    QCOMPARE(r.value, QStringLiteral("비밀-값"));

    std::optional<bool> erased;
    KeychainStore::erase(account, &context, [&](bool ok) { erased = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(erased, kLoadedWaitMs);
    QVERIFY(*erased);
    r = readNow();
    QCOMPARE(r.status, KeychainStore::ReadStatus::absent);
    QVERIFY(r.value.isEmpty());

    auto *gone = new QObject;
    bool heard = false;
    KeychainStore::read(account, gone, [&](const KeychainStore::ReadResult &) { heard = true; });
    delete gone;
    readNow(); // answered after the one above
    QVERIFY(!heard);
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
