#pragma once

#include "platform/audio/SampleConverter.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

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
    // Delivers what the source heard up to `moment` (now or earlier) and is
    // still on its way, then nothing more: waits for the blocks that cover
    // it, cut at that point, at most `timeoutMs` longer than the source's lag.
    // That lag is how much later than the stream began its first sound came,
    // less that sound's own length: a source that renders ahead of time (a
    // virtual device's monitor) had already handed on the sound of that
    // stretch, and what it hears comes that much late for as long as it
    // runs. Call it off the stream's own thread, then stop().
    void drainUntil(TimePoint moment, int timeoutMs);
    static constexpr int kMaxLagMs = 3000; // a longer lag is not waited for
    // Whether the last start() failed because the server did not answer in time.
    bool timedOut() const { return m_timedOut; }
    // Disconnects; no callback runs after it returns.
    void stop();
    bool isRunning() const { return m_stream != nullptr; }
    QString deviceName() const { return m_deviceName; } // the source actually used

private:
    static void streamStateChanged(pa_stream *s, void *userdata);
    static void streamReadable(pa_stream *s, size_t nbytes, void *userdata);
    void deliver(const void *data, qsizetype frames);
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
    // The delivery clock, all on the event thread or under the lock.
    TimePoint m_readyAt; // when the stream began to run
    TimePoint m_lastArrival; // when the latest block came (m_readyAt before any)
    bool m_heardAny = false;
    qint64 m_lag = 0; // frames; see drainUntil()
    qint64 m_delivered = 0; // frames handed on
    qint64 m_drainTarget = -1; // while draining: the frames that reach the stop
};
