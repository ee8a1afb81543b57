// Every file the app replaces whole, written while the system refuses part
// of it: the call must say so, and the old file must keep its bytes. The
// writes run in a child process of this test (this program again, with
// "--child") under an RLIMIT_FSIZE limit and with SIGXFSZ ignored, so a
// write past the limit fails with EFBIG the way a full disk cuts it short.

#include "core/RecordJson.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "services/BarToolsStore.h"
#include "FileFixtures.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace {

MeetingRecord meetingOf(qint64 bytes)
{
    MeetingRecord m;
    m.id = QStringLiteral("m1");
    m.title = QStringLiteral("회의");
    m.createdAt = Date{ 790000000 };
    m.audioFileName = QStringLiteral("m1.m4a");
    m.status = MeetingStatus::done;
    m.language = QStringLiteral("ko");
    m.summary = QString(int(bytes), QLatin1Char('s'));
    return m;
}

PersonContact personOf(qint64 bytes)
{
    PersonContact p;
    p.id = QUuid::createUuid();
    p.name = QStringLiteral("김");
    p.company = QString(int(bytes), QLatin1Char('c'));
    p.lastMetAt = Date{ 790000000 };
    return p;
}

// The child's side: makes the store's content, sets the limit, saves; exits
// 0 when the save said it failed, 1 when it said it succeeded.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString store = QString::fromLocal8Bit(argv[2]);
    const qint64 payload = QByteArray(argv[3]).toLongLong();
    const qint64 limit = QByteArray(argv[4]).toLongLong();
    const QString path = QString::fromLocal8Bit(argv[5]);
    std::unique_ptr<BarToolsStore> tools;
    if (store == QLatin1String("memories"))
        tools = std::make_unique<BarToolsStore>(nullptr, BarToolsStore::FirstCalendarRead::onRefresh);

    ::signal(SIGXFSZ, SIG_IGN);
    if (limit >= 0) {
        const struct rlimit rl {
            rlim_t(limit), rlim_t(limit)
        };
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
            return 3;
    }
    if (store == QLatin1String("helper"))
        return bool(SecurityGuard::writePrivateData(QByteArray(payload, 'x'), path)) ? 1 : 0;
    if (store == QLatin1String("meetings"))
        return bool(RecordJson::writeListFile(QList<MeetingRecord>{ meetingOf(payload) }, path)) ? 1 : 0;
    if (store == QLatin1String("people"))
        return bool(RecordJson::writeListFile(QList<PersonContact>{ personOf(payload) }, path)) ? 1 : 0;
    if (store == QLatin1String("settings")) {
        Settings::setValue(QStringLiteral("talvik.mac.payload"), QString(int(payload), QLatin1Char('p')));
        Settings::whenWritten(&app, [](int error) { QCoreApplication::exit(error == 0 ? 1 : 0); });
        return app.exec();
    }
    if (store == QLatin1String("memories")) {
        QObject::connect(tools.get(), &BarToolsStore::memoriesSaveFinished, &app,
            [](const QString &, bool ok) { QCoreApplication::exit(ok ? 1 : 0); });
        MeetingRecord m = meetingOf(0);
        m.decisions = { QString(int(payload), QLatin1Char('d')) };
        tools->ingestMemories(m);
        return app.exec();
    }
    return 4;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestCheckedWrite : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedWriteKeepsOldFile_data();
    void refusedWriteKeepsOldFile();
};

void TestCheckedWrite::refusedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<qint64>("payload");
    QTest::addColumn<qint64>("limit"); // -1: none, the save must succeed
    const QStringList stores{ QStringLiteral("helper"), QStringLiteral("meetings"), QStringLiteral("people"),
        QStringLiteral("memories"), QStringLiteral("settings") };
    for (const QString &store : stores) {
        for (qint64 payload : { qint64(1024), qint64(15 * 1024), qint64(20 * 1024), qint64(1024 * 1024 + 8 * 1024) }) {
            QTest::addRow("%s/%lld/limit-0", qPrintable(store), payload) << store << payload << qint64(0);
            QTest::addRow("%s/%lld/limit-short", qPrintable(store), payload)
                << store << payload << std::max<qint64>(0, payload - 4096);
        }
        // The same child without a limit saves: the refusals above are the limit's.
        QTest::addRow("%s/unlimited", qPrintable(store)) << store << qint64(20 * 1024) << qint64(-1);
    }
}

void TestCheckedWrite::refusedWriteKeepsOldFile()
{
    QFETCH(QString, store);
    QFETCH(qint64, payload);
    QFETCH(qint64, limit);
    TempHome home;
    QString path;
    QByteArray old;
    if (store == QLatin1String("settings")) {
        path = Settings::filePath();
        old = "[General]\ntalvik.mac.old=kept\n";
    } else if (store == QLatin1String("memories")) {
        path = home.appSupportDir() + QStringLiteral("/memories.json");
        MemoryEntry e;
        e.source = QStringLiteral("이전 회의");
        e.text = QStringLiteral("이전 결정");
        e.createdAt = Date{ 790000000 };
        old = *BarToolsStore::encodeMemories({ e });
    } else if (store == QLatin1String("people")) {
        path = home.appSupportDir() + QStringLiteral("/people.json");
        old = *RecordJson::encodeList(QList<PersonContact>{ personOf(10) });
    } else {
        path = home.appSupportDir() + QStringLiteral("/meetings.json");
        old = *RecordJson::encodeList(QList<MeetingRecord>{ meetingOf(10) });
    }
    writeFile(path, old);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--child"), store, QString::number(payload), QString::number(limit), path });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    const QByteArray now = readAll(path);
    if (limit < 0) {
        QCOMPARE(child.exitCode(), 1);
        QVERIFY(now != old && now.size() >= payload);
    } else {
        QCOMPARE(child.exitCode(), 0); // the save said that it failed
        QCOMPARE(now, old);
    }
    // Nothing half-written is left beside the file.
    const QStringList hidden = QDir(QFileInfo(path).path())
                                   .entryList(QDir::Files | QDir::Hidden)
                                   .filter(QRegularExpression(QStringLiteral("^\\.")));
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QLatin1Char(' '))));
}

int main(int argc, char **argv)
{
    if (argc >= 6 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCheckedWrite test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_checked_write.moc"
