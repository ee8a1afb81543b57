#include "AudioCheck.h"
#include "support/MicrophoneFeed.h"
#include "support/ScratchMount.h"
#include "support/TestSupport.h"

#include "core/Settings.h"
#include "platform/audio/PulseIntrospection.h"
#include "services/AudioCaptureEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char *const kChildEnv = "TALVIK_RECORDING_CHILD";

struct AutoStop {
    bool called = false;
    QString path;
    double duration = 0;
    std::optional<QString> message;
};

void watchAutoStop(AudioCaptureEngine &engine, AutoStop &out)
{
    engine.onAutoStop = [&out](const QString &path, double duration, const std::optional<QString> &message) {
        out.called = true;
        out.path = path;
        out.duration = duration;
        out.message = message;
    };
}

bool startAndWait(AudioCaptureEngine &engine, const QString &path, std::optional<AudioCaptureError> *error = nullptr)
{
    bool done = false;
    std::optional<AudioCaptureError> err;
    if (!engine.start(path, [&](std::optional<AudioCaptureError> e) {
            done = true;
            err = e;
        }))
        return false;
    if (!QTest::qWaitFor([&] { return done; }, kLoadedWaitMs))
        return false;
    if (error)
        *error = err;
    return !err;
}

AudioCaptureEngine::StopResult stopAndWait(AudioCaptureEngine &engine)
{
    AudioCaptureEngine::StopResult r;
    bool done = false;
    engine.stop([&](std::optional<QString> path, double duration) {
        r.path = path;
        r.duration = duration;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, kLoadedWaitMs))
        qWarning("the stop never reported");
    return r;
}

QByteArray pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(kLoadedWaitMs);
    return p.readAllStandardOutput().trimmed();
}

// A microphone of the test's own, made the default input while it lives:
// the source module loaded with `args`, named `name`. Then "mic" is the
// default again and the module goes.
class OwnMicrophone {
public:
    OwnMicrophone(const QString &name, const QStringList &args)
        : m_module(pactl(QStringList{QStringLiteral("load-module")} + args))
    {
        if (!m_module.isEmpty())
            pactl({QStringLiteral("set-default-source"), name});
    }
    ~OwnMicrophone()
    {
        pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
        unload();
    }
    OwnMicrophone(const OwnMicrophone &) = delete;
    OwnMicrophone &operator=(const OwnMicrophone &) = delete;
    bool loaded() const { return !m_module.isEmpty(); }
    void unload() // the device goes away
    {
        if (!m_module.isEmpty())
            pactl({QStringLiteral("unload-module"), QString::fromUtf8(std::exchange(m_module, {}))});
    }

private:
    QByteArray m_module;
};

// A microphone that keeps time like a real one: a pipe source of the sound
// server fed from a thread in real time, first `waitMs` of nothing (a
// device waking up late), then a 440 Hz tone until another one is asked for.
// Sample n is said at start + waitMs + n/16000 s.
class PacedPipeFeed {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 16000;

    PacedPipeFeed(const QString &fifo, int waitMs) : m_fifo(QFile::encodeName(fifo)), m_waitMs(waitMs) {}
    ~PacedPipeFeed() { finish(); }

