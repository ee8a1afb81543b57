// Every file the app replaces whole, written while the system refuses part
// of it: the call must say so, and the old file must keep its bytes. The
// writes run in a child process of this test (this program again, with
// "--child") under an RLIMIT_FSIZE limit and with SIGXFSZ ignored, so a
// write past the limit fails with EFBIG the way a full disk cuts it short.

#include "core/FileErrors.h"
#include "core/FileWriter.h"
#include "core/IniFormat.h"
#include "core/RecordJson.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "core/StoreSaver.h"
#include "services/BarToolsStore.h"
#include "FileFixtures.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// The child's side of a save whose folder sync fails (the fault library is
// preloaded): saves `store` to `path` and prints "<error> <folderSyncError>"
// (the settings only know the error).
int runFolderSyncChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString store = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    const auto say = [](int error, int folderSyncError) {
        std::printf("%d %d\n", error, folderSyncError);
        return 0;
    };
    if (store == QLatin1String("helper")) {
        const auto r = SecurityGuard::writePrivateData("new bytes", path);
        return say(r.error, r.folderSyncError);
    }
    if (store == QLatin1String("meetings")) {
        const auto r = RecordJson::writeListFile(QList<MeetingRecord>{ meetingOf(64) }, path);
        return say(r.error, r.folderSyncError);
    }
    if (store == QLatin1String("settings")) {
        Settings::setValue(QStringLiteral("talvik.mac.payload"), QStringLiteral("new"));
        Settings::whenWritten(&app, [&say](int error) {
            say(error, 0);
            QCoreApplication::exit(0);
        });
        return app.exec();
    }
    return 4;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The hidden files in `folder`.
QStringList hiddenFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\.")));
}

// What the start-up sweeps: the store files' and the settings' leftovers.
void sweepAsAtStart(const QString &appSupportDir)
{
    for (const char *store : { "/meetings.json", "/people.json", "/memories.json" })
        SecurityGuard::sweepInterruptedWrites(appSupportDir + QLatin1String(store));
    Settings::sweepInterruptedWrites();
}

} // namespace

class TestCheckedWrite : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedWriteKeepsOldFile_data();
    void refusedWriteKeepsOldFile();
    void linkIsWrittenThrough_data();
    void linkIsWrittenThrough();
    void linkLoopFails();
    void linkThatDanglesDuringTheWrite();
    void failedFolderSyncStillSaves_data();
    void failedFolderSyncStillSaves();
    void childHoldsNoDescriptor();
    void sweepTakesLeftoversOnly();
    void rewrittenStoreIsCopiedWhole();
    void repeatedVersionIsKeptOnce();
    void failedSaveContentIsNoOtherVersion_data();
    void failedSaveContentIsNoOtherVersion();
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

void TestCheckedWrite::linkIsWrittenThrough_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("layout");
    for (const char *store : { "helper", "meetings", "settings" }) {
        for (const char *layout : { "absolute", "relative", "dangling" })
            QTest::addRow("%s/%s", store, layout) << QString::fromLatin1(store) << QString::fromLatin1(layout);
    }
    // "../" after a linked folder leads out of the folder it links to.
    for (const char *store : { "helper", "meetings" })
        QTest::addRow("%s/relative through a linked folder", store)
            << QString::fromLatin1(store) << QStringLiteral("through a linked folder");
}

