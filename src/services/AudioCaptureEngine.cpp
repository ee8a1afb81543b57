#include "services/AudioCaptureEngine.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "core/FileErrors.h"
#include "core/Settings.h"
#include "platform/AudioConversion.h"
#include "platform/audio/PulseIntrospection.h"
#include "platform/audio/PulseRecordStream.h"
#include "services/AudioFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {
constexpr int kBlockFrames = 2048;
// A stop waits for the sound heard before it for as long as blocks keep
// coming; a source that brings none for this long has stopped.
constexpr int kStopNoProgressMs = 3000;

} // namespace

QString AudioCaptureEngine::writeFailureMessage(int errnum)
{
    if (FileErrors::isDiskFull(errnum))
        return kWriteFailureText;
    return errnum ? kWriteErrorText.arg(FileErrors::cause(errnum)) : kWriteErrorUnknownText;
}

AudioCaptureError AudioCaptureError::audio(int code)
{
    QString text;
    switch (code) {
    case noInput:
        text = QStringLiteral("사용 가능한 마이크 입력을 찾을 수 없습니다.");
        break;
    case permission:
        text = QStringLiteral("마이크 권한이 필요합니다. 시스템 설정에서 Talvik 마이크 권한을 허용해 주세요.");
        break;
    default:
        break;
    }
    return AudioCaptureError{kDomain, code, text};
}

AudioCaptureError AudioCaptureError::serverNotAnswering()
{
    return AudioCaptureError{QStringLiteral("Platform"), 0, QStringLiteral("사운드 서버가 응답하지 않습니다.")};
}

struct AudioCaptureEngine::StartResult {
    std::unique_ptr<PulseRecordStream> mic;
    std::unique_ptr<PulseRecordStream> system;
    bool micOk = false;
    bool systemWanted = false;
    bool systemOk = false;
    bool timedOut = false; // the sound server took the connection but did not answer
};

// The parts of a recording being ended, taken off the engine so that the
// file can be finished on another thread while a new recording starts.
struct AudioCaptureEngine::Ending {
    std::unique_ptr<PulseRecordStream> mic;
    std::unique_ptr<PulseRecordStream> system;
    std::shared_ptr<AudioFileWriter> writer;
    std::optional<QString> path;
    double elapsed = 0;
    // Wait for the sound heard before the stop that is still on its way
    // (not when the recording ends by itself).
    bool drain = false;

    // Blocks while the microphone's last blocks keep coming, and for the
    // file's last writes.
    StopResult finish()
    {
        if (mic && drain)
            mic->drain(kStopNoProgressMs);
        // The system stream ends first: what it brought while the
        // microphone drained is mixed into the microphone's last blocks.
        system.reset();
        mic.reset();
        StopResult r;
        r.torn = writer && writer->snapshot().fileFailed;
        r.duration = writer ? writer->finish() : elapsed;
        writer.reset();
        r.path = path;
        return r;
    }
};

AudioCaptureEngine::AudioCaptureEngine(QObject *parent) : QObject(parent)
{
    m_captureSystemAudio = Settings::boolean(kCaptureSystemAudioKey, true);
}

AudioCaptureEngine::~AudioCaptureEngine()
{
    // A start still under way finds no engine when it ends and drops its streams.
    ++m_generation;
    m_mic.reset();
    m_system.reset();
    if (m_writer)
        m_writer->finish();
}

// ---------------------------------------------------------------- setters

void AudioCaptureEngine::setIsStarting(bool v)
{
    if (m_isStarting == v)
        return;
    m_isStarting = v;
    Q_EMIT isStartingChanged();
}

void AudioCaptureEngine::setIsRecording(bool v)
{
    if (m_isRecording == v)
        return;
    m_isRecording = v;
    Q_EMIT isRecordingChanged();
}

void AudioCaptureEngine::setIsPaused(bool v)
{
    if (m_isPaused == v)
        return;
    m_isPaused = v;
    Q_EMIT isPausedChanged();
}

void AudioCaptureEngine::setElapsed(double v)
{
    if (m_elapsed == v)
        return;
    m_elapsed = v;
    Q_EMIT elapsedChanged();
}

void AudioCaptureEngine::setMicLevel(float v)
{
    if (m_micLevel == v)
        return;
    m_micLevel = v;
    Q_EMIT micLevelChanged();
}

