#include "core/FileWriter.h"
#include "core/IniFormat.h"
#include "core/Settings.h"
#include "FileFixtures.h"
#include "ScratchMount.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <linux/capability.h>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The values in the settings file `path` as its bytes on disk say now: read
// whole each time, where QSettings keeps what it read of a file for its name
// while the file's size and modification time stay as they were.
QHash<QString, QVariant> storedValues(const QString &path)
{
    return IniFormat::decode(readFile(path));
}

// Holds the shared file writer in a job of its own until released, so that
// what is queued behind it has not run yet.
class HeldWriter {
public:
    HeldWriter()
    {
        FileWriter::shared().append([this] {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    ~HeldWriter() { release(); }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

// File permissions bind this thread, and the threads it starts from now on,
// even when the test runs as root: the capabilities that pass over them are
// put down from its effective set while this lives.
class FilePermissionsBind {
public:
    FilePermissionsBind()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_saved, sizeof lowered);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~FilePermissionsBind()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{ _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

// Waits until every settings change made so far is on disk or its write has
// failed: 0 or the errno; none when no outcome came within a minute.
std::optional<int> writtenOutcome(QObject *context)
{
    const auto outcome = std::make_shared<std::optional<int>>();
    Settings::whenWritten(context, [outcome](int error) { *outcome = error; });
    if (!QTest::qWaitFor([&outcome] { return outcome->has_value(); }, kLoadedWaitMs))
        return std::nullopt;
    return *outcome;
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changeIsWrittenByTheWriter();
    void valuesReadBackAsTheFileGivesThem_data();
    void valuesReadBackAsTheFileGivesThem();
    void anotherProgramsEditIsMerged();
    void changeOnBothSidesIsToldOnce_data();
    void changeOnBothSidesIsToldOnce();
    void unreadableFileIsReadAgainAtRetry();
    void iniTextReadsBackAsFromQSettings_data();
    void iniTextReadsBackAsFromQSettings();
    void handWrittenTextReadsAsQSettingsReadsIt_data();
    void handWrittenTextReadsAsQSettingsReadsIt();
    void sameSizeRewriteIsRead_data();
    void sameSizeRewriteIsRead();
    void noWriteUntilTheRoomHoldsIt();
    void linkedFileKeepsItsMode();
};

// A change is in memory at once and reaches the file on the writer's thread:
// with the writer held the caller has returned and the file is untouched; a
// write queued for a settings file goes to that file even when the path has
// changed since.
void TestSettings::changeIsWrittenByTheWriter()
{
    TempHome home;
    const QString file = Settings::filePath();
    std::optional<int> written;
    {
        HeldWriter held;
        Settings::setValue(QStringLiteral("talvik.mac.barPinned"), true);
        Settings::setValue(QStringLiteral("talvik.mac.peekMinutes"), 15);
        Settings::whenWritten(this, [&written](int error) { written = error; });
        QCOMPARE(Settings::value(QStringLiteral("talvik.mac.peekMinutes")), QVariant(QStringLiteral("15")));
        QVERIFY(Settings::boolean(QStringLiteral("talvik.mac.barPinned"), false));
        QVERIFY(!QFile::exists(file));
        {
            // Another config folder meanwhile: its settings start empty.
            QTemporaryDir other;
            const QByteArray config = qgetenv("XDG_CONFIG_HOME");
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(other.path()));
            const auto back = qScopeGuard([&config] { qputenv("XDG_CONFIG_HOME", config); });
            QVERIFY(Settings::filePath() != file);
            QVERIFY(!Settings::contains(QStringLiteral("talvik.mac.peekMinutes")));
        }
        QTest::qWait(50);
        QVERIFY(!written);
        QVERIFY(!QFile::exists(file));
    }
    Settings::flush();
    const QHash<QString, QVariant> ini = storedValues(file);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.peekMinutes")).toString(), QStringLiteral("15"));
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.barPinned")).toString(), QStringLiteral("true"));
    QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QTRY_COMPARE_WITH_TIMEOUT(written, std::optional<int>(0), kLoadedWaitMs);
    QCOMPARE(Settings::value(QStringLiteral("talvik.mac.peekMinutes")), QVariant(QStringLiteral("15")));
    // No scratch file is left beside it.
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden),
        QStringList{ QStringLiteral("settings.ini") });
}

void TestSettings::valuesReadBackAsTheFileGivesThem_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addRow("switch") << QVariant(true);
    QTest::addRow("number") << QVariant(qint64(190000000));
    QTest::addRow("text") << QVariant(QStringLiteral("왼쪽 @ \"따옴표\", 쉼표"));
    QTest::addRow("text with @") << QVariant(QStringLiteral("@ByteArray(x)"));
    QTest::addRow("bytes") << QVariant(QByteArray("{\"groq\": {\"providerID\": 3}}\n\0\x01", 32));
    QTest::addRow("list of one") << QVariant(QStringList{ QStringLiteral("calendar") });
    QTest::addRow("list") << QVariant(QStringList{ QStringLiteral("calendar"), QStringLiteral("clipboard") });
    QTest::addRow("empty list") << QVariant(QStringList{});
}

// What the app reads right after a change is what a later start reads from
// the file: one-element lists as text, numbers and switches as text, bytes
// as bytes.
void TestSettings::valuesReadBackAsTheFileGivesThem()
{
    QFETCH(QVariant, stored);
    const QString key = QStringLiteral("talvik.mac.value");
    QVariant atOnce;
    QStringList listAtOnce;
    bool switchAtOnce = false;
    QByteArray bytes;
    {
        TempHome home;
        Settings::setValue(key, stored);
        atOnce = Settings::value(key);
        listAtOnce = Settings::stringList(key);
        switchAtOnce = Settings::boolean(key, false);
        QVERIFY(Settings::contains(key));
        Settings::flush();
        bytes = readFile(Settings::filePath());
    }
    // The next start: a new home with that file.
    TempHome later;
    writeFile(Settings::filePath(), bytes);
    const QVariant fromFile = Settings::value(key);
    QCOMPARE(fromFile.typeId(), atOnce.typeId());
    QCOMPARE(fromFile, atOnce);
    QCOMPARE(Settings::stringList(key), listAtOnce);
    QCOMPARE(Settings::boolean(key, false), switchAtOnce);
    QVERIFY(Settings::contains(key));
}

// Another program's edit of the file is read again before the app's next
// write, and the app's changes since its last write go over it: a window
// move does not undo a hand edit. Until then the app reads its own values.
void TestSettings::anotherProgramsEditIsMerged()
{
    TempHome home;
    const QString file = Settings::filePath();
    const auto stored = [&file](const char *key) {
        return storedValues(file).value(QLatin1String(key), QStringLiteral("<none>")).toString();
    };
    writeFile(
        file, "[General]\ntalvik.mac.selectedModelID=whisper-small-q5\ntalvik.mac.old=1\ntalvik.mac.windowX=10\n");
    QCOMPARE(
        Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-small-q5"));

    writeFile(file,
        "[General]\ntalvik.mac.selectedModelID=theirs\ntalvik.mac.old=1\ntalvik.mac.theirs=1\n"
        "talvik.mac.windowX=10\n");
    QCOMPARE(
        Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-small-q5"));
    QVERIFY(!Settings::contains(QStringLiteral("talvik.mac.theirs")));

    Settings::setValue(QStringLiteral("talvik.mac.windowX"), 20);
    Settings::remove(QStringLiteral("talvik.mac.old"));
    QVERIFY(!Settings::contains(QStringLiteral("talvik.mac.old")));
    Settings::flush();
    QCOMPARE(storedValues(file).size(), 3);
    QCOMPARE(stored("talvik.mac.selectedModelID"), QStringLiteral("theirs"));
    QCOMPARE(stored("talvik.mac.theirs"), QStringLiteral("1"));
    QCOMPARE(stored("talvik.mac.windowX"), QStringLiteral("20"));
    // The app reads the merged values from then on.
    QCOMPARE(Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("theirs"));
    QCOMPARE(Settings::value(QStringLiteral("talvik.mac.theirs")).toString(), QStringLiteral("1"));

    // A key both changed since the app's last write keeps the app's value.
    {
        HeldWriter held;
        Settings::setValue(QStringLiteral("talvik.mac.selectedModelID"), QStringLiteral("mine"));
        writeFile(
            file, "[General]\ntalvik.mac.selectedModelID=theirs-again\ntalvik.mac.theirs=2\ntalvik.mac.windowX=20\n");
    }
    Settings::flush();
    QCOMPARE(stored("talvik.mac.selectedModelID"), QStringLiteral("mine"));
    QCOMPARE(stored("talvik.mac.theirs"), QStringLiteral("2"));
    QCOMPARE(stored("talvik.mac.windowX"), QStringLiteral("20"));

    // A file another program removed takes nothing from the app: the next
    // write puts all of its values back.
    QVERIFY(QFile::remove(file));
    Settings::setValue(QStringLiteral("talvik.mac.windowX"), 30);
    Settings::flush();
    QCOMPARE(stored("talvik.mac.selectedModelID"), QStringLiteral("mine"));
    QCOMPARE(stored("talvik.mac.theirs"), QStringLiteral("2"));
    QCOMPARE(stored("talvik.mac.windowX"), QStringLiteral("30"));
}

void TestSettings::changeOnBothSidesIsToldOnce_data()
{
    QTest::addColumn<QString>("action"); // another program's, while the app's change waits for its write
    QTest::addColumn<QStringList>("told"); // the keys said to be replaced
    QTest::addColumn<QString>("otherValue"); // of the key only the other program touched, after the write
    const QStringList none;
    const QStringList a{ QStringLiteral("talvik.mac.a") };
    QTest::newRow("changed the key") << "change a" << a << "1";
    QTest::newRow("removed the key") << "remove a" << a << "1";
    QTest::newRow("set the app's value") << "set a to mine" << none << "1";
    QTest::newRow("changed another key") << "change b" << none << "2";
    QTest::newRow("changed the file's mode") << "chmod" << none << "1";
    QTest::newRow("wrote the same bytes again") << "rewrite" << none << "1";
}

// A key that the app changed and another program changed in the file before
// the app's write keeps the app's value, and that is said once, after the
// write; nothing is said where the other program changed other keys (which
// the write keeps), set the app's value, wrote the same again or changed only
// the file's mode.
void TestSettings::changeOnBothSidesIsToldOnce()
{
    QFETCH(QString, action);
    QFETCH(QStringList, told);
    QFETCH(QString, otherValue);
    TempHome home;
    const QString file = Settings::filePath();
    const QByteArray before = "[General]\ntalvik.mac.a=1\ntalvik.mac.b=1\n";
    writeFile(file, before);
    // Written a while ago: the other program's write below is a new version
    // even on a file system whose times move in coarse steps.
    const struct timespec earlier[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 60, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), earlier, 0), 0);
    QCOMPARE(Settings::value(QStringLiteral("talvik.mac.a")).toString(), QStringLiteral("1"));
    QList<std::pair<QString, QStringList>> notices;
    // What earlier tests' writes still have to say is not this file's.
    Settings::setReplacedChangeHandler([&notices, file](const QString &f, const QStringList &keys) {
        if (f == file)
            notices.append(std::pair(f, keys));
    });
    const auto noHandler = qScopeGuard([] { Settings::setReplacedChangeHandler({}); });
    {
        HeldWriter held;
        Settings::setValue(QStringLiteral("talvik.mac.a"), QStringLiteral("mine"));
        if (action == QLatin1String("change a"))
            writeFile(file, "[General]\ntalvik.mac.a=theirs\ntalvik.mac.b=1\n");
        else if (action == QLatin1String("remove a"))
            writeFile(file, "[General]\ntalvik.mac.b=1\n");
        else if (action == QLatin1String("set a to mine"))
            writeFile(file, "[General]\ntalvik.mac.a=mine\ntalvik.mac.b=1\n");
        else if (action == QLatin1String("change b"))
            writeFile(file, "[General]\ntalvik.mac.a=1\ntalvik.mac.b=2\n");
        else if (action == QLatin1String("chmod"))
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0640), 0);
        else
            writeFile(file, before);
    }
    const std::optional<int> written = writtenOutcome(this);
    QVERIFY2(written, "no outcome of the settings write within a minute");
    QCOMPARE(*written, 0);
    const QHash<QString, QVariant> ini = storedValues(file);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.a")).toString(), QStringLiteral("mine"));
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.b")).toString(), otherValue);
    QCOMPARE(Settings::value(QStringLiteral("talvik.mac.b")).toString(), otherValue);
    const QList<std::pair<QString, QStringList>> expected
        = told.isEmpty() ? QList<std::pair<QString, QStringList>>() : QList{ std::pair(file, told) };
    QCOMPARE(notices, expected);

    // Said once: the next write says nothing more.
    Settings::setValue(QStringLiteral("talvik.mac.c"), 1);
    const std::optional<int> next = writtenOutcome(this);
    QVERIFY2(next, "no outcome of the next settings write within a minute");
    QCOMPARE(*next, 0);
    QCOMPARE(notices, expected);
}