// A store or settings file that is a symbolic link (into a dotfiles or a
// synced folder) stays a link: the file at its end gets the new bytes and
// keeps its mode (a new one is owner-only), and the temporary file was made
// beside that file, as the kernel finds it, and is gone. A leftover of an
// earlier run is swept there, never in the folder the link's text names.
void TestCheckedWrite::linkIsWrittenThrough()
{
    QFETCH(QString, store);
    QFETCH(QString, layout);
    TempHome home;
    const bool throughFolder = layout == QLatin1String("through a linked folder");
    const bool targetExists = layout != QLatin1String("dangling");
    // Through a linked folder: the store's folder "links/app" is a link to
    // "real/app", and the store links to "../synced/kept.data", which is
    // "real/synced/kept.data"; "links/synced" is what the text reads as.
    const QString path = store == QLatin1String("settings") ? Settings::filePath()
        : throughFolder                                     ? home.path() + QStringLiteral("/links/app/meetings.json")
                                                            : home.appSupportDir() + QStringLiteral("/meetings.json");
    const QString synced = home.path() + (throughFolder ? QStringLiteral("/real/synced") : QStringLiteral("/synced"));
    const QString textual = home.path() + QStringLiteral("/links/synced");
    const QString target = synced + QStringLiteral("/kept.data");
    QVERIFY(QDir().mkpath(synced));
    if (throughFolder) {
        QVERIFY(QDir().mkpath(home.path() + QStringLiteral("/real/app")));
        QVERIFY(QDir().mkpath(textual));
        QVERIFY(QFile::link(home.path() + QStringLiteral("/real/app"), QFileInfo(path).path()));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    }
    if (targetExists) {
        writeFile(target, store == QLatin1String("settings") ? "[General]\ntalvik.mac.old=kept\n" : "old bytes");
        QVERIFY(QFile::setPermissions(target,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                | QFileDevice::ReadGroup));
        QCOMPARE(fileMode(target), 0640);
    }
    const QString linkText = throughFolder ? QStringLiteral("../synced/kept.data")
        : layout == QLatin1String("relative") ? QDir(QFileInfo(path).path()).relativeFilePath(target)
                                               : target;
    QVERIFY(QFile::link(linkText, path));
    const QString stale = synced + QStringLiteral("/.kept.data.tmp-ab12");
    const QString notOurs = textual + QStringLiteral("/.kept.data.tmp-cd34");
    if (throughFolder) {
        writeFile(stale, "x");
        writeFile(notOurs, "x");
        QCOMPARE(SecurityGuard::writeTarget(path), target);
    }

    if (store == QLatin1String("helper")) {
        const auto r = SecurityGuard::writePrivateData("new bytes", path);
        QCOMPARE(r.error, 0);
        QCOMPARE(readAll(target), QByteArray("new bytes"));
    } else if (store == QLatin1String("meetings")) {
        QCOMPARE(RecordJson::writeListFile(QList<MeetingRecord>{ meetingOf(16) }, path).error, 0);
        const auto back = RecordJson::decodeList<MeetingRecord>(readAll(target));
        QVERIFY(back && back->size() == 1);
        QCOMPARE(back->first().summary, QString(16, QLatin1Char('s')));
    } else {
        Settings::setValue(QStringLiteral("talvik.mac.payload"), QStringLiteral("new"));
        Settings::flush();
        const QHash<QString, QVariant> ini = IniFormat::decode(readAll(target));
        QCOMPARE(ini.value(QStringLiteral("talvik.mac.payload")).toString(), QStringLiteral("new"));
        QCOMPARE(
            ini.value(QStringLiteral("talvik.mac.old")).toString(), targetExists ? QStringLiteral("kept") : QString());
    }
    QVERIFY(QFileInfo(path).isSymLink());
    // (Qt reads a link's text as cleaned; the kernel's reading is the file's own.)
    QCOMPARE(throughFolder ? QFileInfo(path).canonicalFilePath() : QFileInfo(path).symLinkTarget(), target);
    QCOMPARE(fileMode(target), targetExists ? 0640 : 0600);
    if (throughFolder) {
        SecurityGuard::sweepInterruptedWrites(path);
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(notOurs));
        QVERIFY(QFile::remove(notOurs));
    }
    const QStringList left = hiddenFiles(synced) + hiddenFiles(QFileInfo(path).path());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

