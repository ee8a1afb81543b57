#include "support/TestSupport.h"
#include "app/AppState.h"
#include "core/MeetingRecord.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/player/MediaFilePlayer.h"
#include "ui/player/SeekSlider.h"
#include "ui/player/SimpleAudioPlayer.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QSlider>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

// What a screen reader is told of changes: the object and the kind, for the
// kinds a reader speaks of a value or a text.
struct Told {
    QObject *object;
    QAccessible::Event type;
};
QList<Told> g_told;
// The notifications that appeared, by their text.
QStringList g_notified;

void recordTold(QAccessibleEvent *e)
{
    switch (e->type()) {
    case QAccessible::ValueChanged:
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
    case QAccessible::TextUpdated:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
        g_told.append({e->object(), e->type()});
        break;
    case QAccessible::ObjectShow:
        if (e->accessibleInterface() && e->accessibleInterface()->role() == QAccessible::Notification)
            g_notified.append(e->accessibleInterface()->text(QAccessible::Name));
        break;
    default:
        break;
    }
}

qsizetype toldOf(const QObject *o)
{
    return std::count_if(g_told.cbegin(), g_told.cend(), [o](const Told &t) { return t.object == o; });
}

qsizetype toldOf(const QObject *o, QAccessible::Event type)
{
    return std::count_if(g_told.cbegin(), g_told.cend(),
                         [o, type](const Told &t) { return t.object == o && t.type == type; });
}

// A platform player that opens only paths listed as readable.
struct FakeWorld {
    QSet<QString> readable;
    QStringList opened;
    double position = 0;
    bool playing = false;
    float rate = 0;
};

class FakePlayer : public PlatformAudioPlayer {
public:
    explicit FakePlayer(FakeWorld *w) : m_w(w) {}
    bool open(const QString &path) override
    {
        m_w->opened.append(path);
        m_w->position = 0;
        m_w->playing = false;
        return m_w->readable.contains(path);
    }
    void setRate(float r) override { m_w->rate = r; }
    void play() override { m_w->playing = true; }
    void pause() override { m_w->playing = false; }
    bool isPlaying() const override { return m_w->playing; }
    double position() const override { return m_w->position; }
    void setPosition(double s) override { m_w->position = s; }

private:
    FakeWorld *m_w;
};

SimpleAudioPlayer::Factory fakeFactory(FakeWorld *w)
{
    return [w] { return std::unique_ptr<PlatformAudioPlayer>(new FakePlayer(w)); };
}