// A settings file that cannot be read at the first use is not written over;
// each try reads it again and says that reading failed, and once it can be
// read, the next try merges the app's changes into it.
void TestSettings::unreadableFileIsReadAgainAtRetry()
{
    TempHome home;
    const QString file = Settings::filePath();
    writeFile(file, "[General]\ntalvik.mac.selectedModelID=theirs\n");
    QVERIFY(QFile::setPermissions(file, QFile::WriteOwner));
    std::optional<std::pair<int, bool>> outcome;
    Settings::setWriteOutcomeHandler(
        [&outcome](const QString &, int error, bool reading) { outcome = std::pair(error, reading); });
    const auto noHandler = qScopeGuard([] { Settings::setWriteOutcomeHandler({}); });
    {
        Settings::flush(); // the writer's next thread starts without the override
        FilePermissionsBind bind;
        QFile probe(file);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("file permissions do not bind this test");

        QVERIFY(!Settings::contains(QStringLiteral("talvik.mac.selectedModelID")));
        Settings::setValue(QStringLiteral("talvik.mac.selectedLanguage"), QStringLiteral("ko"));
        QTRY_COMPARE_WITH_TIMEOUT(outcome, std::optional(std::pair(EACCES, true)), kLoadedWaitMs);
        outcome.reset();
        Settings::retryWrite();
        QTRY_COMPARE_WITH_TIMEOUT(outcome, std::optional(std::pair(EACCES, true)), kLoadedWaitMs);

        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        outcome.reset();
        Settings::retryWrite();
        QTRY_COMPARE_WITH_TIMEOUT(outcome, std::optional(std::pair(0, false)), kLoadedWaitMs);
        Settings::flush();
    }
    const QHash<QString, QVariant> ini = storedValues(file);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("theirs"));
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.selectedLanguage")).toString(), QStringLiteral("ko"));
    QCOMPARE(Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("theirs"));
}