    void start()
    {
        m_firstSample = Clock::now() + std::chrono::milliseconds(m_waitMs);
        m_thread = std::thread([this] { run(); });
    }
    // From this moment on the tone is `hz`; returns the index of its first sample.
    qint64 switchToneNow(double hz = 1000)
    {
        const qint64 at = samplesDueAt(Clock::now());
        std::lock_guard<std::mutex> lock(m_toneLock);
        m_tones.emplace_back(at, hz);
        return at;
    }
    // The index of the sample said at this moment.
    qint64 sampleNow() const { return samplesDueAt(Clock::now()); }
    // Hands nothing over for `ms`, then all that was said meanwhile at once
    // (a device that delivers in large blocks).
    void stallFor(int ms) { m_stalledUntil.store(Clock::now() + std::chrono::milliseconds(ms)); }
    Clock::time_point firstSample() const { return m_firstSample; }
    void finish()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool failed() const { return m_failed.load(); }

private:
    qint64 samplesDueAt(Clock::time_point t) const
    {
        if (t <= m_firstSample)
            return 0;
        return std::chrono::duration_cast<std::chrono::microseconds>(t - m_firstSample).count() * kRate / 1000000;
    }
    void run()
    {
        const int fd = ::open(m_fifo.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            m_failed.store(true);
            return;
        }
        std::this_thread::sleep_until(m_firstSample);
        qint64 written = 0;
        std::vector<qint16> chunk;
        while (!m_stop.load()) {
            if (Clock::now() < m_stalledUntil.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const qint64 due = samplesDueAt(Clock::now());
            std::vector<std::pair<qint64, double>> tones;
            {
                std::lock_guard<std::mutex> lock(m_toneLock);
                tones = m_tones;
            }
            chunk.clear();
            for (; written < due; ++written) {
                double hz = 440;
                for (const auto &[from, toneHz] : tones) {
                    if (written >= from)
                        hz = toneHz;
                }
                chunk.push_back(qint16(8000 * std::sin(2 * M_PI * hz * double(written) / kRate)));
            }
            const char *p = reinterpret_cast<const char *>(chunk.data());
            size_t left = chunk.size() * sizeof(qint16);
            while (left > 0) {
                const ssize_t n = ::write(fd, p, left);
                if (n <= 0) {
                    m_failed.store(true);
                    ::close(fd);
                    return;
                }
                p += n;
                left -= size_t(n);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(fd);
    }

    QByteArray m_fifo;
    int m_waitMs = 0;
    Clock::time_point m_firstSample;
    std::mutex m_toneLock;
    std::vector<std::pair<qint64, double>> m_tones; // (first sample, frequency), in order
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::time_point> m_stalledUntil{Clock::time_point{}};
    std::atomic<bool> m_failed{false};
    std::thread m_thread;
};

// Records into the file named by the environment and reports the elapsed
// time on stdout until it is killed.
int recordingChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    AudioCaptureEngine engine;
    const QString path = QString::fromLocal8Bit(qgetenv(kChildEnv));
    engine.start(path, [&](std::optional<AudioCaptureError> e) {
        if (e) {
            fprintf(stdout, "failed %s\n", qPrintable(e->message));
            fflush(stdout);
            app.exit(2);
        }
    });
    QObject::connect(&engine, &AudioCaptureEngine::elapsedChanged, [&] {
        fprintf(stdout, "elapsed %.2f\n", engine.elapsed());
        fflush(stdout);
    });
    return app.exec();
}

} // namespace

class TestCaptureEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void recordsMicrophoneAndSystemAudioIntoOneFile();
    void secondStartIsRefused();
    void systemAudioSwitchedOffMidRecording();
    void microphoneOnlyWithoutMonitor();
    void pauseHoldsTheClock();
    void stopsAtFourHours();
    void stopsAfterFailedWrites_data();
    void stopsAfterFailedWrites();
    void lostMicrophoneEndsTheRecording();
    void failedStartLeavesNothing();
    void killedRecordingKeepsItsAudio();
    void quittingFinishesTheFile();
    void stopKeepsAllHeardUpToIt_data();
    void stopKeepsAllHeardUpToIt();
    void lateSourceEndsAtThePress_data();
    void lateSourceEndsAtThePress();
    void stopEndsAtThePressOnAnySource_data();
    void stopEndsAtThePressOnAnySource();
    void pauseAndResumeCutAtThePresses_data();
    void pauseAndResumeCutAtThePresses();

private:
    QTemporaryDir m_dir;
    QString m_micTone;    // 440 Hz
    QString m_systemTone; // 1200 Hz
    QString m_speech;
    QString m_longTone; // 440 Hz, 12 s
};

void TestCaptureEngine::initTestCase()
{
    QVERIFY2(PulseServerSnapshot::take().connected, "no sound server: start it as scripts/test.sh does");
    m_micTone = m_dir.filePath(QStringLiteral("mic.wav"));
    m_systemTone = m_dir.filePath(QStringLiteral("system.wav"));
    m_speech = m_dir.filePath(QStringLiteral("speech.wav"));
    QVERIFY(AudioCheck::makeTone(m_micTone, 3, 440));
    QVERIFY(AudioCheck::makeTone(m_systemTone, 3, 1200));
    m_longTone = m_dir.filePath(QStringLiteral("long.wav"));
    QVERIFY(AudioCheck::makeTone(m_longTone, 12, 440));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("ko"), QStringLiteral("-w"), m_speech,
                  QStringLiteral("안녕하세요. 오늘 회의를 시작하겠습니다. 첫 번째 안건은 다음 분기 일정입니다. "
                                 "두 번째 안건은 예산입니다. 모두 의견을 말씀해 주세요.")});
    QVERIFY(espeak.waitForFinished(kLoadedWaitMs) && espeak.exitCode() == 0);
}

void TestCaptureEngine::recordsMicrophoneAndSystemAudioIntoOneFile()
{
    TempHome home;
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(true);
    const QString path = m_dir.filePath(QStringLiteral("both.m4a"));
    QSignalSpy recording(&engine, &AudioCaptureEngine::isRecordingChanged);
    QVERIFY(startAndWait(engine, path));
    QVERIFY(engine.isRecording());
    QVERIFY(!engine.isStarting());
    QVERIFY(engine.systemAudioActive());
    QVERIFY(!engine.captureError());

    QProcess *mic = AudioCheck::play(m_micTone, QStringLiteral("micfeed"), this);
    QProcess *sys = AudioCheck::play(m_systemTone, QStringLiteral("sys"), this);
    QTRY_VERIFY_WITH_TIMEOUT(engine.micLevel() > 0.5f && engine.systemLevel() > 0.5f, kLoadedWaitMs);
    QVERIFY(mic->waitForFinished(kLoadedWaitMs) && mic->exitCode() == 0);
    QVERIFY(sys->waitForFinished(kLoadedWaitMs) && sys->exitCode() == 0);

    const auto r = stopAndWait(engine);
    QCOMPARE(r.path, std::optional<QString>(path));
    // The 3 s tones are in, less what the sound server had not yet handed
    // over at the stop (one 128 ms block, more on a busy machine).
    QVERIFY2(r.duration >= 2.5, qPrintable(QString::number(r.duration)));
    QVERIFY(!engine.isRecording());
    QCOMPARE(engine.micLevel(), 0.0f);
    QCOMPARE(recording.count(), 2);

    const auto probe = AudioCheck::probe(path);
    QCOMPARE(probe.codec, QStringLiteral("aac"));
    QCOMPARE(probe.sampleRate, 16000);
    QCOMPARE(probe.channels, 1);
    const auto samples = AudioCheck::decode(path);
    const double seconds = double(samples.size()) / 16000;
    QVERIFY2(std::abs(seconds - r.duration) < 0.15, qPrintable(QStringLiteral("%1 vs %2").arg(seconds).arg(r.duration)));
    QVERIFY(AudioCheck::rms(samples) > 0.05);
    // Both sources are in the one file.
    QVERIFY2(AudioCheck::toneAmplitude(samples, 440) > 0.1, "microphone missing");
    QVERIFY2(AudioCheck::toneAmplitude(samples, 1200) > 0.1, "system audio missing");

    // A second stop has no file and reports the last elapsed time.
    const double last = engine.elapsed();
    const auto again = stopAndWait(engine);
    QVERIFY(!again.path);
    QCOMPARE(again.duration, last);
}

