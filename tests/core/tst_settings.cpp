#include "core/FileWriter.h"
#include "core/Settings.h"
#include "FileFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <mutex>

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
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

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changeIsWrittenByTheWriter();
    void valuesReadBackAsTheFileGivesThem_data();
    void valuesReadBackAsTheFileGivesThem();
    void anotherProgramsEditIsMerged();
    void unreadableFileIsReadAgainAtRetry();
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
    QSettings ini(file, QSettings::IniFormat);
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
        return QSettings(file, QSettings::IniFormat).value(QLatin1String(key), QStringLiteral("<none>")).toString();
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
    QCOMPARE(QSettings(file, QSettings::IniFormat).allKeys().size(), 3);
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
    const QSettings ini(file, QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("theirs"));
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.selectedLanguage")).toString(), QStringLiteral("ko"));
    QCOMPARE(Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("theirs"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