void TestSettings::iniTextReadsBackAsFromQSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    const QString key = QStringLiteral("talvik.mac.value");
    QTest::newRow("text with = ; , quotes and a backslash") << key << QVariant(QStringLiteral("a=b; c, \"d\" \\ e"));
    QTest::newRow("text with line breaks and a tab") << key << QVariant(QStringLiteral("first\nsecond\r\n\tthird"));
    QTest::newRow("text with spaces around") << key << QVariant(QStringLiteral("  padded  "));
    QTest::newRow("Korean text") << key << QVariant(QStringLiteral("회의록 요약 — 홍길동"));
    QTest::newRow("text beyond the basic plane") << key << QVariant(QStringLiteral("😀 회의"));
    QTest::newRow("text that starts with @") << key << QVariant(QStringLiteral("@ByteArray(x)"));
    QTest::newRow("text with control characters before hex digits")
        << key << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("1f") + QChar(1) + QStringLiteral("b;"));
    QTest::newRow("empty text") << key << QVariant(QString());
    QTest::newRow("list with commas, quotes and Korean")
        << key << QVariant(QStringList{ QStringLiteral("a, b"), QStringLiteral("\"c\""), QStringLiteral("회의"), QString() });
    QTest::newRow("list of one") << key << QVariant(QStringList{ QStringLiteral("only, one") });
    QTest::newRow("empty list") << key << QVariant(QStringList{});
    QTest::newRow("list of mixed values") << key << QVariant(QVariantList{ QStringLiteral("@a"), 3, true });
    QTest::newRow("bytes with zeros, high bytes and hex digits")
        << key << QVariant(QByteArray("\0" "1\xff" "ab\x7f=;\n\"\\", 11));
    QTest::newRow("no bytes") << key << QVariant(QByteArray(""));
    QTest::newRow("number") << key << QVariant(qint64(-190000000));
    QTest::newRow("fraction") << key << QVariant(0.1);
    QTest::newRow("switch") << key << QVariant(false);
    QTest::newRow("no value") << key << QVariant();
    QTest::newRow("rectangle") << key << QVariant(QRect(1, -2, 3, 4));
    QTest::newRow("time") << key << QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QTest::newRow("key with spaces, Korean and %") << QStringLiteral("talvik.mac.이름 있는 100% 값") << QVariant(QStringLiteral("x"));
    QTest::newRow("key in a group") << QStringLiteral("talvik.mac.modelFileSizes/ggml small.bin") << QVariant(qint64(123));
    QTest::newRow("key in a group named general") << QStringLiteral("General/x") << QVariant(QStringLiteral("y"));
    QTest::newRow("key two groups deep") << QStringLiteral("a/b/c") << QVariant(QStringLiteral("d"));
}