void TestCaptureEngine::secondStartIsRefused()
{
    TempHome home;
    AudioCaptureEngine engine;
    const QString path = m_dir.filePath(QStringLiteral("first.m4a"));
    const QString other = m_dir.filePath(QStringLiteral("second.m4a"));
    bool firstDone = false;
    QVERIFY(engine.start(path, [&](std::optional<AudioCaptureError>) { firstDone = true; }));
    QVERIFY(engine.isStarting());
    bool called = false;
    QVERIFY(!engine.start(other, [&](std::optional<AudioCaptureError>) { called = true; })); // while starting
    QTRY_VERIFY_WITH_TIMEOUT(firstDone, kLoadedWaitMs);
    QVERIFY(!engine.start(other, [&](std::optional<AudioCaptureError>) { called = true; })); // while recording
    QTest::qWait(50);
    QVERIFY(!called);
    QVERIFY(!QFile::exists(other));
    QCOMPARE(stopAndWait(engine).path, std::optional<QString>(path));
}

void TestCaptureEngine::systemAudioSwitchedOffMidRecording()
{
    TempHome home;
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(true);
    QVERIFY(startAndWait(engine, m_dir.filePath(QStringLiteral("switch.m4a"))));
    QVERIFY(engine.systemAudioActive());
    QSignalSpy changed(&engine, &AudioCaptureEngine::captureSystemAudioChanged);
    engine.setCaptureSystemAudio(false);
    QVERIFY(!engine.systemAudioActive());
    QVERIFY(engine.isRecording());
    QCOMPARE(Settings::value(AudioCaptureEngine::kCaptureSystemAudioKey).toBool(), false);
    engine.setCaptureSystemAudio(false); // the same value: stored, nobody told
    QCOMPARE(changed.count(), 1);
    engine.setCaptureSystemAudio(true); // only the next recording starts it again
    QVERIFY(!engine.systemAudioActive());
    QVERIFY(stopAndWait(engine).path);

    AudioCaptureEngine reloaded;
    QVERIFY(reloaded.captureSystemAudio());
}

