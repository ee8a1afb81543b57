#include "core/RecordJson.h"
#include "core/StableFile.h"
#include "support/LoadedWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using StableFile::Outcome;

namespace {
// Set in the child that runs a row with file times in whole seconds.
constexpr char kWholeSecondsChild[] = "TALVIK_TEST_WHOLE_SECONDS_CHILD";
} // namespace

class TestStableRead : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outcomes_data();
    void outcomes();
    void storeRewrittenDuringTheRead_data();
    void storeRewrittenDuringTheRead();
};

namespace {

bool writeAll(int fd, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(std::min<qsizetype>(bytes.size() - at, 1 << 20)));
        if (n <= 0)
            return false;
        at += n;
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A large store in two versions of the same length: every meeting's title
// and transcript say `word` ("가" or "나").
QList<MeetingRecord> largeStore(const QString &word)
{
    QList<MeetingRecord> meetings;
    for (int i = 0; i < 128; ++i) {
        MeetingRecord m;
        m.id = QStringLiteral("meeting-%1").arg(i);
        m.title = QStringLiteral("%1 회의 %2").arg(word).arg(i);
        m.createdAt = Date{ 765432123.0 + i };
        m.duration = 1200;
        m.audioFileName = m.id + QStringLiteral(".m4a");
        m.status = MeetingStatus::done;
        m.language = QStringLiteral("ko");
        m.engineLabel = QStringLiteral("Whisper Small");
        m.speakers = { QStringLiteral("화자 0"), QStringLiteral("화자 1") };
        for (int s = 0; s < 400; ++s)
            m.segments.edit().append(TranscriptSegment{ QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}")
                                                                  .arg(uint(i * 1000 + s), 8, 16, QLatin1Char('0'))),
                s * 3.0, s * 3.0 + 2.5, QStringLiteral("화자 %1").arg(s % 2),
                QStringLiteral("%1 회의 %2 의 발언 %3: 출시 일정과 베타 피드백을 함께 검토했습니다")
                    .arg(word)
                    .arg(i)
                    .arg(s) });
        meetings.append(std::move(m));
    }
    return meetings;
}

QList<PersonContact> people(const QString &word)
{
    QList<PersonContact> out;
    for (int i = 0; i < 20000; ++i)
        out.append(PersonContact{
            QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(uint(i), 8, 16, QLatin1Char('0'))),
            QStringLiteral("%1 사람 %2").arg(word).arg(i), QStringLiteral("%1 회사").arg(word), {}, {}, {}, i,
            std::nullopt });
    return out;
}

// Another program rewriting a file over and over, each time with the other
// of two versions, a short pause between rewrites: in place at the same
// length, in place with a version of another length (cut to it after), or
// cut to nothing first and written again.
class Rewriter {
public:
    Rewriter(const QString &path, const QByteArray &a, const QByteArray &b, const QString &mode)
        : m_thread([this, name = QFile::encodeName(path), a, b, mode] {
            for (int i = 0; !m_stop.load(); ++i) {
                const QByteArray &v = i % 2 ? b : a;
                const bool truncate = mode == QLatin1String("truncated");
                const int fd = ::open(name.constData(), O_WRONLY | (truncate ? O_TRUNC : 0));
                if (fd < 0)
                    return;
                writeAll(fd, v);
                if (mode == QLatin1String("shifted"))
                    (void)::ftruncate(fd, off_t(v.size()));
                ::close(fd);
                ++m_written;
                const timespec pause{ 0, 3000000 };
                nanosleep(&pause, nullptr);
            }
        })
    {
    }
    ~Rewriter()
    {
        m_stop = true;
        m_thread.join();
    }
    int written() const { return m_written.load(); }

private:
    std::atomic<bool> m_stop{ false };
    std::atomic<int> m_written{ 0 };
    std::thread m_thread;
};

} // namespace

// What a read says of the file at its path; a file changed by each try
// (as another program would while it is read) is read again, and said to
// keep changing when that goes on through every try.
void TestStableRead::outcomes_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("changedTries"); // how many tries see the file change under them
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("error");
    QTest::newRow("a file") << QStringLiteral("file") << 0 << int(Outcome::read) << 0;
    QTest::newRow("changed during the first two tries") << QStringLiteral("file") << 2 << int(Outcome::read) << 0;
    QTest::newRow("changed during every try") << QStringLiteral("file") << 1000 << int(Outcome::keepsChanging) << 0;
    QTest::newRow("no file") << QStringLiteral("missing") << 0 << int(Outcome::missing) << 0;
    QTest::newRow("a folder in its place") << QStringLiteral("folder") << 0 << int(Outcome::ioError) << EISDIR;
    QTest::newRow("a pipe in its place") << QStringLiteral("pipe") << 0 << int(Outcome::ioError) << EINVAL;
}