bool makeTone(const QString &path, double seconds, const QStringList &extra = {})
{
    QStringList args{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-ar"),
                     QStringLiteral("16000"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                     QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k")};
    args += extra;
    args << path;
    return QProcess::execute(QStringLiteral("ffmpeg"), args) == 0;
}

} // namespace

class TestMeetingPlayer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The sound server of the session is found through the runtime folder
        // as it is now, before any fixture moves it.
        if (!qEnvironmentVariableIsSet("PULSE_SERVER") && qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
            qputenv("PULSE_SERVER", "unix:" + qgetenv("XDG_RUNTIME_DIR") + "/pulse/native");
        MediaFilePlayer::preferFfmpegBackend();
    }

    void rateCycle_data()
    {
        QTest::addColumn<float>("from");
        QTest::addColumn<float>("to");
        QTest::addColumn<QString>("label");
        QTest::newRow("1 -> 1.25") << 1.0f << 1.25f << "1.25x";
        QTest::newRow("1.25 -> 1.5") << 1.25f << 1.5f << "1.5x";
        QTest::newRow("1.5 -> 2") << 1.5f << 2.0f << "2x";
        QTest::newRow("2 wraps to 1") << 2.0f << 1.0f << "1x";
        QTest::newRow("unlisted gives 1") << 0.5f << 1.0f << "1x";
    }
    void rateCycle()
    {
        QFETCH(float, from);
        QFETCH(float, to);
        QFETCH(QString, label);
        QCOMPARE(SimpleAudioPlayer::nextRate(from), to);
        QCOMPARE(SimpleAudioPlayer::rateLabel(to), label);
    }

    void cycleRateReachesRunningPlayback()
    {
        ManualClock clock;
        FakeWorld w;
        w.readable.insert(QStringLiteral("/a.m4a"));
        SimpleAudioPlayer p(nullptr, fakeFactory(&w));
        p.toggle(QStringLiteral("/a.m4a"));
        QCOMPARE(w.rate, 1.0f);
        p.cycleRate();
        QCOMPARE(p.playbackRate(), 1.25f);
        QCOMPARE(w.rate, 1.25f);
    }

    void seekMovesAndStarts()
    {
        ManualClock clock;
        FakeWorld w;
        w.readable.insert(QStringLiteral("/a.m4a"));
        SimpleAudioPlayer p(nullptr, fakeFactory(&w));

        // A negative position plays from the start but shows as asked.
        p.seek(-3, QStringLiteral("/a.m4a"));
        QCOMPARE(w.position, 0.0);
        QCOMPARE(p.currentTime(), -3.0);
        QVERIFY(p.isPlaying());

        // While playing a seek only moves; the running clock keeps running.
        w.position = 5;
        clock.advance(150);
        QCOMPARE(p.currentTime(), 5.0);
        p.seek(42, QStringLiteral("/a.m4a"));
        QCOMPARE(w.position, 42.0);
        QCOMPARE(w.opened.size(), 1); // not reloaded
        QVERIFY(p.isPlaying());

        // The file ends: the next clock pass stops the display.
        w.playing = false;
        w.position = 60;
        clock.advance(150);
        QVERIFY(!p.isPlaying());
        QCOMPARE(p.currentTime(), 60.0);

        // Pressing play again continues from where the platform player stands.
        p.toggle(QStringLiteral("/a.m4a"));
        QVERIFY(p.isPlaying());
        QCOMPARE(w.opened.size(), 1);
    }

    void pauseCopiesFinalPosition()
    {
        ManualClock clock;
        FakeWorld w;
        w.readable.insert(QStringLiteral("/a.m4a"));
        SimpleAudioPlayer p(nullptr, fakeFactory(&w));
        p.toggle(QStringLiteral("/a.m4a"));
        w.position = 7.5;
        p.toggle(QStringLiteral("/a.m4a"));
        QVERIFY(!p.isPlaying());
        QVERIFY(!w.playing);
        QCOMPARE(p.currentTime(), 7.5);
        clock.advance(1000); // the cancelled clock does nothing more
        QCOMPARE(p.currentTime(), 7.5);
    }

    // A file that cannot be opened yet (a recording still being written) is
    // not remembered as loaded: once it can be opened, the same file plays.
    void failedOpenIsRetried()
    {
        ManualClock clock;
        FakeWorld w;
        SimpleAudioPlayer p(nullptr, fakeFactory(&w));
        p.toggle(QStringLiteral("/rec.m4a"));
        QVERIFY(!p.isPlaying());
        QVERIFY(!p.loadedPath());
        clock.advance(150);

        w.readable.insert(QStringLiteral("/rec.m4a"));
        p.toggle(QStringLiteral("/rec.m4a"));
        QVERIFY(p.isPlaying());
        QCOMPARE(p.loadedPath(), std::optional<QString>(QStringLiteral("/rec.m4a")));

        // A failed open of another file, then a readable one, plays that one.
        p.toggle(QStringLiteral("/rec.m4a"));
        p.toggle(QStringLiteral("/missing.m4a"));
        QVERIFY(!p.isPlaying());
        QVERIFY(!p.hasPlayer());
        p.seek(3, QStringLiteral("/missing.m4a"));
        QCOMPARE(p.currentTime(), 3.0); // only the display moves
        w.readable.insert(QStringLiteral("/b.m4a"));
        p.seek(4, QStringLiteral("/b.m4a"));
        QVERIFY(p.isPlaying());
        QCOMPARE(w.position, 4.0);
    }

    void spokenValue_data()
    {
        QTest::addColumn<double>("current");
        QTest::addColumn<double>("total");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("start") << 0.0 << 72.0 << "1분 12초 중 0초";
        QTest::newRow("within") << 20.7 << 72.0 << "1분 12초 중 20초";
        QTest::newRow("hours") << 3725.0 << 7322.0 << "2시간 2분 2초 중 1시간 2분 5초";
        QTest::newRow("length unknown") << 5.0 << 0.0 << "5초";
    }
    void spokenValue()
    {
        QFETCH(double, current);
        QFETCH(double, total);
        QFETCH(QString, spoken);
        QCOMPARE(SeekSlider::spokenValue(current, total), spoken);
    }

    // Playback moves the position slider and the running time without a
    // word to a screen reader, also while the focus rests on the slider; the
    // slider's value reads as the time in words. What the user sets is told
    // and seeks.
    void playbackIsNotToldTickByTick()
    {
        TempHome home;
        ManualClock clock;
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(recordTold);
        const auto restore = qScopeGuard([before] { QAccessible::installUpdateHandler(before); });
        AppState app;
        QVERIFY(QDir().mkpath(app.audioDir()));
        const QString path = app.audioDir() + QStringLiteral("/m1.m4a");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("audio");
        }
        FakeWorld w;
        w.readable.insert(path);
        SimpleAudioPlayer player(nullptr, fakeFactory(&w));
        MeetingRecord m;
        m.id = QStringLiteral("M1");
        m.title = QStringLiteral("주간 회의");
        m.duration = 72;
        m.audioFileName = QStringLiteral("m1.m4a");
        m.status = MeetingStatus::done;
        TranscriptPane pane(&app, &player);
        pane.resize(900, 500);
        pane.setMeeting(m);
        pane.show();
        QApplication::setActiveWindow(&pane);
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        auto *slider = pane.findChild<QSlider *>(QStringLiteral("positionSlider"));
        auto *elapsed = pane.findChild<QLabel *>(QStringLiteral("elapsedClock"));
        QVERIFY(slider && elapsed);
        slider->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), slider, kLoadedWaitMs);

        g_told.clear();
        g_notified.clear();
        player.toggle(path);
        QVERIFY(player.isPlaying());
        // 10 s of playback: a clock pass every 150 ms; the last one at 10.5 s.
        const auto play = [&](int ms, double endsAt) {
            for (int i = 1; i < ms / 150; ++i) {
                w.position += 0.15;
                clock.advance(150);
            }
            w.position = endsAt;
            clock.advance(150);
        };
        play(10050, 10.5);
        QCOMPARE(slider->value(), 10500);
        QCOMPARE(elapsed->text(), QStringLiteral("00:10"));
        QCOMPARE(toldOf(slider), 0);
        QCOMPARE(toldOf(elapsed), 0);

        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(slider);
        QCOMPARE(iface->role(), QAccessible::Slider);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("재생 위치"));
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("1분 12초 중 10초"));
        QVERIFY(iface->valueInterface());
        QCOMPARE(iface->valueInterface()->currentValue().toDouble(), 10.0);
        QCOMPARE(iface->valueInterface()->maximumValue().toDouble(), 72.0);
        QCOMPARE(QAccessible::queryAccessibleInterface(elapsed)->text(QAccessible::Name),
                 QStringLiteral("재생 시간 10초"));

        // The user moves it: told once, at once, in words (a value event
        // is read as its bare number), and playback goes there.
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(w.position, 11.5);
        QCOMPARE(toldOf(slider, QAccessible::ValueChanged), 0);
        QCOMPARE(g_notified, QStringList{QStringLiteral("1분 12초 중 11초")});
        QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("1분 12초 중 11초"));
        QCOMPARE(iface->text(QAccessible::Description), QStringLiteral("1분 12초 중 11초"));
        // An assistive tool sets it, in seconds: told, and sought.
        iface->valueInterface()->setCurrentValue(30.0);
        QCOMPARE(w.position, 30.0);
        QCOMPARE(toldOf(slider, QAccessible::ValueChanged), 0);
        QCOMPARE(g_notified, (QStringList{QStringLiteral("1분 12초 중 11초"), QStringLiteral("1분 12초 중 30초")}));

        g_told.clear();
        g_notified.clear();
        play(3000, 33.0);
        QCOMPARE(slider->value(), 33000);
        QCOMPARE(toldOf(slider), 0);
        QVERIFY(g_notified.isEmpty());
        QCOMPARE(toldOf(elapsed), 0);
    }

    // The real output: an AAC recording made with the ffmpeg tool plays into
    // the sound server, and its clock advances. A recording whose file is not
    // finished cannot be opened, and plays once it is.
    void playsRealRecording()
    {
        QTemporaryDir dir;
        const QString done = dir.filePath(QStringLiteral("meeting.m4a"));
        QVERIFY(makeTone(done, 3));
        QVERIFY(MediaFilePlayer::probe(done));

        // An unfinished recording: the first bytes only.
        const QString growing = dir.filePath(QStringLiteral("growing.m4a"));
        {
            QFile in(done);
            QVERIFY(in.open(QIODevice::ReadOnly));
            // A plain MP4 keeps its index at the end; cut before it.
            QFile out(growing);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(in.read(200));
        }
        QVERIFY(!MediaFilePlayer::probe(growing));
        QVERIFY(!MediaFilePlayer::probe(dir.filePath(QStringLiteral("nothing.m4a"))));
        QVERIFY(!MediaFilePlayer::probe(dir.path()));

        SimpleAudioPlayer p;
        p.toggle(growing);
        QVERIFY(!p.isPlaying());
        QVERIFY(!p.loadedPath());

        // The recording finishes in place.
        QVERIFY(QFile::remove(growing));
        QVERIFY(QFile::copy(done, growing));
        p.toggle(growing);
        QVERIFY(p.isPlaying());
        QCOMPARE(p.loadedPath(), std::optional<QString>(growing));
        QTRY_VERIFY_WITH_TIMEOUT(p.currentTime() > 0.3, kLoadedWaitMs);
        p.seek(2.5, growing);
        QTRY_VERIFY_WITH_TIMEOUT(p.currentTime() >= 2.5, kLoadedWaitMs);
        // It plays to the end and stops by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!p.isPlaying(), kLoadedWaitMs);
    }

    // A recording still being written, in fragments as the recorder writes
    // it: seeking while it plays reopens the grown file and goes on playing
    // from the sought position.
    void seekInGrowingRecordingKeepsPlaying()
    {
        QTemporaryDir dir;
        const QString full = dir.filePath(QStringLiteral("full.m4a"));
        QVERIFY(makeTone(full, 8, {QStringLiteral("-movflags"), QStringLiteral("frag_keyframe+empty_moov"),
                                   QStringLiteral("-frag_duration"), QStringLiteral("1000000")}));
        QFile in(full);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const QString growing = dir.filePath(QStringLiteral("growing.m4a"));
        {
            QFile out(growing);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes.left(bytes.size() / 2));
        }
        QVERIFY(MediaFilePlayer::probe(growing));

        SimpleAudioPlayer p;
        p.toggle(growing);
        QVERIFY(p.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(p.currentTime() > 0.3, kLoadedWaitMs);

        // More of the recording is written, with a later modification time.
        QTest::qWait(1100);
        {
            QFile out(growing);
            QVERIFY(out.open(QIODevice::Append));
            out.write(bytes.mid(bytes.size() / 2));
        }
        p.seek(5.0, growing);
        QVERIFY(p.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(p.currentTime() > 5.4, kLoadedWaitMs);
        QVERIFY(p.isPlaying());
    }
};

QTEST_MAIN(TestMeetingPlayer)
#include "tst_meeting_player.moc"