void TestCaptureEngine::microphoneOnlyWithoutMonitor()
{
    // A server with a microphone and no output at all: the monitor cannot be
    // recorded, the microphone still is.
    const QString fifo = m_dir.filePath(QStringLiteral("mic.fifo"));
    const QByteArray pipeModule =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"), QStringLiteral("source_name=pipemic"),
               QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=16000"),
               QStringLiteral("channels=1")});
    QVERIFY(!pipeModule.isEmpty());
    pactl({QStringLiteral("set-default-source"), QStringLiteral("pipemic")});
    pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")});
    pactl({QStringLiteral("unload-module"), QStringLiteral("module-null-sink")});
    auto restore = qScopeGuard([&] {
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=sys")});
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=micfeed")});
        pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("source_name=mic"),
               QStringLiteral("master=micfeed.monitor")});
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("sys")});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
        pactl({QStringLiteral("unload-module"), QString::fromUtf8(pipeModule)});
    });
    QVERIFY(pactl({QStringLiteral("list"), QStringLiteral("sinks"), QStringLiteral("short")}).isEmpty());

    TempHome home;
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(true);
    const QString path = m_dir.filePath(QStringLiteral("miconly.m4a"));
    QVERIFY(startAndWait(engine, path));
    QVERIFY(engine.isRecording());
    QVERIFY(!engine.systemAudioActive());
    QCOMPARE(engine.captureError(), std::optional<QString>(AudioCaptureEngine::kMicOnlyText));

    QProcess feed;
    feed.setStandardOutputFile(fifo);
    feed.start(QStringLiteral("sox"), {m_micTone, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                       QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                                       QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                       QStringLiteral("signed"), QStringLiteral("-")});
    QVERIFY(feed.waitForFinished(kLoadedWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(engine.elapsed() >= 2.5, kLoadedWaitMs);
    const auto r = stopAndWait(engine);
    QVERIFY(r.path);
    const auto samples = AudioCheck::decode(path);
    QVERIFY2(AudioCheck::toneAmplitude(samples, 440) > 0.1, "microphone missing");
}

void TestCaptureEngine::pauseHoldsTheClock()
{
    TempHome home;
    ManualClock clock;
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(false);
    QVERIFY(startAndWait(engine, m_dir.filePath(QStringLiteral("pause.m4a"))));
    QProcess *mic = AudioCheck::play(m_micTone, QStringLiteral("micfeed"), this);
    QTRY_VERIFY_WITH_TIMEOUT((clock.advance(100), engine.micLevel() > 0.5f), kLoadedWaitMs);

    clock.advance(35000 - int(clock.monotonicMs()));
    QVERIFY2(std::abs(engine.elapsed() - 35) < 0.2, qPrintable(QString::number(engine.elapsed())));
    engine.togglePause();
    QVERIFY(engine.isPaused());
    clock.advance(30000);
    QVERIFY2(std::abs(engine.elapsed() - 35) < 0.2, qPrintable(QString::number(engine.elapsed())));
    QCOMPARE(engine.micLevel(), 0.0f);
    QCOMPARE(engine.systemLevel(), 0.0f);
    engine.togglePause();
    QVERIFY(!engine.isPaused());
    clock.advance(30000);
    // 95 seconds on the clock, 30 of them paused.
    QVERIFY2(std::abs(engine.elapsed() - 65) < 0.2, qPrintable(QString::number(engine.elapsed())));
    mic->waitForFinished(kLoadedWaitMs);
    stopAndWait(engine);
    QVERIFY(!engine.isPaused());
}

void TestCaptureEngine::stopsAtFourHours()
{
    TempHome home;
    ManualClock clock;
    AudioCaptureEngine engine;
    AutoStop stopped;
    watchAutoStop(engine, stopped);
    const QString path = m_dir.filePath(QStringLiteral("limit.m4a"));
    QVERIFY(startAndWait(engine, path));
    // Some real sound in the file: its first fragment (about a second),
    // however late the microphone wakes up.
    const qint64 headerOnly = QFileInfo(path).size();
    QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(path).size() > headerOnly; }, kLoadedWaitMs),
             "no sound reached the file");
    clock.advance(14399 * 1000);
    QVERIFY(engine.isRecording());
    QVERIFY(!stopped.called);
    clock.advance(1000);
    QVERIFY(!engine.isRecording());
    // The file is finished off the main thread, then handed back.
    QTRY_VERIFY_WITH_TIMEOUT(stopped.called, kLoadedWaitMs);
    QCOMPARE(stopped.path, path);
    QVERIFY(!stopped.message);
    QVERIFY(!engine.captureError());
    QVERIFY2(stopped.duration > 0 && stopped.duration < 10, qPrintable(QString::number(stopped.duration)));
    QCOMPARE(AudioCheck::probe(path).codec, QStringLiteral("aac"));
}

void TestCaptureEngine::stopsAfterFailedWrites_data()
{
    QTest::addColumn<bool>("fullDisk"); // else the file size limit of the process
    QTest::addColumn<QString>("message");
    QTest::newRow("full disk") << true << AudioCaptureEngine::kWriteFailureText;
    QTest::newRow("file size limit") << false
                                     << QStringLiteral("녹음 파일을 쓸 수 없습니다: 파일 크기 제한을 넘었습니다. "
                                                       "녹음을 중단하고 지금까지의 내용을 저장했습니다.");
}

void TestCaptureEngine::stopsAfterFailedWrites()
{
    QFETCH(bool, fullDisk);
    QFETCH(QString, message);
    TempHome home;
    // A disk of its own that the recording fills.
    const QString dir = m_dir.filePath(fullDisk ? QStringLiteral("small-disk") : QStringLiteral("limit"));
    QVERIFY(QDir().mkpath(dir));
    std::unique_ptr<ScratchMount> disk;
    if (fullDisk) {
        QString why;
        disk = ScratchMount::tmpfs(dir, 256 * 1024, &why);
        if (!disk)
            QSKIP(qPrintable(why));
    }
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(false);
    AutoStop stopped;
    watchAutoStop(engine, stopped);
    const QString path = dir + QStringLiteral("/full.m4a");
    QVERIFY(startAndWait(engine, path));
    QProcess *tone = AudioCheck::play(m_micTone, QStringLiteral("micfeed"), this);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto restore = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &saved); });
    // Let the first fragments reach the file, then let it grow no more:
    // every later write fails.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > 2000, kLoadedWaitMs);
    if (fullDisk) {
        QFile filler(dir + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'x');
        while (filler.write(page) > 0) {
        }
    } else {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = rlim_t(QFileInfo(path).size() + 1000);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    }

    QTRY_VERIFY_WITH_TIMEOUT(stopped.called, kLoadedWaitMs);
    restore.dismiss();
    setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(!engine.isRecording());
    QCOMPARE(stopped.path, path);
    // A full disk is named only for a full disk; other errors by their cause.
    QCOMPARE(stopped.message, std::optional<QString>(message));
    QCOMPARE(engine.captureError(), std::optional<QString>(message));
    // What reached the file before the failures is kept, and the length
    // reported is what decodes: the cut-off last fragment does not count.
    const auto samples = AudioCheck::decode(path);
    QVERIFY(!samples.empty());
    const double decoded = double(samples.size()) / 16000.0;
    QVERIFY2(stopped.duration > 0 && std::abs(stopped.duration - decoded) < 0.25,
             qPrintable(QStringLiteral("reported %1 s, decodes %2 s").arg(stopped.duration).arg(decoded)));
    // The file ends on a whole fragment: it decodes to its end without an error.
    const QString errors = AudioCheck::decodeErrors(path);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    tone->waitForFinished(kLoadedWaitMs);
}

