// The stores when the disk refuses them or another program changes them:
// nothing the user did is lost, and the window says why.

#include "app/AppState.h"
#include "core/RecordJson.h"
#include "core/Settings.h"
#include "platform/KeychainStore.h"
#include "services/BarToolsStore.h"
#include "services/ModelHubStore.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/StoreSaveBanner.h"
#include "ui/shell/TalvikMacApp.h"
#include "FileFixtures.h"
#include "RecordFixtures.h"
#include "TestSupport.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <unistd.h>

namespace {

using RecordFixtures::meeting;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Writes into `path` until the file system has no byte left.
void fillUp(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(64 * 1024, 'f');
    while (f.write(block) == block.size()) { }
    for (int n = 4096; n > 0; n /= 2) {
        while (f.write(block.constData(), n) == n) { }
    }
}

// The data folder on a small tmpfs of its own, for the life of the object.
class SmallDisk {
public:
    explicit SmallDisk(const QString &folder)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        m_mounted = ::geteuid() == 0
            && run(QStringLiteral("mount"),
                { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                    QStringLiteral("size=2m,mode=0700"), QStringLiteral("tmpfs"), folder });
    }
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), { m_folder });
    }
    bool mounted() const { return m_mounted; }
    QString filler() const { return m_folder + QStringLiteral("/filler"); }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace

class TestStoreDisk : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { TalvikTheme::applyApplicationLook(*qApp); }
    void externalVersionIsKept_data();
    void externalVersionIsKept();
    void fullDiskKeepsChangesUntilSaved();
    void signalQuitDoesNotAsk_data();
    void signalQuitDoesNotAsk();
    void refusedSettingsAreSaid();
};

void TestStoreDisk::externalVersionIsKept_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<bool>("inPlace"); // rewritten in place, else replaced by a rename
    QTest::addColumn<QString>("notice");
    const QString meetings
        = QStringLiteral("다른 프로그램이 회의 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.");
    const QString people
        = QStringLiteral("다른 프로그램이 사람 목록 파일을 바꿔 두었습니다. 그 파일은 %1에 보관했습니다.");
    QTest::newRow("meetings replaced") << QStringLiteral("meetings") << false << meetings;
    QTest::newRow("meetings rewritten") << QStringLiteral("meetings") << true << meetings;
    QTest::newRow("people replaced") << QStringLiteral("people") << false << people;
}

// Another program's version of a store is kept beside it before the app's
// next save replaces it, and said once.
void TestStoreDisk::externalVersionIsKept()
{
    QFETCH(QString, stem);
    QFETCH(bool, inPlace);
    QFETCH(QString, notice);
    TempHome home;
    ManualClock clock(Date::fromUnixSeconds(1800000300.5));
    const QString file = home.appSupportDir() + QLatin1Char('/') + stem + QStringLiteral(".json");
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"),
        *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("앱의 회의")) }));
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    AppState state;
    QCOMPARE(state.meetings().size(), 1);

    const QByteArray theirs = stem == QLatin1String("meetings") ? *RecordJson::encodeList(QList<MeetingRecord>{
                                  meeting(QStringLiteral("b"), QStringLiteral("다른 프로그램의 회의")),
                                  meeting(QStringLiteral("c"), QStringLiteral("또 하나")) })
                                                                : QByteArray("[]\n");
    if (inPlace) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(theirs), theirs.size());
    } else {
        writeFile(file + QStringLiteral(".new"), theirs);
        QVERIFY(
            ::rename(QFile::encodeName(file + QStringLiteral(".new")).constData(), QFile::encodeName(file).constData())
            == 0);
    }

    state.addPerson(QStringLiteral("새 사람"), QString());
    state.flushStore();
    const QString kept = home.appSupportDir() + QLatin1Char('/') + stem + QStringLiteral(".external.1800000300.json");
    QCOMPARE(readFile(kept), theirs);
    QCOMPARE(fileMode(kept), 0600);
    QTRY_COMPARE(state.toastMessage().value_or(QString()), notice.arg(QDir::toNativeSeparators(kept)));
    // The app's own version is what the store holds now.
    QCOMPARE(RecordJson::decodeList<MeetingRecord>(readFile(state.meetingsFile()))->value(0).title,
        QStringLiteral("앱의 회의"));
    QCOMPARE(
        RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name, QStringLiteral("새 사람"));

    // The app's own writes are not another program's: no second copy.
    clock.advance(5000);
    state.addPerson(QStringLiteral("또 한 사람"), QString());
    state.flushStore();
    const QStringList copies = QDir(home.appSupportDir()).entryList({ QStringLiteral("*.external.*") });
    QCOMPARE(copies, QStringList{ QFileInfo(kept).fileName() });
}