void AudioCaptureEngine::setSystemLevel(float v)
{
    if (m_systemLevel == v)
        return;
    m_systemLevel = v;
    Q_EMIT systemLevelChanged();
}

void AudioCaptureEngine::setSystemAudioActive(bool v)
{
    if (m_systemAudioActive == v)
        return;
    m_systemAudioActive = v;
    Q_EMIT systemAudioActiveChanged();
}

void AudioCaptureEngine::setCaptureError(const std::optional<QString> &v)
{
    if (m_captureError == v)
        return;
    m_captureError = v;
    Q_EMIT captureErrorChanged();
}

void AudioCaptureEngine::setCaptureSystemAudio(bool on)
{
    Settings::setValue(kCaptureSystemAudioKey, on);
    const bool changed = m_captureSystemAudio != on;
    m_captureSystemAudio = on;
    if (!on && m_system) {
        // The recording goes on with the microphone; samples already queued
        // in the writer are still mixed in.
        m_system.reset();
        setSystemAudioActive(false);
        setSystemLevel(0);
    }
    if (changed)
        Q_EMIT captureSystemAudioChanged();
}

// ---------------------------------------------------------------- start

bool AudioCaptureEngine::start(const QString &path, std::function<void(std::optional<AudioCaptureError>)> done)
{
    if (m_isRecording || m_isStarting)
        return false;
    // Quitting while recording finishes the file, whoever runs the quit. The
    // hook is connected when a recording starts, so a quit handler of the
    // application (which also saves the meeting) runs before this safety net.
    if (QCoreApplication *app = QCoreApplication::instance(); app && !m_quitHook) {
        m_quitHook = connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_isRecording || m_isStarting)
                stopAndFinishBlocking();
        });
    }
    setIsStarting(true);
    setCaptureError(std::nullopt);
    setElapsed(0);
    m_activeWallMs = 0;
    m_lastTickMs.reset();
    setMicLevel(0);
    setSystemLevel(0);
    setSystemAudioActive(false);
    setIsPaused(false);
    m_micLost = false;
    m_currentURL = path;
    // The file's time begins at this press, however late the microphone's
    // first sound comes.
    const PulseRecordStream::TimePoint pressed = std::chrono::steady_clock::now();
    m_pressedAtMs = Clock::instance()->monotonicMs();
    m_pausedForMs = 0;
    m_pausedAtMs.reset();
    const quint64 gen = ++m_generation;

    // There is no per-application microphone permission to ask for here: the
    // sound server gives any local client its default input.

    QString error;
    std::shared_ptr<AudioFileWriter> writer = AudioFileWriter::create(path, &error);
    if (!writer) {
        m_currentURL.reset();
        setIsStarting(false);
        const AudioCaptureError err{QStringLiteral("Platform"), 0, error};
        QMetaObject::invokeMethod(this, [done, err] { if (done) done(err); }, Qt::QueuedConnection);
        return true;
    }
    m_writer = writer;

    auto result = std::make_shared<StartResult>();
    result->systemWanted = m_captureSystemAudio;
    std::weak_ptr<AudioFileWriter> weakWriter = writer;
    // The work may outlive the engine: its answers go through the application
    // object and find the engine (if it is still there) on the main thread.
    QPointer<AudioCaptureEngine> engine(this);
    auto onMain = [](std::function<void()> fn) {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
    };

    (void)QtConcurrent::run([engine, gen, result, weakWriter, done, onMain, pressed] {
        auto finished = [engine, gen, result, done, onMain] {
            onMain([engine, gen, result, done] {
                if (engine)
                    engine->finishStart(gen, result, done);
                else if (done)
                    done(AudioCaptureError::audio(AudioCaptureError::noInput));
            });
        };
        auto micLost = [engine, gen, onMain] {
            onMain([engine, gen] {
                if (engine && gen == engine->m_generation)
                    engine->m_micLost = true;
            });
        };
        // A monitor as the default source (no input device) or none at all
        // fails the start as having no microphone; a server that does not
        // answer fails it as such.
        const PulseServerSnapshot snap = PulseServerSnapshot::take();
        if (!snap.hasMicrophone()) {
            result->timedOut = snap.timedOut;
            finished();
            return;
        }
        result->mic = std::make_unique<PulseRecordStream>();
        result->micOk = result->mic->start(
            {}, AudioFileWriter::kSampleRate, 1, kBlockFrames,
            [weakWriter](const PcmBlock &block) {
                if (auto w = weakWriter.lock())
                    w->appendMic(block);
            },
            micLost, nullptr, pressed);
        result->timedOut = !result->micOk && result->mic->timedOut();
        if (result->micOk && result->systemWanted) {
            auto systemLost = [engine, gen, onMain] {
                onMain([engine, gen] {
                    if (!engine || gen != engine->m_generation || !engine->m_system)
                        return;
                    engine->m_system.reset();
                    engine->setSystemAudioActive(false);
                    engine->setSystemLevel(0);
                    engine->setCaptureError(kMicOnlyText);
                });
            };
            result->system = std::make_unique<PulseRecordStream>();
            result->systemOk = result->system->start(
                PulseRecordStream::defaultMonitor(), AudioFileWriter::kSampleRate, 1, kBlockFrames,
                [weakWriter](const PcmBlock &block) {
                    if (auto w = weakWriter.lock())
                        w->appendSystem(static_cast<const float *>(block.data), block.frames);
                },
                systemLost, nullptr);
        }
        finished();
    });
    return true;
}