void TestCaptureEngine::lostMicrophoneEndsTheRecording()
{
    // A microphone of its own that the test can pull out.
    OwnMicrophone usbmic(QStringLiteral("usbmic"), {QStringLiteral("module-remap-source"),
                                                    QStringLiteral("source_name=usbmic"),
                                                    QStringLiteral("master=micfeed.monitor")});
    QVERIFY(usbmic.loaded());

    TempHome home;
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(false);
    AutoStop stopped;
    watchAutoStop(engine, stopped);
    const QString path = m_dir.filePath(QStringLiteral("lost.m4a"));
    QVERIFY(startAndWait(engine, path));
    QProcess *tone = AudioCheck::play(m_micTone, QStringLiteral("micfeed"), this);
    QTRY_VERIFY_WITH_TIMEOUT(engine.micLevel() > 0.5f, kLoadedWaitMs); // sound is flowing
    // ... and has flowed for half a second more: the level rises at the
    // first block of the tone, and on a busy machine the device could go
    // before another block of it came through.
    const double toneFrom = engine.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(engine.elapsed() >= toneFrom + 0.5 && engine.micLevel() > 0.5f, kLoadedWaitMs);
    usbmic.unload();

    QTRY_VERIFY_WITH_TIMEOUT(stopped.called, kLoadedWaitMs);
    QCOMPARE(stopped.message, std::optional<QString>(AudioCaptureEngine::kMicLostText));
    QCOMPARE(engine.captureError(), std::optional<QString>(AudioCaptureEngine::kMicLostText));
    QVERIFY(!engine.isRecording());
    QCOMPARE(stopped.path, path);
    QVERIFY(stopped.duration > 0);
    // What was heard before the device went is in the file (after the
    // silence of the time it took to wake up).
    const double heard = AudioCheck::toneSeconds(AudioCheck::decode(path), {440})[0];
    QVERIFY2(heard > 0.1, qPrintable(QString::number(heard)));
    tone->waitForFinished(kLoadedWaitMs);
}

void TestCaptureEngine::failedStartLeavesNothing()
{
    TempHome home;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", QFile::encodeName(QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("no-server"))));
    auto restoreServer = [saved] {
        if (saved.isEmpty())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", saved);
    };
    auto restore = qScopeGuard(restoreServer);
    AudioCaptureEngine engine;
    const QString path = m_dir.filePath(QStringLiteral("never.m4a"));
    std::optional<AudioCaptureError> error;
    QVERIFY(!startAndWait(engine, path, &error));
    QVERIFY(error);
    QCOMPARE(error->domain, QStringLiteral("TalvikMac.Audio"));
    QCOMPARE(error->code, 1);
    QCOMPARE(error->message, QStringLiteral("사용 가능한 마이크 입력을 찾을 수 없습니다."));
    QVERIFY(!engine.isStarting());
    QVERIFY(!engine.isRecording());
    QVERIFY(!QFile::exists(path));
    // Nothing of the failed start is left to stop.
    QVERIFY(!stopAndWait(engine).path);

    // A file that cannot be created fails the start with the platform's reason.
    restore.dismiss();
    restoreServer();
    const QString badPath = m_dir.filePath(QStringLiteral("missing/x.m4a"));
    QVERIFY(!startAndWait(engine, badPath, &error));
    QVERIFY(error && error->message.startsWith(QStringLiteral("오디오 파일을 만들 수 없습니다")));
    QVERIFY(!engine.isStarting());
    QVERIFY(!stopAndWait(engine).path);
}

void TestCaptureEngine::killedRecordingKeepsItsAudio()
{
    const QString path = m_dir.filePath(QStringLiteral("killed.m4a"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildEnv), path);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, kLoadedWaitMs);
    QVERIFY2(child.readLine().startsWith("elapsed"), "the child did not start recording");
    // Known speech into the microphone while the child records, until the
    // file being written already holds five seconds.
    QProcess *speech = AudioCheck::play(m_speech, QStringLiteral("micfeed"), this);
    QVERIFY(QTest::qWaitFor(
        [&] {
            QTest::qWait(300);
            return child.state() == QProcess::NotRunning || AudioCheck::decode(path).size() >= 5 * 16000;
        },
        kLoadedWaitMs));
    QCOMPARE(child.state(), QProcess::Running);
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(kLoadedWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    speech->waitForFinished(kLoadedWaitMs);

    const auto samples = AudioCheck::decode(path);
    QVERIFY2(samples.size() >= 4 * 16000, qPrintable(QString::number(samples.size())));
    QCOMPARE(AudioCheck::probe(path).sampleRate, 16000);
    QVERIFY(AudioCheck::rms(samples) > 0.01); // the speech is in it
}

void TestCaptureEngine::quittingFinishesTheFile()
{
    TempHome home;
    const QString path = m_dir.filePath(QStringLiteral("quit.m4a"));
    AudioCaptureEngine::StopResult r;
    {
        AudioCaptureEngine engine;
        engine.setCaptureSystemAudio(false);
        QVERIFY(startAndWait(engine, path));
        QProcess *tone = AudioCheck::play(m_micTone, QStringLiteral("micfeed"), this);
        QVERIFY(tone->waitForFinished(kLoadedWaitMs));
        // The quit path: no event loop turn after this call.
        r = engine.stopAndFinishBlocking();
        QVERIFY(!engine.isRecording());
    }
    QCOMPARE(r.path, std::optional<QString>(path));
    // Everything written is in the file, the last part of a second included.
    const auto samples = AudioCheck::decode(path);
    QVERIFY2(std::abs(double(samples.size()) / 16000 - r.duration) < 0.15,
             qPrintable(QStringLiteral("%1 vs %2").arg(double(samples.size()) / 16000).arg(r.duration)));
    QVERIFY(AudioCheck::toneAmplitude(samples, 440) > 0.1);
}