// On a full disk: an edit keeps the old file, the window says why until the
// save succeeds, freeing space saves every edit with no further step, and a
// quit with a failed save asks rather than dropping it.
void TestStoreDisk::fullDiskKeepsChangesUntilSaved()
{
    TempHome home;
    SmallDisk disk(home.appSupportDir());
    if (!disk.mounted())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    ManualClock clock(Date::fromUnixSeconds(1800000400));
    const QByteArray oldMeetings
        = *RecordJson::encodeList(QList<MeetingRecord>{ meeting(QStringLiteral("a"), QStringLiteral("기존 회의")) });
    writeFile(home.appSupportDir() + QStringLiteral("/meetings.json"), oldMeetings);
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        MainWindow *w = app.openMainWindow();
        w->resize(960, 640);
        StoreSaveBanner *banner = w->shell()->saveBanner();
        QVERIFY(!banner->isVisible());

        fillUp(disk.filler());
        state.loadDemoMeeting();
        state.addPerson(QStringLiteral("새 사람"), QString());
        QTRY_VERIFY(!state.storeSaveProblem().isEmpty());
        state.flushStore();
        QCOMPARE(readFile(state.meetingsFile()), oldMeetings);
        QCOMPARE(readFile(state.peopleFile()), QByteArray("[]"));
        // One notice for every store (the sample meeting also brings
        // memories), with the cause and what to do.
        const QString problem = state.storeSaveProblem();
        QVERIFY2(problem.startsWith(QStringLiteral("회의 목록, 사람 목록, 메모리를 저장하지 못했습니다: ")),
            qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("디스크 공간이 부족합니다. 공간을 비우면 자동으로 다시 저장합니다.")),
            qPrintable(problem));
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(banner->text(), problem);
        QCOMPARE(banner->accessibleName(), problem);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(banner);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::AlertMessage);
        // A later toast does not take its place.
        state.showToast(QStringLiteral("다른 알림"));
        QCOMPARE(banner->text(), problem);

        // Space comes back: the retry saves both edits by itself.
        QVERIFY(QFile::remove(disk.filler()));
        clock.advance(AppState::kSaveRetryMs);
        QTRY_VERIFY(state.storeSaveProblem().isEmpty());
        state.flushStore();
        QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name,
            QStringLiteral("새 사람"));
        QCOMPARE(RecordJson::decodeList<MeetingRecord>(readFile(state.meetingsFile()))->size(), 2);
        QTRY_VERIFY(!banner->isVisible());

        // A quit while a save fails asks; "다시 시도" once there is room saves and quits.
        fillUp(disk.filler());
        state.addPerson(QStringLiteral("마지막 사람"), QString());
        QTRY_VERIFY(!state.storeSaveProblem().isEmpty());
        app.quit();
        QTRY_VERIFY(app.unsavedChangesQuestion() && app.unsavedChangesQuestion()->isVisible());
        QMessageBox *question = app.unsavedChangesQuestion();
        QVERIFY(question->text().startsWith(QStringLiteral("저장하지 못한 변경 내용이 있습니다")));
        QCOMPARE(question->windowModality(), Qt::WindowModal);
        auto *retry = question->findChild<QPushButton *>(QStringLiteral("retrySave"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("다시 시도"));
        QCOMPARE(question->findChild<QPushButton *>(QStringLiteral("quitWithoutSaving"))->text(),
            QStringLiteral("저장하지 않고 종료"));
        // Still no room: asked again, nothing lost.
        retry->click();
        QTRY_VERIFY(app.unsavedChangesQuestion() && app.unsavedChangesQuestion() != question);
        QVERIFY(QFile::remove(disk.filler()));
        QTimer::singleShot(0, app.unsavedChangesQuestion()->findChild<QPushButton *>(QStringLiteral("retrySave")),
            &QPushButton::click);
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(RecordJson::decodeList<PersonContact>(readFile(state.peopleFile()))->value(0).name,
            QStringLiteral("마지막 사람"));
    }
}