void TestStableRead::outcomes()
{
    QFETCH(QString, setup);
    QFETCH(int, changedTries);
    QFETCH(int, outcome);
    QFETCH(int, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    if (setup == QLatin1String("file"))
        QVERIFY(writeFile(path, "[1]"));
    else if (setup == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (setup == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    int tries = 0;
    QByteArray bytes;
    const StableFile::Result r = StableFile::readWhole(path, [&](size_t size) {
        bytes.resize(qsizetype(size));
        // Another version lands while this try reads: longer by a byte.
        if (tries++ < changedTries)
            writeFile(path, "[" + QByteArray(tries, ' ') + "1]");
        return bytes.data();
    });
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.error, error);
    if (r.outcome == Outcome::read) {
        // The version read whole, and the stamp names it.
        QCOMPARE(bytes, "[" + QByteArray(changedTries, ' ') + "1]");
        QVERIFY(r.stamp.exists);
        QVERIFY(r.stamp == StableFile::Stamp::of(path));
        QVERIFY(tries > changedTries);
    } else {
        QVERIFY(!r.stamp.exists);
    }
}

// A store read while another program keeps rewriting it: each read gives one
// of its versions whole, or says the file keeps changing; never records of
// both versions, never an empty or unreadable store.
//
// Rows in whole seconds run in a child process whose stat calls drop the
// part of a second from every file time, as a file system that keeps no
// finer times does: a rewrite within the second leaves the stamp as it was.
void TestStableRead::storeRewrittenDuringTheRead_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("wholeSeconds");
    for (const QString &mode :
        { QStringLiteral("same length"), QStringLiteral("shifted"), QStringLiteral("truncated") })
        QTest::addRow("meetings in parts, %s", qPrintable(mode)) << QStringLiteral("meetings in parts") << mode << false;
    QTest::newRow("meetings front to back, same length")
        << QStringLiteral("meetings front to back") << QStringLiteral("same length") << false;
    QTest::newRow("meetings front to back, truncated")
        << QStringLiteral("meetings front to back") << QStringLiteral("truncated") << false;
    QTest::newRow("people, same length") << QStringLiteral("people") << QStringLiteral("same length") << false;
    QTest::newRow("people, truncated") << QStringLiteral("people") << QStringLiteral("truncated") << false;
    QTest::newRow("meetings in parts, same length, whole seconds")
        << QStringLiteral("meetings in parts") << QStringLiteral("same length") << true;
    QTest::newRow("meetings front to back, same length, whole seconds")
        << QStringLiteral("meetings front to back") << QStringLiteral("same length") << true;
    QTest::newRow("people, same length, whole seconds")
        << QStringLiteral("people") << QStringLiteral("same length") << true;
}

void TestStableRead::storeRewrittenDuringTheRead()
{
    QFETCH(QString, store);
    QFETCH(QString, mode);
    QFETCH(bool, wholeSeconds);
    if (wholeSeconds && !qEnvironmentVariableIsSet(kWholeSecondsChild)) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWholeSecondsChild), QStringLiteral("1"));
        env.insert(QStringLiteral("LD_PRELOAD"), QString::fromUtf8(COARSE_STAT));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("storeRewrittenDuringTheRead:%1").arg(QString::fromUtf8(QTest::currentDataTag())) });
        const bool ended = child.waitForFinished(240000);
        const QByteArray output = child.readAll();
        QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("PASS   : TestStableRead::storeRewrittenDuringTheRead"), output.constData());
        return;
    }
    const bool meetings = store != QLatin1String("people");
    const QList<MeetingRecord> meetingsA = largeStore(QStringLiteral("가"));
    const QList<MeetingRecord> meetingsB = largeStore(QStringLiteral("나"));
    const QList<PersonContact> peopleA = people(QStringLiteral("가"));
    const QList<PersonContact> peopleB = people(QStringLiteral("나"));
    const QByteArray a = meetings ? *RecordJson::encodeList(meetingsA) : *RecordJson::encodeList(peopleA);
    QByteArray b = meetings ? *RecordJson::encodeList(meetingsB) : *RecordJson::encodeList(peopleB);
    QCOMPARE(b.size(), a.size());
    if (meetings)
        QVERIFY(a.size() >= 8 << 20);
    if (mode == QLatin1String("shifted"))
        b.prepend("\n  ");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    QVERIFY(writeFile(path, a));
    if (wholeSeconds) {
        const StableFile::Stamp stamp = StableFile::Stamp::of(path);
        QVERIFY2(stamp.mtimeNs % 1000000000 == 0 && stamp.ctimeNs % 1000000000 == 0, "times in whole seconds");
    }
    const int threads = store == QLatin1String("meetings in parts") ? 2 : 1;

    // Two reads while the other program rewrites the file, one after it
    // stopped: each a version whole, or said to keep changing.
    auto rewriter = std::make_unique<Rewriter>(path, a, b, mode);
    QTRY_VERIFY_WITH_TIMEOUT(rewriter->written() >= 2, kLoadedWaitMs);
    int whole = 0;
    for (int read = 0; read < 3; ++read) {
        if (read == 2) {
            QVERIFY(rewriter->written() >= 4);
            rewriter.reset();
        }
        StableFile::Outcome outcome;
        bool versionA = false;
        bool versionB = false;
        if (meetings) {
            auto r = RecordJson::readMeetingsStore(path, threads, RecordJson::Transcripts::onFirstUse);
            outcome = r.outcome;
            versionA = r.records == meetingsA;
            versionB = r.records == meetingsB;
        } else {
            auto r = RecordJson::readListFile<PersonContact>(path);
            outcome = r.outcome;
            versionA = r.records == peopleA;
            versionB = r.records == peopleB;
        }
        QVERIFY2(outcome == Outcome::read || outcome == Outcome::keepsChanging,
            qPrintable(QStringLiteral("read %1 gave outcome %2").arg(read).arg(int(outcome))));
        if (outcome == Outcome::read) {
            QVERIFY2(versionA || versionB, qPrintable(QStringLiteral("read %1 holds a mix").arg(read)));
            ++whole;
        }
    }
    QVERIFY(whole > 0);
}

QTEST_GUILESS_MAIN(TestStableRead)
#include "tst_stable_read.moc"
