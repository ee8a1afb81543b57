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

#include <condition_variable>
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

} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void changeIsWrittenByTheWriter();
    void valuesReadBackAsTheFileGivesThem_data();
    void valuesReadBackAsTheFileGivesThem();
    void anotherProgramsRewriteIsNotRead();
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
    QTRY_COMPARE(written, std::optional<int>(0));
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

// Once read, the app's settings are its own: another program's rewrite of
// the file changes nothing the app reads, and the app's next write puts the
// app's values back (a removed key goes from the file too).
void TestSettings::anotherProgramsRewriteIsNotRead()
{
    TempHome home;
    writeFile(Settings::filePath(), "[General]\ntalvik.mac.selectedModelID=whisper-small-q5\ntalvik.mac.old=1\n");
    QCOMPARE(
        Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-small-q5"));

    writeFile(Settings::filePath(), "[General]\ntalvik.mac.selectedModelID=theirs\ntalvik.mac.theirs=1\n");
    QCOMPARE(
        Settings::value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-small-q5"));
    QVERIFY(!Settings::contains(QStringLiteral("talvik.mac.theirs")));

    Settings::setValue(QStringLiteral("talvik.mac.selectedLanguage"), QStringLiteral("ko"));
    Settings::remove(QStringLiteral("talvik.mac.old"));
    QVERIFY(!Settings::contains(QStringLiteral("talvik.mac.old")));
    Settings::flush();
    const QSettings ini(Settings::filePath(), QSettings::IniFormat);
    QCOMPARE(ini.allKeys().size(), 2);
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.selectedModelID")).toString(), QStringLiteral("whisper-small-q5"));
    QCOMPARE(ini.value(QStringLiteral("talvik.mac.selectedLanguage")).toString(), QStringLiteral("ko"));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
