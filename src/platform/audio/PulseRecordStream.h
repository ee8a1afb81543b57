#pragma once

#include "platform/audio/SampleConverter.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class PulseConnection;
struct pa_stream;

// One record stream from the sound server with its own connection and event
// thread. Blocks arrive on that thread.
class PulseRecordStream {
public:
    // The server's name for the monitor of the default output.
    static QByteArray defaultMonitor() { return QByteArrayLiteral("@DEFAULT_MONITOR@"); }

    using DataFn = std::function<void(const PcmBlock &block)>;
    // The stream or its connection broke while running (server restart,
    // device removed). Called once, on the event thread.
    using EndFn = std::function<void()>;
    using TimePoint = std::chrono::steady_clock::time_point;

    PulseRecordStream();
    ~PulseRecordStream(); // stop()
    PulseRecordStream(const PulseRecordStream &) = delete;
    PulseRecordStream &operator=(const PulseRecordStream &) = delete;

    // Records from `device` (empty: the default input) as float samples at
    // `sampleRate` with `channels`, delivered in blocks of about
    // `blockFrames`. With `padFrom`, the recording's time begins at that
    // moment: a source whose first sound comes later (a device waking up)
    // gets silence for the time between, so that its sound keeps its place.
    // Blocks until the stream runs or has failed, at most
    // PulseConnection::kTimeoutMs in all; call it off the main thread.
    bool start(const QByteArray &device, int sampleRate, int channels, int blockFrames, DataFn onData,
               EndFn onEnd, QString *error, std::optional<TimePoint> padFrom = std::nullopt);
    // Pause and resume, from any thread and without waiting: the sound heard
    // from `moment` on is left out, after a second call taken in again, and so
    // on. Where the stream stood at that moment is asked of the server (the
    // sound it had taken in, less what a monitor's output still holds), so
    // the cut falls at the moment whenever its blocks come; the blocks that
    // come meanwhile wait for the answer.
    void cutAt(TimePoint moment);
    // The stop, from any thread and without waiting: nothing heard from
    // `moment` on is delivered. Then drain() delivers what the source heard
    // before it.
    void endAt(TimePoint moment);
    // Waits for the blocks up to the end (endAt()) as long as they are
    // coming: it gives up only after `noProgressMs` without a block (a
    // source that stopped), never after a fixed time. Call it off the
    // stream's own thread, then stop().
    void drain(int noProgressMs);
    // Whether the last start() failed because the server did not answer in time.
    bool timedOut() const { return m_timedOut; }
    // Disconnects; no callback runs after it returns.
    void stop();
    bool isRunning() const { return m_stream != nullptr; }
    QString deviceName() const { return m_deviceName; } // the source actually used

private:
    struct Mark {
        TimePoint moment;
        bool end = false;
    };
    struct Held {
        qint64 at = 0;
        std::vector<float> samples;
    };
    static void streamStateChanged(pa_stream *s, void *userdata);
    static void streamReadable(pa_stream *s, size_t nbytes, void *userdata);
    static void timingUpdated(pa_stream *s, int success, void *userdata);
    // Lock held: hands the frames on; deliverKept() only those from stream
    // position `at` on that lie outside the pauses and before the end.
    void deliver(const float *data, qsizetype frames);
    void deliverKept(qint64 at, const float *data, qsizetype frames);
    void addMark(const Mark &mark);
    // Lock held: asks the server where the stream stands, once at a time.
    void requestTiming();
    // Lock held: places the silence at the start and the waiting marks by
    // the server's last answer (without one, where the blocks waiting began),
    // then hands on the blocks that waited.
    void resolve();
    // Lock held: the stream position (frames) the source had reached at `moment`, when the server told.
    std::optional<qint64> positionAt(TimePoint moment) const;
    void ended();
    QString openStream(const QByteArray &device, int blockFrames, QDeadlineTimer deadline);

    std::unique_ptr<PulseConnection> m_conn;
    pa_stream *m_stream = nullptr;
    DataFn m_onData;
    EndFn m_onEnd;
    bool m_ready = false;
    bool m_stopping = false;
    bool m_endReported = false;
    bool m_timedOut = false;
    int m_rate = 0;
    int m_channels = 0;
    QString m_deviceName;
    // Where the stream stands, on the event thread or under the lock.
    qint64 m_position = 0; // frames taken from the server, holes included
    std::vector<Held> m_held; // blocks that came while a mark or the start's silence waited for its place
    std::optional<TimePoint> m_padFrom; // until the start's silence is placed
    std::vector<qint64> m_cuts; // placed pause and resume positions, in order
    std::optional<qint64> m_end; // the placed end
    bool m_timingRequested = false;
    bool m_timingAnswered = false;
    bool m_timingValid = false;
    TimePoint m_timingAnsweredAt;
    // Marks not placed yet: added from any thread under m_marksLock, which is
    // never held while anything else is done.
    std::mutex m_marksLock;
    std::vector<Mark> m_marks;
    std::atomic<bool> m_marksWaiting{false};
};
