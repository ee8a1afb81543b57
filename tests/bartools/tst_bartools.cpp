// The rail's store: settings in the settings file, memories in their file
// (with the unreadable-file backup), the tray and meeting-link detection.

#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "core/FileWriter.h"
#include "core/Settings.h"
#include "services/BarToolsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

namespace {

QList<EdgeBarTool> tools(const QStringList &names)
{
    QList<EdgeBarTool> out;
    for (const QString &n : names)
        out.append(*enumFromRaw<EdgeBarTool>(n));
    return out;
}

const QStringList kAllTools = {"calendar", "record", "notes", "voice", "memory", "clipboard", "tray", "settings"};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

MeetingRecord meetingWith(const QStringList &decisions, const QStringList &actions)
{
    MeetingRecord m;
    m.id = QStringLiteral("M");
    m.title = QStringLiteral("주간 회의");
    m.decisions = decisions;
    m.actionItems = actions;
    return m;
}

} // namespace

class TestBarTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settingsAtStart_data();
    void settingsAtStart();
    void toolVisibility();
    void memoriesIngestAndReload();
    void unreadableMemoriesAreBackedUp_data();
    void unreadableMemoriesAreBackedUp();
    void memoryWritesLeaveTheMainThread_data();
    void memoryWritesLeaveTheMainThread();
    void oldClipboardFileIsDeleted();
    void clipboardSwitch();
    void tray();
    void meetingLinks_data();
    void meetingLinks();
};

void TestBarTools::settingsAtStart_data()
{
    QTest::addColumn<QVariant>("storedTools");
    QTest::addColumn<QVariant>("storedPeek");
    QTest::addColumn<QVariant>("storedPinned");
    QTest::addColumn<QStringList>("railTools");
    QTest::addColumn<QStringList>("storedAfter"); // empty: the stored list is left as it was
    QTest::addColumn<int>("peek");
    QTest::addColumn<bool>("pinned");

    QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant() << kAllTools << QStringList() << 5 << true;
    QTest::newRow("unknown names dropped, settings put back")
        << QVariant(QStringList{"voice", "bogus", "calendar"}) << QVariant(30) << QVariant(false)
        << QStringList{"voice", "calendar", "settings"} << QStringList{"voice", "calendar", "settings"} << 30 << false;
    QTest::newRow("only unknown names") << QVariant(QStringList{"bogus"}) << QVariant(0) << QVariant(true) << kAllTools
                                        << QStringList() << 5 << true;
    QTest::newRow("a single tool") << QVariant(QStringList{"settings"}) << QVariant(-3) << QVariant() 
                                   << QStringList{"settings"} << QStringList{"settings"} << 5 << true;
}

void TestBarTools::settingsAtStart()
{
    QFETCH(QVariant, storedTools);
    QFETCH(QVariant, storedPeek);
    QFETCH(QVariant, storedPinned);
    QFETCH(QStringList, railTools);
    QFETCH(QStringList, storedAfter);
    QFETCH(int, peek);
    QFETCH(bool, pinned);
    TempHome home;
    if (storedTools.isValid())
        Settings::setValue(QStringLiteral("talvik.mac.enabledBarTools"), storedTools);
    if (storedPeek.isValid())
        Settings::setValue(QStringLiteral("talvik.mac.peekMinutes"), storedPeek);
    if (storedPinned.isValid())
        Settings::setValue(QStringLiteral("talvik.mac.barPinned"), storedPinned);

    // A second start reads back what the first one left.
    for (int start = 0; start < 2; ++start) {
        BarToolsStore store;
        QCOMPARE(store.enabledTools(), tools(railTools));
        QCOMPARE(store.peekCountdownMinutes(), peek);
        QCOMPARE(store.barPinned(), pinned);
        QCOMPARE(store.hapticFeedbackEnabled(), true);
        QCOMPARE(store.clipboardMonitoringEnabled(), false);
    }
    const QStringList expectedStored = storedAfter.isEmpty() && storedTools.isValid() ? storedTools.toStringList()
                                                                                      : storedAfter;
    QCOMPARE(Settings::stringList(QStringLiteral("talvik.mac.enabledBarTools")), expectedStored);
}

void TestBarTools::toolVisibility()
{
    TempHome home;
    BarToolsStore store;
    store.toggleTool(EdgeBarTool::voice);
    store.toggleToolVisibility(EdgeBarTool::settings);
    QCOMPARE(store.enabledTools(), tools(kAllTools));

    // Hiding the open tool keeps its popover open; showing it again appends it.
    store.toggleToolVisibility(EdgeBarTool::voice);
    QCOMPARE(store.activeTool(), std::optional<EdgeBarTool>(EdgeBarTool::voice));
    store.toggleToolVisibility(EdgeBarTool::voice);
    const QStringList expected = {"calendar", "record", "notes", "memory", "clipboard", "tray", "settings", "voice"};
    QCOMPARE(store.enabledTools(), tools(expected));
    QCOMPARE(Settings::stringList(QStringLiteral("talvik.mac.enabledBarTools")), expected);

    store.toggleTool(EdgeBarTool::voice);
    QCOMPARE(store.activeTool(), std::nullopt);
}