// The settings file is written as text made here: QSettings reads every
// value from it as it reads the file it writes itself for the same values,
// so the app's own reads and an existing user's file go on as before.
void TestSettings::iniTextReadsBackAsFromQSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QTemporaryDir dir;
    QHash<QString, QVariant> values{ { key, value } };
    values.insert(QStringLiteral("talvik.mac.neighbour"), QStringLiteral("x"));
    values.insert(QStringLiteral("talvik.mac.group/inner"), QStringLiteral("y"));
    const QString ours = dir.filePath(QStringLiteral("ours.ini"));
    const QString written = dir.filePath(QStringLiteral("written.ini"));
    const QString theirs = dir.filePath(QStringLiteral("theirs.ini"));
    writeFile(ours, IniFormat::encode(values));
    {
        QSettings qt(written, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            qt.setValue(it.key(), it.value());
        qt.sync();
        QCOMPARE(qt.status(), QSettings::NoError);
    }
    // Read from a copy: QSettings keeps the values it wrote in memory for
    // their file's name, as they were before the file.
    QVERIFY(QFile::copy(written, theirs));
    const QSettings fromOurs(ours, QSettings::IniFormat);
    const QSettings fromTheirs(theirs, QSettings::IniFormat);
    QCOMPARE(fromOurs.status(), QSettings::NoError);
    QStringList keys = fromOurs.allKeys();
    QStringList expectedKeys = fromTheirs.allKeys();
    keys.sort();
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);
    QVERIFY(keys.contains(key));
    for (const QString &k : std::as_const(expectedKeys)) {
        const QVariant got = fromOurs.value(k);
        const QVariant meant = fromTheirs.value(k);
        QVERIFY2(got.typeId() == meant.typeId() && got == meant,
            qPrintable(k + QStringLiteral(": ") + got.toString() + QStringLiteral(" / ") + meant.toString()
                + QStringLiteral("\n") + QString::fromUtf8(readFile(ours))));
    }
    // The app reads both files from their bytes as QSettings reads them.
    for (const QString &path : { ours, theirs }) {
        const QHash<QString, QVariant> decoded = IniFormat::decode(readFile(path));
        QStringList decodedKeys = decoded.keys();
        decodedKeys.sort();
        QCOMPARE(decodedKeys, expectedKeys);
        for (const QString &k : std::as_const(expectedKeys)) {
            const QVariant got = decoded.value(k);
            const QVariant meant = fromTheirs.value(k);
            QVERIFY2(got.typeId() == meant.typeId() && got == meant,
                qPrintable(path + QStringLiteral(" ") + k + QStringLiteral(": ") + got.toString()
                    + QStringLiteral(" / ") + meant.toString()));
        }
    }
}