void TestStoreDisk::signalQuitDoesNotAsk_data()
{
    QTest::addColumn<bool>("askedFirst"); // the user's quit has asked already
    QTest::newRow("signal") << false;
    QTest::newRow("signal while asking") << true;
}

// A quit by a signal never asks: it tries once more, then ends.
void TestStoreDisk::signalQuitDoesNotAsk()
{
    QFETCH(bool, askedFirst);
    TempHome home;
    SmallDisk disk(home.appSupportDir());
    if (!disk.mounted())
        QSKIP("needs root to mount a small tmpfs as the data folder");
    writeFile(home.appSupportDir() + QStringLiteral("/people.json"), "[]");
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        app.openMainWindow();
        fillUp(disk.filler());
        state.addPerson(QStringLiteral("새 사람"), QString());
        QTRY_VERIFY(!state.storeSaveProblem().isEmpty());
        if (askedFirst) {
            app.quit();
            QTRY_VERIFY(app.unsavedChangesQuestion());
        }
        QTimer::singleShot(0, &app, &TalvikMacApp::quitFromSignal);
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
        QTRY_VERIFY(!app.unsavedChangesQuestion());
        QCOMPARE(readFile(state.peopleFile()), QByteArray("[]"));
    }
}

// A settings change on a full disk stays in the app and is said once, in the
// save notice, never toasted at each change (the window's geometry is saved
// at every move); an external API's settings say "설정이 저장되었습니다" only
// once the file has them, else the cause. Once there is room the retry writes
// every change by itself, and a quit while a change is unwritten asks.
void TestStoreDisk::refusedSettingsAreSaid()
{
    TempHome home;
    SmallDisk disk(QFileInfo(Settings::filePath()).path());
    if (!disk.mounted())
        QSKIP("needs root to mount a small tmpfs as the settings folder");
    ManualClock clock(Date::fromUnixSeconds(1800000500));
    const QString railKey = QStringLiteral("talvik.mac.edgeRailPosition");
    const QString pinnedKey = QStringLiteral("talvik.mac.barPinned");
    const QString configsKey = QString::fromLatin1(ModelHubStore::kExternalConfigsKey);
    Settings::setValue(railKey, QStringLiteral("left"));
    Settings::flush();
    const auto stored = [](const QString &key) {
        Settings::flush();
        return QSettings(Settings::filePath(), QSettings::IniFormat).value(key);
    };
    // The keyring is shared by the tests of a run: the key goes again.
    QWidget parent;
    const auto eraseKey = qScopeGuard([&parent] {
        std::optional<bool> erased;
        KeychainStore::erase(QStringLiteral("byok.openai"), &parent, [&erased](bool ok) { erased = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(erased.has_value(), 20000);
    });
    {
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{ false, false });
        MainWindow *w = app.openMainWindow();
        w->resize(960, 640);
        StoreSaveBanner *banner = w->shell()->saveBanner();
        Settings::flush(); // what the start-up wrote
        const QByteArray before = readFile(Settings::filePath());
        fillUp(disk.filler());

        QSignalSpy toasts(&state, &AppState::toastMessageChanged);
        const bool pinned = !state.barTools()->barPinned();
        state.barTools()->setBarPinned(pinned);
        QCOMPARE(Settings::boolean(pinnedKey, !pinned), pinned);
        QTRY_VERIFY(!state.storeSaveProblem().isEmpty());
        const QString problem = state.storeSaveProblem();
        QCOMPARE(problem,
            QStringLiteral("설정을 저장하지 못했습니다: %1. 디스크 공간이 부족합니다. 공간을 비우면 자동으로 다시 "
                           "저장합니다. 변경 내용은 앱에 남아 있습니다.")
                .arg(QDir::toNativeSeparators(Settings::filePath())));
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(banner->text(), problem);
        for (int i = 0; i < 3; ++i) {
            w->move(w->x() + 10, w->y());
            w->saveGeometryNow();
            Settings::flush();
        }
        QTest::qWait(50); // the outcomes of those writes have arrived
        QCOMPARE(toasts.count(), 0);
        QCOMPARE(state.storeSaveProblem(), problem);
        QCOMPARE(readFile(Settings::filePath()), before);
        QCOMPARE(Settings::boolean(pinnedKey, !pinned), pinned);

        const auto entry = ModelHubStore::catalogEntry(QStringLiteral("byok-openai"));
        QVERIFY(entry);
        const auto saveThroughSheet = [&](const QString &key) {
            auto *sheet = new ExternalAPIConfigSheet(&state, *entry, &parent);
            sheet->show();
            [&] { QTRY_VERIFY_WITH_TIMEOUT(sheet->keyLoaded(), 20000); }();
            sheet->apiKeyField()->setText(key);
            state.showToast(QString());
            QTest::keyClick(sheet->apiKeyField(), Qt::Key_Return);
            return sheet;
        };
        ExternalAPIConfigSheet *refused = saveThroughSheet(QStringLiteral("sk-full-disk-1"));
        QTRY_VERIFY_WITH_TIMEOUT(refused->noteLabel()->isVisible(), 20000);
        QCOMPARE(refused->noteLabel()->text(),
            QStringLiteral("설정을 저장하지 못했습니다: 디스크 공간이 부족합니다. 공간을 비운 뒤 다시 시도해 주세요."));
        QVERIFY(refused->isVisible());
        QVERIFY(!state.toastMessage().value_or(QString()).endsWith(QStringLiteral("저장되었습니다.")));
        QCOMPARE(readFile(Settings::filePath()), before);
        QVERIFY(Settings::contains(configsKey)); // kept in the app meanwhile
        refused->reject();

        // Room again: the retry writes every change by itself.
        QVERIFY(QFile::remove(disk.filler()));
        clock.advance(AppState::kSaveRetryMs);
        QTRY_VERIFY(state.storeSaveProblem().isEmpty());
        QTRY_VERIFY(!banner->isVisible());
        QCOMPARE(stored(pinnedKey).toString(), pinned ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY(stored(configsKey).isValid());
        QCOMPARE(stored(railKey).toString(), QStringLiteral("left"));

        // With room the sheet says it is saved, and by then the file has it.
        ExternalAPIConfigSheet *kept = saveThroughSheet(QStringLiteral("sk-full-disk-2"));
        const QString saved = entry->name + QStringLiteral(" 설정이 저장되었습니다.");
        QTRY_COMPARE_WITH_TIMEOUT(state.toastMessage().value_or(QString()), saved, 20000);
        QCOMPARE(QSettings(Settings::filePath(), QSettings::IniFormat).value(configsKey).toByteArray(),
            Settings::value(configsKey).toByteArray());
        QVERIFY(!kept->isVisible());

        // A quit while a change is unwritten asks; "다시 시도" once there is
        // room writes it and quits.
        fillUp(disk.filler());
        state.setEdgeRailPosition(EdgeRailPosition::hidden);
        QTRY_VERIFY(!state.storeSaveProblem().isEmpty());
        app.quit();
        QTRY_VERIFY(app.unsavedChangesQuestion() && app.unsavedChangesQuestion()->isVisible());
        QCOMPARE(app.unsavedChangesQuestion()->informativeText(), state.storeSaveProblem());
        QVERIFY(QFile::remove(disk.filler()));
        QTimer::singleShot(0, app.unsavedChangesQuestion()->findChild<QPushButton *>(QStringLiteral("retrySave")),
            &QPushButton::click);
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(3); });
        QCOMPARE(QApplication::exec(), 0);
    }
    QCOMPARE(stored(railKey).toString(), QStringLiteral("hidden"));
}

QTEST_MAIN(TestStoreDisk)
#include "tst_store_disk.moc"