void TestBarTools::memoriesIngestAndReload()
{
    TempHome home;
    ManualClock clock;
    const QString file = home.appSupportDir() + QStringLiteral("/memories.json");
    QList<MemoryEntry> first;
    {
        BarToolsStore store;
        store.ingestMemories(meetingWith({"A", "B"}, {"C", "A"}));
        QStringList texts;
        for (const auto &m : store.memories()) {
            texts << m.text;
            QCOMPARE(m.source, QStringLiteral("주간 회의"));
            QCOMPARE(m.createdAt, clock.now());
        }
        QCOMPARE(texts, (QStringList{"할 일: A", "할 일: C", "B", "A"}));
        FileWriter::shared().flush();
        QCOMPARE(QFile::permissions(file) & 0x0077, QFileDevice::Permissions());

        // Nothing new: nothing changes and the file is not written.
        QVERIFY(QFile::remove(file));
        store.ingestMemories(meetingWith({"B"}, {"C"}));
        QCOMPARE(store.memories().size(), 4);
        FileWriter::shared().flush();
        QVERIFY(!QFile::exists(file));

        store.ingestMemories(meetingWith({"D"}, {}));
        first = store.memories();
        FileWriter::shared().flush();
    }
    BarToolsStore again;
    QCOMPARE(again.memories(), first);
    QVERIFY(readFile(file).contains(first.first().id.toString(QUuid::WithoutBraces).toUpper().toUtf8()));

    // Forgetting an id that is not there still rewrites the file.
    QVERIFY(QFile::remove(file));
    again.forgetMemory(QUuid::createUuid());
    FileWriter::shared().flush();
    QCOMPARE(BarToolsStore::decodeMemories(readFile(file)), std::optional<QList<MemoryEntry>>(first));
}

void TestBarTools::unreadableMemoriesAreBackedUp_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray ok = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","source":"s","text":"t","createdAt":1.5})";
    QTest::newRow("missing source")
        << QByteArray(R"([)" + ok + R"(,{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FE","text":"t","createdAt":1}])");
    QTest::newRow("numeric text") << QByteArray(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","source":"s","text":5,"createdAt":1}])");
    QTest::newRow("braced id") << QByteArray(R"([{"id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","source":"s","text":"t","createdAt":1}])");
    QTest::newRow("not JSON") << QByteArray("[{\"id\":");
    QTest::newRow("createdAt beyond a double")
        << QByteArray(R"([{"id":"5E6F7081-92A3-4B4C-85D6-E7F8091A2B3C","source":"s","text":"t","createdAt":2e308}])");
}

void TestBarTools::unreadableMemoriesAreBackedUp()
{
    QFETCH(QByteArray, content);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000000.25));
    const QString file = home.appSupportDir() + QStringLiteral("/memories.json");
    writeFile(file, content);

    BarToolsStore store;
    QVERIFY(store.memories().isEmpty());
    const QString backup = home.appSupportDir() + QStringLiteral("/memories.corrupted.1800000000.json");
    QCOMPARE(readFile(backup), content);
    QCOMPARE(readFile(file), content);

    // The next summary replaces the file; the backup keeps the old memories.
    store.ingestMemories(meetingWith({"새 결정"}, {}));
    FileWriter::shared().flush();
    const auto now = BarToolsStore::decodeMemories(readFile(file));
    QVERIFY(now);
    QCOMPARE(*now, store.memories());
    QCOMPARE(readFile(backup), content);
}

void TestBarTools::memoryWritesLeaveTheMainThread_data()
{
    QTest::addColumn<bool>("forget");
    QTest::newRow("잊기") << true;
    QTest::newRow("a summary's memories") << false;
}

// A few megabytes of memories: the file is rewritten in full, and none of its
// bytes are written by the main thread.
void TestBarTools::memoryWritesLeaveTheMainThread()
{
    QFETCH(bool, forget);
    TempHome home;
    const QString file = home.appSupportDir() + QStringLiteral("/memories.json");
    QList<MemoryEntry> list;
    for (int i = 0; i < 20000; ++i) {
        MemoryEntry e;
        e.source = QStringLiteral("회의 %1").arg(i);
        e.text = QStringLiteral("결정 사항 %1: 다음 분기 출시 일정과 예산을 검토한다").arg(i);
        e.createdAt = Date::fromUnixSeconds(1765000000.0 - i);
        list.append(e);
    }
    const QByteArray bytes = *BarToolsStore::encodeMemories(list);
    QVERIFY(bytes.size() > 2'000'000);
    writeFile(file, bytes);
    BarToolsStore store;
    QCOMPARE(store.memories().size(), list.size());
    QSignalSpy saved(&store, &BarToolsStore::memoriesSaveFinished);

    const qint64 before = threadBytesWritten();
    if (before < 0)
        QSKIP("this system does not count the bytes a thread writes");
    if (forget)
        store.forgetMemory(list.at(1).id);
    else
        store.ingestMemories(meetingWith({"새 결정"}, {}));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, kLoadedWaitMs);
    QCOMPARE(saved.first().at(1).toBool(), true);
    const qint64 mainThread = threadBytesWritten() - before;
    QVERIFY2(mainThread < bytes.size() / 10, qPrintable(QString::number(mainThread)));
    QCOMPARE(BarToolsStore::decodeMemories(readFile(file)), std::optional(store.memories()));
    QCOMPARE(store.memories().size(), forget ? list.size() - 1 : list.size() + 1);
}