void TestSettings::handWrittenTextReadsAsQSettingsReadsIt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("comments, blank lines and spaces around =")
        << QByteArray("; made by hand\n\n[General]\n  talvik.mac.a =  one two  \n;talvik.mac.b=2\n\ttalvik.mac.c=3 ; why\n");
    QTest::newRow("Windows line ends and a byte order mark")
        << QByteArray("\xef\xbb\xbf[General]\r\ntalvik.mac.a=1\r\ntalvik.mac.b=\"x; y\"\r\n");
    QTest::newRow("quoted parts, escapes and a continued line")
        << QByteArray("[General]\ntalvik.mac.a=\"  kept  \" and \\\"more\\\"\ntalvik.mac.b=one \\\n  two\n"
                      "talvik.mac.c=\\x41\\102\\t\\?\\q end\\\n");
    QTest::newRow("lists, empty items and typed items")
        << QByteArray("[General]\ntalvik.mac.a=x, \"y, z\" ,, w\ntalvik.mac.b=@@at, b\ntalvik.mac.c=@Invalid(), 3\n"
                      "talvik.mac.d=@Size(3 4)\ntalvik.mac.e=@Point(1 x)\ntalvik.mac.f=@Rect(1 2)\n");
    QTest::newRow("sections, escaped names and general in other cases")
        << QByteArray("[GENERAL]\ntalvik.mac.a=1\n[%General]\nx=2\n[talvik.mac.model%20sizes]\nggml%UD55C.bin=3\n"
                      "[a]\nb\\c=4\n[ spaced ]\nk=5\n[unclosed\nk=6\n");
    QTest::newRow("a key twice, in one section and across two")
        << QByteArray("[General]\ntalvik.mac.a=1\na\\b=general\ntalvik.mac.a=2\n[a]\nb=section\n[General]\nc=3\n");
    QTest::newRow("Korean text, raw and escaped")
        << QByteArray("[General]\ntalvik.mac.a=\xed\x9a\x8c\xec\x9d\x98 \\xd55c\ntalvik.mac.b=\"\xed\x9a\x8c, \xec\x9d\x98\"\n");
    QTest::newRow("lines that are no key, and no name before =")
        << QByteArray("garbage\n[General]\nnothing here\n=no name\ntalvik.mac.a=1\n[a]\n=none either\n");
}