// Links that lead back to themselves never end at a file: the write says
// ELOOP, in Korean words with advice, and leaves nothing behind.
void TestCheckedWrite::linkLoopFails()
{
    TempHome home;
    const QString folder = home.appSupportDir();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/meetings.json");
    QVERIFY(QFile::link(QStringLiteral("other.json"), path));
    QVERIFY(QFile::link(QStringLiteral("meetings.json"), folder + QStringLiteral("/other.json")));

    QCOMPARE(SecurityGuard::writePrivateData("new bytes", path).error, ELOOP);
    QCOMPARE(RecordJson::writeListFile(QList<MeetingRecord>{ meetingOf(16) }, path).error, ELOOP);
    QVERIFY(QFileInfo(path).isSymLink());
    const QStringList left = hiddenFiles(folder);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));

    for (const QString &said : { FileErrors::describe(ELOOP), FileErrors::describeForRetryByHand(ELOOP),
             FileErrors::readCause(ELOOP) + QStringLiteral(". ") + FileErrors::readAdvice(ELOOP),
             FileErrors::describeRead(ELOOP) }) {
        QVERIFY2(said.contains(QStringLiteral("링크")) && !said.contains(QStringLiteral("오류 코드")), qPrintable(said));
    }
}

// The file at a link's end goes away while the app writes it (its drive is
// unmounted, a sync takes it back): nothing is made where the link now
// points at nothing, the write says so, and no temporary file is left.
void TestCheckedWrite::linkThatDanglesDuringTheWrite()
{
    TempHome home;
    const QString folder = home.appSupportDir();
    const QString synced = home.path() + QStringLiteral("/synced");
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(synced));
    const QString path = folder + QStringLiteral("/meetings.json");
    const QString target = synced + QStringLiteral("/meetings.json");
    writeFile(target, "[]");
    QVERIFY(QFile::link(target, path));

    const auto r = SecurityGuard::writePrivateFile(path, [&](QIODevice &out) {
        const bool removed = QFile::remove(target);
        return removed && out.write("new bytes") == 9;
    });
    QCOMPARE(r.error, FileErrors::kDanglingLink);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo(path).isSymLink());
    const QStringList left = hiddenFiles(synced) + hiddenFiles(folder);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

void TestCheckedWrite::failedFolderSyncStillSaves_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("reported"); // the folderSyncError said
    for (const char *store : { "helper", "meetings", "settings" }) {
        QTest::addRow("%s/EIO", store) << QString::fromLatin1(store) << EIO << EIO;
        QTest::addRow("%s/EINVAL", store) << QString::fromLatin1(store) << EINVAL << 0;
        QTest::addRow("%s/EOPNOTSUPP", store) << QString::fromLatin1(store) << EOPNOTSUPP << 0;
    }
}

// The rename is the commit: a folder sync that fails after it leaves the
// new file in place and the save said as done; only an error other than a
// folder that cannot be synced is passed on, beside it.
void TestCheckedWrite::failedFolderSyncStillSaves()
{
    QFETCH(QString, store);
    QFETCH(int, fault);
    QFETCH(int, reported);
    TempHome home;
    const QString path = store == QLatin1String("settings") ? Settings::filePath()
                                                            : home.appSupportDir() + QStringLiteral("/meetings.json");
    writeFile(path, store == QLatin1String("settings") ? "[General]\ntalvik.mac.old=kept\n" : "old bytes");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QString::fromUtf8(FOLDER_FSYNC_FAULT));
    env.insert(QStringLiteral("TALVIK_FAIL_FOLDER_FSYNC"), QString::number(fault));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--folder-sync"), store, path });
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QList<QByteArray> said = child.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(said.size(), 2);
    QCOMPARE(said[0].toInt(), 0); // saved
    if (store != QLatin1String("settings"))
        QCOMPARE(said[1].toInt(), reported);

    const QByteArray now = readAll(path);
    if (store == QLatin1String("helper"))
        QCOMPARE(now, QByteArray("new bytes"));
    else if (store == QLatin1String("meetings"))
        QVERIFY(RecordJson::decodeList<MeetingRecord>(now).has_value());
    else
        QVERIFY(now.contains("talvik.mac.payload=new"));
    const QStringList left = hiddenFiles(QFileInfo(path).path());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