void AudioCaptureEngine::finishStart(quint64 gen, std::shared_ptr<StartResult> result,
                                     std::function<void(std::optional<AudioCaptureError>)> done)
{
    if (gen != m_generation) {
        // Stopped while starting: the stop already finished the file.
        result->mic.reset();
        result->system.reset();
        if (done)
            done(AudioCaptureError::audio(AudioCaptureError::noInput));
        return;
    }
    if (!result->micOk) {
        result->mic.reset();
        result->system.reset();
        if (m_writer)
            m_writer->finish();
        m_writer.reset();
        if (m_currentURL)
            QFile::remove(*m_currentURL);
        m_currentURL.reset();
        setIsStarting(false);
        if (done)
            done(result->timedOut ? AudioCaptureError::serverNotAnswering()
                                  : AudioCaptureError::audio(AudioCaptureError::noInput));
        return;
    }
    m_mic = std::move(result->mic);
    if (result->systemWanted) {
        if (!result->systemOk) {
            result->system.reset();
            setCaptureError(kMicOnlyText);
        } else if (!m_captureSystemAudio) {
            result->system.reset(); // switched off while it was starting
        } else {
            m_system = std::move(result->system);
            setSystemAudioActive(true);
        }
    }
    setIsRecording(true);
    m_lastTickMs = Clock::instance()->monotonicMs();
    scheduleTick();
    setIsStarting(false);
    if (done)
        done(std::nullopt);
}

// ---------------------------------------------------------------- ticker

void AudioCaptureEngine::scheduleTick()
{
    const quint64 gen = m_generation;
    Clock::instance()->callAfter(kTickMs, this, [this, gen] { tick(gen); });
}

void AudioCaptureEngine::tick(quint64 gen)
{
    if (gen != m_generation || !m_isRecording)
        return;
    const qint64 now = Clock::instance()->monotonicMs();
    if (!m_isPaused && m_lastTickMs)
        m_activeWallMs += std::max<qint64>(now - *m_lastTickMs, 0);
    m_lastTickMs = now;

    if (m_writer) {
        const AudioFileWriter::Snapshot s = m_writer->snapshot();
        setElapsed(std::max(double(m_activeWallMs) / 1000.0, double(s.framesWritten) / AudioFileWriter::kSampleRate));
        setMicLevel(m_isPaused ? 0 : s.micLevel);
        setSystemLevel(m_isPaused || !m_systemAudioActive ? 0 : s.systemLevel);
        if (s.consecutiveWriteErrors > 4) {
            const QString message = writeFailureMessage(s.fileErrno);
            setCaptureError(message);
            autoStop(message);
            return;
        }
        if (m_micLost) {
            setCaptureError(kMicLostText);
            autoStop(kMicLostText);
            return;
        }
        if (m_elapsed >= kMaxSeconds || s.capReached) {
            autoStop(std::nullopt);
            return;
        }
    }
    scheduleTick();
}

void AudioCaptureEngine::autoStop(const std::optional<QString> &message)
{
    // Nothing more is to be had here: the limit is reached, the file refuses
    // writes or the microphone is gone. The file is finished off this thread.
    auto ending = std::make_shared<Ending>(takeRecording(/*drain=*/false));
    resetAfterStop();
    if (!ending->path)
        return;
    finishOffThread(ending, [this, message](const StopResult &r) {
        if (r.path && onAutoStop)
            onAutoStop(*r.path, r.duration, message);
    });
}

