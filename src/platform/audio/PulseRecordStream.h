#pragma once

#include "platform/audio/SampleConverter.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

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
    // Whether the last start() failed because the server did not answer in time.
    bool timedOut() const { return m_timedOut; }
    // Disconnects; no callback runs after it returns.
    void stop();
    bool isRunning() const { return m_stream != nullptr; }
    QString deviceName() const { return m_deviceName; } // the source actually used

private:
    static void streamStateChanged(pa_stream *s, void *userdata);
    static void streamReadable(pa_stream *s, size_t nbytes, void *userdata);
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
};