// A program the app starts while a store is being saved (the transcriber, a
// browser) holds no descriptor of the store or of its temporary file: it
// would keep the lock, and the blocks of a replaced file, for its whole life.
void TestCheckedWrite::childHoldsNoDescriptor()
{
    TempHome home;
    const QString path = home.appSupportDir() + QStringLiteral("/meetings.json");
    writeFile(path, *RecordJson::encodeList(QList<MeetingRecord>{ meetingOf(10) }));
    const QString listing = home.path() + QStringLiteral("/child-descriptors.txt");
    StoreSaver saver(path, QStringLiteral("meetings"));
    saver.record();

    QByteArray seen;
    QString started;
    const auto outcome = saver.save(
        [&](Json::Writer &w) {
            RecordJson::writeList(w, QList<MeetingRecord>{ meetingOf(1024) });
            w.flush();
            // Mid-save: the temporary file is open and locked.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(
                &actions, 1, QFile::encodeName(listing).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const char *argv[] = { "/bin/sh", "-c", "exec ls -l /proc/self/fd/", nullptr };
            pid_t child = -1;
            const int spawned = ::posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
            posix_spawn_file_actions_destroy(&actions);
            int status = -1;
            if (spawned == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                seen = readAll(listing);
            else
                started = QStringLiteral("spawn %1, status %2").arg(spawned).arg(status);
        },
        1800000000);
    QCOMPARE(outcome.error, 0);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(seen.contains("/proc/"), seen.constData()); // the listing itself is there
    QVERIFY2(!seen.contains("meetings.json"), seen.constData());
}

// What saves cut off in an earlier run left (hidden temporary files of the
// stores and the settings, settings scratch files, also beside the end of a
// linked store) is swept; a file a live writer holds, and anything else in
// the folders, stays.
void TestCheckedWrite::sweepTakesLeftoversOnly()
{
    TempHome home;
    const QString data = home.appSupportDir();
    const QString config = QFileInfo(Settings::filePath()).path();
    const QString synced = home.path() + QStringLiteral("/synced");
    QVERIFY(QDir().mkpath(synced));
    QVERIFY(QDir().mkpath(data));
    writeFile(synced + QStringLiteral("/people-kept.json"), "[]");
    QVERIFY(QFile::link(synced + QStringLiteral("/people-kept.json"), data + QStringLiteral("/people.json")));
    const QStringList stale{ data + QStringLiteral("/.meetings.json.tmp-1f2e3d4c5b6a7988"),
        data + QStringLiteral("/.people.json.tmp-0"), synced + QStringLiteral("/.people-kept.json.tmp-ab12"),
        data + QStringLiteral("/.memories.json.tmp-ffffffffffffffff"), config + QStringLiteral("/.settings.ini.tmp-9c"),
        config + QStringLiteral("/.settings-3a9f00c1.ini"), config + QStringLiteral("/..settings-3a9f00c1.ini.tmp-77"),
        config + QStringLiteral("/.settings-1234.ini.Ab12Cd") };
    const QStringList kept{ data + QStringLiteral("/meetings.json"), data + QStringLiteral("/.meetings.json.tmp-xyz"),
        data + QStringLiteral("/meetings.json.tmp-12"), data + QStringLiteral("/.notes.json.tmp-12"),
        data + QStringLiteral("/.meetings.json.tmp-12.part"), config + QStringLiteral("/settings.ini"),
        config + QStringLiteral("/.settings-backup.ini") };
    for (const QString &f : stale + kept)
        writeFile(f, "x");
    // A leftover name that is a link is no temporary file of ours.
    const QString linked = data + QStringLiteral("/.people.json.tmp-1");
    QVERIFY(QFile::link(synced + QStringLiteral("/people-kept.json"), linked));

    // A live write: the sweep runs while the store's temporary file is being
    // filled, and the write still lands.
    QStringList during;
    const auto result
        = SecurityGuard::writePrivateFile(data + QStringLiteral("/meetings.json"), [&](QIODevice &device) {
              device.write("first half, ");
              sweepAsAtStart(data);
              during = hiddenFiles(data).filter(
                  QRegularExpression(QStringLiteral("^\\.meetings\\.json\\.tmp-[0-9a-f]+$")));
              return device.write("second half") == 11;
          });
    QCOMPARE(result.error, 0);
    QCOMPARE(during.size(), 1); // the live one; the stale one went
    QVERIFY(!stale.contains(data + QLatin1Char('/') + during.first()));
    QCOMPARE(readAll(data + QStringLiteral("/meetings.json")), QByteArray("first half, second half"));

    for (const QString &f : stale)
        QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
    for (const QString &f : kept)
        QVERIFY2(QFileInfo::exists(f), qPrintable(f));
    QVERIFY(QFileInfo(linked).isSymLink());
    QCOMPARE(readAll(synced + QStringLiteral("/people-kept.json")), QByteArray("[]"));
}

// Another program rewrites the meetings file in place, again and again (a
// rewrite in blocks over some 50 ms, the next 20-40 ms after it): the saves
// made meanwhile copy no version cut in the middle. Each save keeps one whole version or says the
// file keeps changing; no version is kept twice; once the writer stops, the
// next save keeps its last version whole and writes the app's own.
void TestCheckedWrite::rewrittenStoreIsCopiedWhole()
{
    TempHome home;
    const QString path = home.appSupportDir() + QStringLiteral("/meetings.json");
    // One version: a meeting of about 2 MB whose title says which version.
    MeetingRecord theirs = meetingOf(2 * 1024 * 1024);
    theirs.id = QStringLiteral("theirs");
    theirs.title = QStringLiteral("v000000");
    const QByteArray model = *RecordJson::encodeList(QList<MeetingRecord>{ theirs });
    const qsizetype counterAt = model.indexOf("v000000") + 1;
    QVERIFY(counterAt > 0);
    const auto version = [&model, counterAt](int n) {
        QByteArray bytes = model;
        const QByteArray digits = QByteArray::number(n).rightJustified(6, '0');
        bytes.replace(counterAt, 6, digits);
        return bytes;
    };
    writeFile(path, version(0));

    auto saver = std::make_shared<StoreSaver>(path, QStringLiteral("meetings"));
    saver->record();
    FileWriter::shared().flush(); // the read version's hash, as after a start

    std::atomic<bool> stop{ false };
    std::atomic<int> written{ 0 };
    std::thread writer([&] {
        const QByteArray name = QFile::encodeName(path);
        for (int n = 1; !stop.load(); ++n) {
            const QByteArray bytes = version(n);
            const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0)
                return;
            // In blocks, with short pauses: the rewrite takes some 50 ms,
            // during which the file holds only its start.
            for (qsizetype at = 0; at < bytes.size(); at += 128 * 1024) {
                const qsizetype len = std::min<qsizetype>(128 * 1024, bytes.size() - at);
                if (::write(fd, bytes.constData() + at, size_t(len)) != len)
                    break;
                ::usleep(3000);
            }
            ::close(fd);
            written = n;
            ::usleep(useconds_t(QRandomGenerator::global()->bounded(20000, 40000)));
        }
    });
    auto joined = qScopeGuard([&] {
        stop = true;
        writer.join();
    });
    QVERIFY(QTest::qWaitFor([&] { return written.load() > 2; }, kLoadedWaitMs));

    QList<MeetingRecord> mine{ meetingOf(16) };
    QStringList toldKept;
    int changing = 0;
    for (int i = 0; i < 10; ++i) {
        mine.first().title = QStringLiteral("앱의 회의 %1").arg(i);
        // The user's edits come a little apart, each while the other
        // program goes on.
        ::usleep(60000);
        const StoreSaver::Outcome out = saver->save(mine, 1800000000 + i);
        QVERIFY2(out.error == 0 || out.error == FileErrors::kKeepsChanging, qPrintable(QString::number(out.error)));
        if (out.error == FileErrors::kKeepsChanging)
            ++changing;
        if (!out.keptCopy.isEmpty())
            toldKept.append(out.keptCopy);
    }
    stop = true;
    writer.join();
    joined.dismiss();

    // A last version, written in place, stands: the next save keeps it
    // whole, once.
    const QByteArray last = version(999999);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(last), last.size());
    }
    const StoreSaver::Outcome out = saver->save(mine, 1800000100);
    QCOMPARE(out.error, 0);
    QVERIFY(!out.keptCopy.isEmpty());
    QCOMPARE(readAll(out.keptCopy), last);
    toldKept.append(out.keptCopy);
    QCOMPARE(RecordJson::decodeList<MeetingRecord>(readAll(path))->value(0).title, mine.first().title);

    const QStringList copies = QDir(home.appSupportDir()).entryList({ QStringLiteral("meetings.external.*") });
    QCOMPARE(copies.size(), toldKept.size());
    QSet<QByteArray> versions;
    for (const QString &name : copies) {
        const QByteArray bytes = readAll(home.appSupportDir() + QLatin1Char('/') + name);
        const auto decoded = RecordJson::decodeList<MeetingRecord>(bytes);
        QVERIFY2(decoded && decoded->size() == 1 && decoded->first().id == QLatin1String("theirs"),
            qPrintable(QStringLiteral("%1: %2 bytes, not one whole version").arg(name).arg(bytes.size())));
        QVERIFY2(!versions.contains(bytes), qPrintable(name + QStringLiteral(" repeats a version")));
        versions.insert(bytes);
    }
    qInfo("%d of 10 saves met a file that kept changing; %d copies", changing, int(copies.size()));
}