void TestCaptureEngine::stopKeepsAllHeardUpToIt_data()
{
    QTest::addColumn<bool>("quitting");
    QTest::newRow("stop") << false;
    QTest::newRow("quit") << true; // finished before returning
}

void TestCaptureEngine::stopKeepsAllHeardUpToIt()
{
    QFETCH(bool, quitting);
    TempHome home;
    // A microphone that is awake, as one in use is: its first sound comes at
    // once, so all from the start to the stop is heard. (One that wakes up
    // late loses its first moments: lateSourceEndsAtThePress.)
    AwakeMicrophone awake;
    QVERIFY2(awake.start(), "no sound flows from the microphone (parec of pulseaudio-utils)");
    AudioCaptureEngine engine; // the system audio too, as by default
    const QString path = m_dir.filePath(QStringLiteral("held-%1.m4a").arg(quitting));
    // Timed as the user sees it: from asking for the recording to asking it
    // to stop, with someone speaking from just after the start to past the stop.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QVERIFY(startAndWait(engine, path));
    QProcess *tone = AudioCheck::play(m_longTone, QStringLiteral("micfeed"), this);
    QTRY_VERIFY_WITH_TIMEOUT(engine.elapsed() >= 6.0, kLoadedWaitMs);

    double heard = 0;
    AudioCaptureEngine::StopResult r;
    if (quitting) {
        heard = double(sinceStart.nsecsElapsed()) / 1e9;
        r = engine.stopAndFinishBlocking();
    } else {
        QStringList reports;
        heard = double(sinceStart.nsecsElapsed()) / 1e9;
        engine.stop([&](std::optional<QString> p, double duration) {
            r.path = p;
            r.duration = duration;
            reports << QStringLiteral("first");
        });
        // A second stop while the file is being finished has no file of its
        // own and hears so after the first.
        engine.stop([&](std::optional<QString> p, double) { reports << (p ? *p : QStringLiteral("none")); });
        QTRY_COMPARE_WITH_TIMEOUT(
            reports, (QStringList{QStringLiteral("first"), QStringLiteral("none")}), kLoadedWaitMs);
        QVERIFY(!engine.isRecording());
    }
    QCOMPARE(r.path, std::optional<QString>(path));
    const auto samples = AudioCheck::decode(path);
    const double decoded = double(samples.size()) / 16000;
    QVERIFY2(std::abs(decoded - heard) < 0.3,
        qPrintable(QStringLiteral("decodes %1 s of %2 s between start and stop").arg(decoded).arg(heard)));
    // The encoder's first frame and the last one's padding decode as up to
    // 128 ms of silence more than was recorded.
    QVERIFY2(decoded - r.duration >= 0 && decoded - r.duration < 0.15,
        qPrintable(QStringLiteral("stored %1 s, decodes %2 s").arg(r.duration).arg(decoded)));
    // The end is what was heard last, not silence put in to make up the length.
    const std::vector<float> last(samples.end() - std::min<size_t>(samples.size(), 4800), samples.end());
    QVERIFY2(AudioCheck::toneAmplitude(last, 440) > 0.1, "the last moments before the stop are missing");
    tone->kill();
    tone->waitForFinished(kLoadedWaitMs);
}

void TestCaptureEngine::lateSourceEndsAtThePress_data()
{
    QTest::addColumn<bool>("quitting");
    QTest::newRow("stop") << false;
    QTest::newRow("quit") << true;
}

