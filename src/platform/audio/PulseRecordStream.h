#pragma once

#include "platform/audio/SampleConverter.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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
    // `blockFrames`. Blocks until the stream runs or has failed, at most
    // PulseConnection::kTimeoutMs in all; call it off the main thread.
    bool start(const QByteArray &device, int sampleRate, int channels, int blockFrames, DataFn onData,
               EndFn onEnd, QString *error);
    // Called at the stop, from any thread and without waiting: the blocks
    // that come from now on are held back until drainUntil() has found which
    // of them the source heard before the stop.
    void holdBack() { m_holdBack.store(true); }
    // Delivers what the source heard up to `moment` (now or earlier) and is
    // still on its way, then nothing more. Where the stream stood at that
    // moment is asked of the server (the sound it had taken in, less what a
    // monitor's output still holds), so only the source's own latency is
    // waited for, never the time it took to wake up. Waits at most
    // `timeoutMs` beyond that latency, which counts up to kMaxLatencyMs.
    // Call it off the stream's own thread (after holdBack()), then stop().
    void drainUntil(TimePoint moment, int timeoutMs);
    static constexpr int kMaxLatencyMs = 3000;
    // Whether the last start() failed because the server did not answer in time.
    bool timedOut() const { return m_timedOut; }
    // Disconnects; no callback runs after it returns.
    void stop();
    bool isRunning() const { return m_stream != nullptr; }
    QString deviceName() const { return m_deviceName; } // the source actually used

private:
    static void streamStateChanged(pa_stream *s, void *userdata);
    static void streamReadable(pa_stream *s, size_t nbytes, void *userdata);
    static void timingUpdated(pa_stream *s, int success, void *userdata);
    void deliver(qint64 at, const float *data, qsizetype frames);
    void releaseHeld();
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
    std::atomic<bool> m_holdBack{false};
    struct Held {
        qint64 at = 0;
        std::vector<float> samples;
    };
    std::vector<Held> m_held; // blocks that came after holdBack()
    qint64 m_drainTarget = -1; // while draining: the position the stop had reached
    bool m_timingAnswered = false;
    bool m_timingValid = false;
    TimePoint m_timingAnsweredAt;
};