// A program that puts the same two versions back in turn after each of the
// app's saves (a sync going back and forth): each version is copied once,
// and a save that meets it again names the copy that holds it.
void TestCheckedWrite::repeatedVersionIsKeptOnce()
{
    TempHome home;
    const QString path = home.appSupportDir() + QStringLiteral("/meetings.json");
    QVERIFY(QDir().mkpath(home.appSupportDir()));
    const auto versionOf = [](const QString &title) {
        MeetingRecord theirs = meetingOf(4096);
        theirs.id = QStringLiteral("theirs");
        theirs.title = title;
        return *RecordJson::encodeList(QList<MeetingRecord>{ theirs });
    };
    const QByteArray a = versionOf(QStringLiteral("다른 프로그램 A"));
    const QByteArray b = versionOf(QStringLiteral("다른 프로그램 B"));
    auto saver = std::make_shared<StoreSaver>(path, QStringLiteral("meetings"));
    QList<MeetingRecord> mine{ meetingOf(16) };
    QCOMPARE(saver->save(mine, 1800000000).error, 0);

    QStringList told;
    for (int i = 0; i < 4; ++i) {
        const QByteArray &theirs = i % 2 == 0 ? a : b;
        {
            QFile f(path); // in place, as the other program writes
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(theirs), theirs.size());
        }
        mine.first().title = QStringLiteral("앱의 회의 %1").arg(i);
        const StoreSaver::Outcome out = saver->save(mine, 1800000001 + i);
        QCOMPARE(out.error, 0);
        QVERIFY(!out.keptCopy.isEmpty());
        QCOMPARE(readAll(out.keptCopy), theirs);
        QCOMPARE(RecordJson::decodeList<MeetingRecord>(readAll(path))->value(0).title, mine.first().title);
        told.append(out.keptCopy);
    }
    QCOMPARE(QDir(home.appSupportDir()).entryList({ QStringLiteral("meetings.external.*") }).size(), 2);
    QCOMPARE(told.value(2), told.value(0));
    QCOMPARE(told.value(3), told.value(1));

    // A copy the user removed no longer holds the version: it is copied anew.
    QVERIFY(QFile::remove(told.value(0)));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(a), a.size());
    }
    const StoreSaver::Outcome out = saver->save(mine, 1800000010);
    QCOMPARE(out.error, 0);
    QVERIFY(QFileInfo::exists(out.keptCopy));
    QCOMPARE(readAll(out.keptCopy), a);
}