void TestCaptureEngine::lateSourceEndsAtThePress()
{
    // The microphone's first sound comes 2 s after the recording runs, and
    // then in real time. At the press the speaker changes tone: the file
    // holds the first tone to the press and none of the second, however late
    // the source woke up, and its time runs from the start's press: the
    // first sound lies where it was said (silence before it).
    QFETCH(bool, quitting);
    const QString fifo = m_dir.filePath(QStringLiteral("late-%1.fifo").arg(quitting));
    OwnMicrophone latemic(QStringLiteral("latemic"),
                          {QStringLiteral("module-pipe-source"), QStringLiteral("source_name=latemic"),
                           QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"),
                           QStringLiteral("rate=16000"), QStringLiteral("channels=1")});
    QVERIFY2(latemic.loaded(), "the pipe source did not load");

    TempHome home;
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(false);
    const QString path = m_dir.filePath(QStringLiteral("late-%1.m4a").arg(quitting));
    const auto startPressed = PacedPipeFeed::Clock::now();
    QVERIFY(startAndWait(engine, path));
    PacedPipeFeed feed(fifo, 2000);
    feed.start();
    // Four seconds of the first tone once the source is awake.
    const auto fourSecondsIn = feed.firstSample() + std::chrono::seconds(4);
    QVERIFY2(QTest::qWaitFor([&] { return feed.failed() || PacedPipeFeed::Clock::now() > fourSecondsIn; }, kLoadedWaitMs),
             "the feed never reached four seconds");
    QVERIFY2(!feed.failed(), "writing to the pipe source failed");

    const qint64 pressedAt = feed.switchToneNow();
    // A memo made at the press belongs where the file ends.
    const double memoAt = engine.recordedPosition();
    const double late = std::chrono::duration<double>(feed.firstSample() - startPressed).count();
    std::optional<QString> stoppedPath;
    if (quitting)
        stoppedPath = engine.stopAndFinishBlocking().path;
    else
        stoppedPath = stopAndWait(engine).path;
    feed.finish();
    QCOMPARE(stoppedPath, std::optional<QString>(path));

    const auto samples = AudioCheck::decode(path);
    const double decoded = double(samples.size()) / 16000;
    const double sounding = double(pressedAt) / PacedPipeFeed::kRate; // from the source's first sound to the press
    const std::vector<float> tail(samples.end() - std::min<size_t>(samples.size(), 8000), samples.end());
    // Where the first tone begins in the file.
    double firstSound = -1;
    for (size_t at = 0; at + 800 <= samples.size() && firstSound < 0; at += 160) {
        if (AudioCheck::toneAmplitude(std::vector<float>(samples.begin() + at, samples.begin() + at + 800), 440) > 0.1)
            firstSound = double(at) / 16000;
    }
    const QString figures = QStringLiteral("decodes %1 s; the source sounded %2 s before the press, from %3 s after "
                                           "the start; its first sound lies at %4 s; in the last 0.5 s "
                                           "440 Hz at %5, 1000 Hz at %6")
                                .arg(decoded)
                                .arg(sounding)
                                .arg(late)
                                .arg(firstSound)
                                .arg(AudioCheck::toneAmplitude(tail, 440))
                                .arg(AudioCheck::toneAmplitude(tail, 1000));
    // Nothing said after the press, and what was said up to it to its end
    // (the encoder's padding adds at most 128 ms of silence).
    QVERIFY2(AudioCheck::toneAmplitude(tail, 1000) < 0.03, qPrintable(figures));
    const std::vector<float> last(samples.end() - std::min<size_t>(samples.size(), 4800), samples.end());
    QVERIFY2(AudioCheck::toneAmplitude(last, 440) > 0.1, qPrintable(figures));
    QVERIFY2(std::abs(decoded - (late + sounding)) < 0.35, qPrintable(figures));
    QVERIFY2(std::abs(firstSound - late) < 0.15, qPrintable(figures));
    QVERIFY2(std::abs(memoAt - decoded) < 0.2,
             qPrintable(QStringLiteral("a memo at the press lies at %1 s, the file ends at %2 s").arg(memoAt).arg(decoded)));
}

void TestCaptureEngine::stopEndsAtThePressOnAnySource_data()
{
    QTest::addColumn<bool>("fed");
    // The test microphone as it is between tests: no client plays into it,
    // and it wakes up late.
    QTest::newRow("idle microphone") << false;
    // paplay writes two seconds ahead: the microphone's sound comes in large
    // blocks.
    QTest::newRow("fed by paplay") << true;
}

// A recording holds all from the press that starts it to the press that
// stops it, on the test microphone as it is (no microphone kept awake), and
// the next recording starts at once after the stop: it does not wait for the
// last one's file.
void TestCaptureEngine::stopEndsAtThePressOnAnySource()
{
    QFETCH(bool, fed);
    TempHome home;
    AudioCaptureEngine engine; // the system audio too, as by default
    const QString path = m_dir.filePath(QStringLiteral("press-%1.m4a").arg(fed));
    QElapsedTimer sincePress;
    sincePress.start();
    QVERIFY(startAndWait(engine, path));
    const qint64 firstStartMs = sincePress.elapsed();
    QProcess *tone = fed ? AudioCheck::play(m_longTone, QStringLiteral("micfeed"), this) : nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(sincePress.elapsed() >= 6000, kLoadedWaitMs);

    const double heard = double(sincePress.nsecsElapsed()) / 1e9;
    AudioCaptureEngine::StopResult r;
    bool stopped = false;
    engine.stop([&](std::optional<QString> p, double duration) {
        r.path = p;
        r.duration = duration;
        stopped = true;
    });
    QVERIFY(!engine.isRecording());
    QTest::qWait(150);
    // The next start runs while the last file may still be finishing.
    const QString next = m_dir.filePath(QStringLiteral("press-next-%1.m4a").arg(fed));
    QElapsedTimer sinceNext;
    sinceNext.start();
    bool nextDone = false;
    std::optional<AudioCaptureError> nextError;
    QVERIFY2(engine.start(next, [&](std::optional<AudioCaptureError> e) {
                 nextDone = true;
                 nextError = e;
             }),
             "a start 150 ms after a stop was refused");
    QTRY_VERIFY_WITH_TIMEOUT(nextDone, kLoadedWaitMs);
    QVERIFY2(!nextError, qPrintable(nextError ? nextError->message : QString()));
    const qint64 nextStartMs = sinceNext.elapsed();
    QVERIFY(engine.isRecording());
    // As quick as the first start (a busy machine slows both), within a second.
    QVERIFY2(nextStartMs < std::max<qint64>(1000, 2 * firstStartMs),
             qPrintable(QStringLiteral("the next recording ran %1 ms after its start (the first one: %2 ms)")
                            .arg(nextStartMs)
                            .arg(firstStartMs)));

    QTRY_VERIFY_WITH_TIMEOUT(stopped, kLoadedWaitMs);
    QCOMPARE(r.path, std::optional<QString>(path));
    const auto samples = AudioCheck::decode(path);
    const double decoded = double(samples.size()) / 16000;
    QVERIFY2(std::abs(decoded - heard) < 0.35,
             qPrintable(QStringLiteral("decodes %1 s of %2 s between the presses").arg(decoded).arg(heard)));
    if (fed) {
        // The end is what was heard last.
        const std::vector<float> last(samples.end() - std::min<size_t>(samples.size(), 4800), samples.end());
        QVERIFY2(AudioCheck::toneAmplitude(last, 440) > 0.1, "the last moments before the stop are missing");
        tone->kill();
        tone->waitForFinished(kLoadedWaitMs);
    }
    QCOMPARE(stopAndWait(engine).path, std::optional<QString>(next));
}