// A settings file another program or an earlier version wrote in its own
// way is read as QSettings reads it: the same keys with the same values.
void TestSettings::handWrittenTextReadsAsQSettingsReadsIt()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("hand.ini"));
    writeFile(file, text);
    const QSettings qt(file, QSettings::IniFormat);
    QStringList expectedKeys = qt.allKeys();
    // Lines with no name before the '=', which QSettings lists but cannot read.
    expectedKeys.removeIf([](const QString &k) { return k.isEmpty() || k.endsWith(QLatin1Char('/')); });
    expectedKeys.sort();
    const QHash<QString, QVariant> decoded = IniFormat::decode(text);
    QStringList keys = decoded.keys();
    keys.sort();
    QCOMPARE(keys, expectedKeys);
    for (const QString &k : std::as_const(expectedKeys)) {
        const QVariant got = decoded.value(k);
        const QVariant meant = qt.value(k);
        QVERIFY2(got.typeId() == meant.typeId() && got == meant,
            qPrintable(k + QStringLiteral(": ") + got.toString() + QStringLiteral(" / ") + meant.toString()));
    }
}

void TestSettings::sameSizeRewriteIsRead_data()
{
    QTest::addColumn<bool>("inPlace"); // else written beside and renamed over
    QTest::newRow("rewritten in place") << true;
    QTest::newRow("replaced by a renamed file") << false;
}

