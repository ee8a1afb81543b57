#include "platform/KeychainStore.h"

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
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(reads.begin(), reads.end(), [](const auto &f) { return f.isFinished(); }), 20000);
    for (const auto &f : reads)
        QCOMPARE(f.result().value_or(QString()), QStringLiteral("worker-key"));
    QVERIFY(KeychainStore::remove(account));
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