void AudioCaptureEngine::finishOffThread(std::shared_ptr<Ending> ending,
                                         std::function<void(const StopResult &)> done)
{
    ++m_pendingEndings;
    Async::run(
        this,
        [ending] {
            StopResult r = ending->finish();
            // After a failed write the length that decodes counts (a cut-off
            // last fragment does not).
            if (r.torn && r.path) {
                if (const std::optional<double> decodable = AudioConversion::audioDuration(*r.path))
                    r.duration = std::min(*decodable, r.duration);
            }
            return r;
        },
        [this, done](const StopResult &r) {
            --m_pendingEndings;
            if (done)
                done(r);
            for (const auto &waiter : std::exchange(m_stopWaiters, {})) {
                if (waiter)
                    waiter(std::nullopt, r.duration);
            }
        });
}

// ---------------------------------------------------------------- stop and pause

AudioCaptureEngine::Ending AudioCaptureEngine::takeRecording(bool drain)
{
    ++m_generation; // ends the ticker and any start still under way
    Ending e;
    e.mic = std::move(m_mic);
    e.system = std::move(m_system);
    e.writer = std::move(m_writer);
    e.path = m_currentURL;
    e.elapsed = m_elapsed;
    if (drain && m_isRecording && e.mic) {
        // Nothing heard from now on goes into the file; what was heard
        // before and is still on its way is waited for (also when paused:
        // the sound before the pause may still be coming).
        e.mic->endAt(std::chrono::steady_clock::now());
        e.drain = true;
    }
    m_currentURL.reset();
    m_pressedAtMs.reset();
    return e;
}

void AudioCaptureEngine::resetAfterStop()
{
    setSystemAudioActive(false);
    setIsRecording(false);
    setIsPaused(false);
    setMicLevel(0);
    setSystemLevel(0);
    setIsStarting(false);
}

AudioCaptureEngine::StopResult AudioCaptureEngine::stopAndFinishBlocking()
{
    Ending e = takeRecording(/*drain=*/true);
    const StopResult r = e.finish();
    resetAfterStop();
    return r;
}

void AudioCaptureEngine::stop(std::function<void(std::optional<QString>, double)> done)
{
    if (!m_isRecording && !m_isStarting && m_pendingEndings > 0) {
        // The recording is already being finished: this stop has no file of its own.
        m_stopWaiters.push_back(std::move(done));
        return;
    }
    auto ending = std::make_shared<Ending>(takeRecording(/*drain=*/true));
    if (!ending->path) {
        resetAfterStop();
        QMetaObject::invokeMethod(
            this,
            [done, elapsed = ending->elapsed] {
                if (done)
                    done(std::nullopt, elapsed);
            },
            Qt::QueuedConnection);
        return;
    }
    // The recording shows as ended at once, and a new one may start: the
    // sound still on its way and the file's last writes are waited for on
    // the worker pool.
    resetAfterStop();
    finishOffThread(ending, [done](const StopResult &r) {
        if (done)
            done(r.path, r.duration);
    });
}

void AudioCaptureEngine::togglePause()
{
    if (!m_isRecording)
        return;
    setIsPaused(!m_isPaused);
    m_lastTickMs = Clock::instance()->monotonicMs();
    // Both streams are cut where they stood at this press, whenever the
    // blocks of that moment come.
    const auto now = std::chrono::steady_clock::now();
    if (m_mic)
        m_mic->cutAt(now);
    if (m_system)
        m_system->cutAt(now);
    const qint64 nowMs = Clock::instance()->monotonicMs();
    if (m_isPaused) {
        m_pausedAtMs = nowMs;
    } else if (m_pausedAtMs) {
        m_pausedForMs += nowMs - *m_pausedAtMs;
        m_pausedAtMs.reset();
    }
}

double AudioCaptureEngine::recordedPosition() const
{
    if (!m_pressedAtMs)
        return 0;
    const qint64 at = m_pausedAtMs ? *m_pausedAtMs : Clock::instance()->monotonicMs();
    return std::max<qint64>(at - *m_pressedAtMs - m_pausedForMs, 0) / 1000.0;
}