void TestCheckedWrite::failedSaveContentIsNoOtherVersion_data()
{
    QTest::addColumn<bool>("copyRefused"); // else the write itself fails
    QTest::newRow("the other version's copy passes the file-size limit") << true;
    QTest::newRow("the write fails for room") << false;
}

// The content of a save that did not reach the disk is the app's own: a
// program that then puts just those bytes in place (a rewrite that ends
// where the app's edit did, a sync carrying them over) leaves nothing to
// keep, and the next save goes ahead without a copy. Under a file-size
// limit smaller than that version, such a copy could never be made.
void TestCheckedWrite::failedSaveContentIsNoOtherVersion()
{
    QFETCH(bool, copyRefused);
    TempHome home;
    QVERIFY(QDir().mkpath(home.appSupportDir()));
    const QString path = home.appSupportDir() + QStringLiteral("/meetings.json");
    const auto writeInPlace = [&path](const QByteArray &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    auto saver = std::make_shared<StoreSaver>(path, QStringLiteral("meetings"));
    QList<MeetingRecord> mine{ meetingOf(700), meetingOf(700) };
    mine[1].id = QStringLiteral("m2");
    QCOMPARE(saver->save(mine, 1800000000).error, 0);

    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit unlimited { };
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &unlimited) == 0);
    auto restored = qScopeGuard([&unlimited] { ::setrlimit(RLIMIT_FSIZE, &unlimited); });
    mine.removeLast(); // the user's deletion, about 1 KB left
    if (copyRefused) {
        MeetingRecord theirs = meetingOf(1500);
        theirs.id = QStringLiteral("theirs");
        QVERIFY(writeInPlace(*RecordJson::encodeList(QList<MeetingRecord>{ mine.first(), theirs })));
        struct rlimit small = unlimited;
        small.rlim_cur = 1024;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const StoreSaver::Outcome out = saver->save(mine, 1800000001);
        QCOMPARE(out.error, FileErrors::kCopyPastSizeLimit);
        QCOMPARE(out.room.error, EFBIG);
        QCOMPARE(out.room.needed, QFileInfo(path).size());
    } else {
        saver->setWriteStep([](const QString &, const std::function<bool(QIODevice &)> &fill) {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            fill(sink);
            return SecurityGuard::WriteResult{ ENOSPC, 0 };
        });
        QCOMPARE(saver->save(mine, 1800000001).error, ENOSPC);
        saver->setWriteStep([](const QString &p, const std::function<bool(QIODevice &)> &fill) {
            return SecurityGuard::writePrivateFile(p, fill);
        });
    }
    const QByteArray unsaved = *RecordJson::encodeList(mine);
    QVERIFY(unsaved.size() < 1024);
    QVERIFY(writeInPlace(unsaved));

    mine.first().title = QStringLiteral("앱의 회의");
    const StoreSaver::Outcome out = saver->save(mine, 1800000002);
    QCOMPARE(out.error, 0);
    QCOMPARE(out.keptCopy, QString());
    QCOMPARE(QDir(home.appSupportDir()).entryList({ QStringLiteral("meetings.external.*") }), QStringList());
    QCOMPARE(RecordJson::decodeList<MeetingRecord>(readAll(path)), std::optional(mine));
}

int main(int argc, char **argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--folder-sync") == 0)
        return runFolderSyncChild(argc, argv);
    if (argc >= 6 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCheckedWrite test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_checked_write.moc"