// A pause and a resume cut the file at their presses, however late the
// sound before them comes: what was said between the two presses is not in
// the file, what was said before the pause and after the resume is. The
// speaker changes tone at every press: 440 Hz on the record, 1000 Hz off
// it, 1800 Hz after the first resume, 2600 Hz after the stop.
void TestCaptureEngine::pauseAndResumeCutAtThePresses_data()
{
    QTest::addColumn<bool>("stalling");
    // A source that hands each moment over at once.
    QTest::newRow("prompt source") << false;
    // One that hands nothing over from 0.3 s before each press to 0.3 s
    // after it, then all of it at once.
    QTest::newRow("source delivering in large blocks") << true;
}

void TestCaptureEngine::pauseAndResumeCutAtThePresses()
{
    QFETCH(bool, stalling);
    const QString fifo = m_dir.filePath(QStringLiteral("pause.fifo"));
    OwnMicrophone pausemic(QStringLiteral("pausemic"),
                           {QStringLiteral("module-pipe-source"), QStringLiteral("source_name=pausemic"),
                            QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"),
                            QStringLiteral("rate=16000"), QStringLiteral("channels=1")});
    QVERIFY2(pausemic.loaded(), "the pipe source did not load");
    TempHome home;
    AudioCaptureEngine engine;
    engine.setCaptureSystemAudio(false);
    const QString path = m_dir.filePath(QStringLiteral("pause-cut.m4a"));
    QVERIFY(startAndWait(engine, path));
    PacedPipeFeed feed(fifo, 0);
    feed.start();
    auto sayFor = [&](qint64 samples) {
        const qint64 until = feed.sampleNow() + samples;
        return QTest::qWaitFor([&] { return feed.failed() || feed.sampleNow() >= until; }, kLoadedWaitMs)
            && !feed.failed();
    };
    // A press 0.3 s into a stall of the source's delivery (when stalling):
    // the tone changes with it.
    auto press = [&](double hz) -> std::optional<qint64> {
        if (stalling) {
            feed.stallFor(600);
            if (!sayFor(4800))
                return std::nullopt;
        }
        return feed.switchToneNow(hz);
    };
    // On the record, off it, on it (another tone), off it, on it again.
    QVERIFY(sayFor(32000));
    const std::optional<qint64> pause1 = press(1000);
    QVERIFY(pause1);
    engine.togglePause();
    QVERIFY(sayFor(16000));
    const std::optional<qint64> resume1 = press(1800);
    QVERIFY(resume1);
    engine.togglePause();
    QVERIFY(sayFor(24000));
    const std::optional<qint64> pause2 = press(1000);
    QVERIFY(pause2);
    engine.togglePause();
    QVERIFY(sayFor(16000));
    const std::optional<qint64> resume2 = press(440);
    QVERIFY(resume2);
    engine.togglePause();
    QVERIFY(sayFor(24000));
    const std::optional<qint64> stopAt = press(2600);
    QVERIFY(stopAt);
    const auto r = stopAndWait(engine);
    feed.finish();
    QCOMPARE(r.path, std::optional<QString>(path));

    const auto samples = AudioCheck::decode(path);
    const std::vector<double> secs = AudioCheck::toneSeconds(samples, {440, 1000, 1800, 2600});
    const double onRecord440 = double(*pause1 + (*stopAt - *resume2)) / 16000;
    const double onRecord1800 = double(*pause2 - *resume1) / 16000;
    const QString figures = QStringLiteral("440 Hz %1 s (said %2 s), 1800 Hz %3 s (said %4 s), off the record %5 s, "
                                           "after the stop %6 s")
                                .arg(secs[0])
                                .arg(onRecord440)
                                .arg(secs[2])
                                .arg(onRecord1800)
                                .arg(secs[1])
                                .arg(secs[3]);
    // Each press is found to within a few hundredths of a second, where the
    // blocks of sound are an eighth of a second long.
    QVERIFY2(secs[1] <= 0.04, qPrintable(figures));
    QVERIFY2(secs[3] <= 0.04, qPrintable(figures));
    QVERIFY2(std::abs(secs[0] - onRecord440) <= 0.06, qPrintable(figures));
    QVERIFY2(std::abs(secs[2] - onRecord1800) <= 0.05, qPrintable(figures));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildEnv))
        return recordingChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCaptureEngine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_engine.moc"