// Another program's change of the settings file that keeps its size and
// modification time (a rewrite within one tick of the clock, or a time set
// back) is read at the app's next write and kept, and the app reads its
// value from then on.
void TestSettings::sameSizeRewriteIsRead()
{
    QFETCH(bool, inPlace);
    TempHome home;
    const QString file = Settings::filePath();
    const QByteArray name = QFile::encodeName(file);
    writeFile(file, "[General]\ntalvik.mac.selectedModelID=whisper-small-q5\ntalvik.mac.windowX=10\n");
    QCOMPARE(
        Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-small-q5"));
    struct ::stat before { };
    QCOMPARE(::stat(name.constData(), &before), 0);

    const QByteArray theirs = "[General]\ntalvik.mac.selectedModelID=whisper-large-q5\ntalvik.mac.windowX=10\n";
    if (inPlace) {
        writeFile(file, theirs);
    } else {
        const QString beside = file + QStringLiteral(".new");
        writeFile(beside, theirs);
        QCOMPARE(::rename(QFile::encodeName(beside).constData(), name.constData()), 0);
    }
    const struct timespec times[2] = { { 0, UTIME_OMIT }, before.st_mtim };
    QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    struct ::stat after { };
    QCOMPARE(::stat(name.constData(), &after), 0);
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    Settings::setValue(QStringLiteral("talvik.mac.windowX"), 20);
    const std::optional<int> written = writtenOutcome(this);
    QVERIFY2(written, "no outcome of the settings write");
    QCOMPARE(*written, 0);
    const QHash<QString, QVariant> stored = storedValues(file);
    QCOMPARE(stored.value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-large-q5"));
    QCOMPARE(stored.value(QStringLiteral("talvik.mac.windowX")).toString(), QStringLiteral("20"));
    QCOMPARE(
        Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-large-q5"));
}

// After a write that failed for want of room, no settings write starts (not
// even a temporary file) while the free space stays short of the content
// and the margin (a 32nd of this small disk), however it grows; once it
// holds them, the next try writes.
void TestSettings::noWriteUntilTheRoomHoldsIt()
{
    TempHome home;
    const QString file = Settings::filePath();
    const QString folder = QFileInfo(file).path();
    QVERIFY(QDir().mkpath(folder));
    QString why;
    const auto mount = ScratchMount::tmpfs(folder, 16 * 1024 * 1024, &why);
    if (!mount)
        QSKIP(qPrintable(why));
    QFile filler(folder + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray chunk(64 * 1024, 'x');
    while (filler.write(chunk) > 0) { }

    const QByteArray big(256 * 1024, 'v');
    Settings::setValue(QStringLiteral("talvik.mac.big"), big);
    std::optional<int> written = writtenOutcome(this);
    QVERIFY2(written, "no outcome of the settings write within a minute");
    QCOMPARE(*written, ENOSPC);

    // More room, still short of the content and the margin.
    QVERIFY(filler.resize(filler.size() - 512 * 1024));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) >= 0);
    Settings::setValue(QStringLiteral("talvik.mac.small"), 1);
    written = writtenOutcome(this);
    QVERIFY2(written, "no outcome of the settings write within a minute");
    QCOMPARE(*written, ENOSPC);
    alignas(struct inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    QVERIFY2(n < 0 && errno == EAGAIN,
        n > 0 ? qPrintable(QStringLiteral("a file was made in the full folder: ")
                    + QString::fromLocal8Bit(reinterpret_cast<const struct inotify_event *>(events)->name))
              : "the folder watch failed");
    QVERIFY(!QFile::exists(file));

    // Room for it.
    QVERIFY(filler.resize(0));
    Settings::retryWrite();
    written = writtenOutcome(this);
    QVERIFY2(written, "no outcome of the settings write within a minute");
    QCOMPARE(*written, 0);
    const QHash<QString, QVariant> ini = storedValues(file);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.big")).toByteArray(), big);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.small")).toString(), QStringLiteral("1"));
}

// A settings file that is a link (relative, through "..") to a file that
// its owner keeps readable by the group is written through: the link stays,
// and the file keeps its mode.
void TestSettings::linkedFileKeepsItsMode()
{
    TempHome home;
    const QString file = Settings::filePath();
    const QString target = home.path() + QStringLiteral("/dotfiles/settings.ini");
    writeFile(target, "[General]\ntalvik.mac.a=1\n");
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QVERIFY(QFile::link(QStringLiteral("../../dotfiles/settings.ini"), file));

    Settings::setValue(QStringLiteral("talvik.mac.b"), 2);
    const std::optional<int> written = writtenOutcome(this);
    QVERIFY2(written, "no outcome of the settings write within a minute");
    QCOMPARE(*written, 0);
    QVERIFY(QFileInfo(file).isSymLink());
    QCOMPARE(fileMode(target), 0640);
    const QHash<QString, QVariant> ini = storedValues(target);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.a")).toString(), QStringLiteral("1"));
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.b")).toString(), QStringLiteral("2"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