void TestBarTools::oldClipboardFileIsDeleted()
{
    TempHome home;
    const QString file = home.appSupportDir() + QStringLiteral("/clipboard.json");
    writeFile(file, R"([{"text":"secret"}])");
    BarToolsStore store;
    QVERIFY(!QFile::exists(file));
    QVERIFY(store.clipboardItems().isEmpty());
}

void TestBarTools::clipboardSwitch()
{
    TempHome home;
    Settings::setValue(QStringLiteral("talvik.mac.clipboardEnabled"), true);
    BarToolsStore store;
    QVERIFY(store.clipboardMonitoringEnabled());
    ClipboardItem fav;
    fav.text = QStringLiteral("즐겨찾기");
    fav.isFavorite = true;
    store.setClipboardItems({fav});

    // Switching off empties the history, favourites included, and is stored.
    store.setClipboardMonitoringEnabled(false);
    QVERIFY(store.clipboardItems().isEmpty());
    QCOMPARE(Settings::boolean(QStringLiteral("talvik.mac.clipboardEnabled"), true), false);
}

void TestBarTools::tray()
{
    TempHome home;
    ManualClock clock;
    const QString a = home.path() + QStringLiteral("/a.txt");
    const QString b = home.path() + QStringLiteral("/b 파일.pdf");
    writeFile(a, "12345");
    writeFile(b, "1234567890");
    const QString missing = home.path() + QStringLiteral("/gone.bin");
    BarToolsStore store;

    store.addTrayFiles({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    store.addTrayFiles({QUrl::fromLocalFile(missing), QUrl::fromLocalFile(b)});
    const auto items = store.trayFiles();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items[0].path, missing);
    QCOMPARE(items[0].sizeBytes, 0);
    QCOMPARE(items[1].name, QStringLiteral("b 파일.pdf"));
    QCOMPARE(items[1].sizeBytes, 10);
    QCOMPARE(items[2].path, a);
    QCOMPARE(items[2].sizeBytes, 5);

    // A folder's URL with a trailing slash is named after the folder.
    store.addTrayFiles({QUrl::fromLocalFile(home.path() + QStringLiteral("/회의 자료/"))});
    QCOMPARE(store.trayFiles().first().name, QStringLiteral("회의 자료"));

    store.clearTray();
    QVERIFY(store.trayFiles().isEmpty());
}

void TestBarTools::meetingLinks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("link"); // empty: none
    QTest::newRow("other site first") << "자료 https://example.com/doc 참가 https://meet.google.com/abc-defg-hij."
                                      << "https://meet.google.com/abc-defg-hij";
    QTest::newRow("upper-case subdomain") << "(https://US02WEB.ZOOM.US/j/123?pwd=x)" << "https://us02web.zoom.us/j/123?pwd=x";
    QTest::newRow("teams") << "https://teams.microsoft.com/l/meetup-join/19%3a" << "https://teams.microsoft.com/l/meetup-join/19%3a";
    QTest::newRow("slack huddle") << "www.app.slack.com/huddle/T1/C2" << "http://www.app.slack.com/huddle/T1/C2";
    QTest::newRow("look-alike host") << "https://evilzoom.us/j/1" << "";
    QTest::newRow("meeting host as a prefix") << "https://zoom.us.attacker.example/j/2" << "";
    QTest::newRow("meeting host in the path") << "https://attacker.example/zoom.us/j/3" << "";
    QTest::newRow("look-alike, then real") << "https://notslack.com/x https://zoom.us/j/4" << "https://zoom.us/j/4";
    QTest::newRow("no link") << "3층 회의실, zoom 없음" << "";
    QTest::newRow("http") << "http://zoom.us/j/5" << "http://zoom.us/j/5";
    QTest::newRow("file scheme") << "file://zoom.us/j/6" << "";
    QTest::newRow("ssh scheme") << "ssh://meet.google.com/abc" << "";
    QTest::newRow("file, then web") << "file://zoom.us/x 또는 https://zoom.us/j/7" << "https://zoom.us/j/7";
    QTest::newRow("bare host") << "참가: us02web.zoom.us/j/1, 비번 없음" << "http://us02web.zoom.us/j/1";
    QTest::newRow("bare host alone") << "meet.google.com/abc-defg-hij" << "http://meet.google.com/abc-defg-hij";
    QTest::newRow("e-mail address") << "문의 host@zoom.us" << "";
}

void TestBarTools::meetingLinks()
{
    QFETCH(QString, text);
    QFETCH(QString, link);
    const auto found = BarToolsStore::extractMeetingURL(text);
    if (link.isEmpty())
        QCOMPARE(found, std::nullopt);
    else
        QCOMPARE(found, std::optional<QUrl>(QUrl(link)));
}

QTEST_GUILESS_MAIN(TestBarTools)
#include "tst_bartools.moc"
