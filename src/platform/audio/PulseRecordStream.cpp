#include "platform/audio/PulseRecordStream.h"

#include "platform/audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>

namespace {
// A first sound later than this behind the stream's start comes from a
// source that lags; less is the ordinary way from the device to us.
constexpr int kLagFloorMs = 50;

qint64 framesIn(std::chrono::steady_clock::duration d, int rate)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * rate / 1000000;
}
} // namespace

PulseRecordStream::PulseRecordStream() = default;

PulseRecordStream::~PulseRecordStream()
{
    stop();
}

void PulseRecordStream::ended()
{
    if (m_stopping || m_endReported || !m_ready)
        return;
    m_endReported = true;
    if (m_onEnd)
        m_onEnd();
}

void PulseRecordStream::streamStateChanged(pa_stream *s, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY)
        self->m_readyAt = self->m_lastArrival = std::chrono::steady_clock::now();
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
        self->ended();
    self->m_conn->signal();
}

void PulseRecordStream::deliver(const void *data, qsizetype frames)
{
    if (m_stopping || !m_onData)
        return;
    // While draining, what comes after the stop is not handed on.
    if (m_drainTarget >= 0)
        frames = qsizetype(std::min<qint64>(frames, m_drainTarget - m_delivered));
    if (frames <= 0)
        return;
    PcmBlock block;
    block.format = PcmBlock::SampleFormat::Float32;
    block.sampleRate = m_rate;
    block.channels = m_channels;
    block.data = data;
    block.frames = frames;
    m_onData(block);
    m_delivered += frames;
}

void PulseRecordStream::streamReadable(pa_stream *s, size_t, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    const size_t frameBytes = sizeof(float) * size_t(self->m_channels);
    const auto now = std::chrono::steady_clock::now();
    if (!self->m_heardAny && pa_stream_readable_size(s) > 0) {
        // What waits now reaches back its own length from now; the time
        // before that since the stream runs is the source's lag.
        self->m_heardAny = true;
        const qint64 waiting = qint64(pa_stream_readable_size(s) / frameBytes);
        const qint64 lag = framesIn(now - self->m_readyAt, self->m_rate) - waiting;
        if (lag > qint64(self->m_rate) * kLagFloorMs / 1000)
            self->m_lag = std::min(lag, qint64(self->m_rate) * kMaxLagMs / 1000);
    }
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        // A hole (data == null) carries no samples: skip it.
        if (data)
            self->deliver(data, qsizetype(bytes / frameBytes));
        pa_stream_drop(s);
    }
    self->m_lastArrival = now;
    if (self->m_drainTarget >= 0)
        self->m_conn->signal();
}

void PulseRecordStream::drainUntil(TimePoint moment, int timeoutMs)
{
    if (!m_conn || !m_conn->mainloop())
        return;
    PulseConnection::Locker lock(*m_conn);
    if (!m_stream || !m_ready || m_stopping)
        return;
    // Each block brings the sound up to about the time it came, less the
    // source's lag: what was heard since then is still on its way.
    const qint64 sinceLast = moment > m_lastArrival ? framesIn(moment - m_lastArrival, m_rate) : 0;
    m_drainTarget = m_delivered + sinceLast + m_lag;
    const QDeadlineTimer deadline(timeoutMs + m_lag * 1000 / m_rate);
    m_conn->waitUntil(
        [this] { return m_delivered >= m_drainTarget || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); }, deadline);
    m_stopping = true;
}

bool PulseRecordStream::start(const QByteArray &device, int sampleRate, int channels, int blockFrames, DataFn onData,
                              EndFn onEnd, QString *error)
{
    stop();
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
    m_ready = m_stopping = m_endReported = m_timedOut = false;
    m_heardAny = false;
    m_lag = 0;
    m_delivered = 0;
    m_drainTarget = -1;
    m_rate = sampleRate;
    m_channels = channels;
    m_conn = std::make_unique<PulseConnection>();
    m_conn->setOnBroken([this] { ended(); });

    auto fail = [&](const QString &why) {
        m_timedOut = m_conn && m_conn->timedOut();
        stop();
        if (error)
            *error = why;
        return false;
    };
    // One deadline for the connection and the stream together.
    const QDeadlineTimer deadline(PulseConnection::kTimeoutMs);
    QString why;
    if (!m_conn->connect(QStringLiteral("Talvik"), &why, deadline))
        return fail(why);

    {
        PulseConnection::Locker lock(*m_conn);
        why = openStream(device, blockFrames, deadline);
    }
    if (!why.isEmpty())
        return fail(why);
    return true;
}

// Lock held. Returns an empty text once the stream runs, else the reason.
QString PulseRecordStream::openStream(const QByteArray &device, int blockFrames, QDeadlineTimer deadline)
{
    auto serverError = [this] { return QString::fromUtf8(pa_strerror(pa_context_errno(m_conn->context()))); };
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = uint32_t(m_rate);
    spec.channels = uint8_t(m_channels);
    m_stream = pa_stream_new(m_conn->context(), "capture", &spec, nullptr);
    if (!m_stream)
        return serverError();
    pa_stream_set_state_callback(m_stream, streamStateChanged, this);
    pa_stream_set_read_callback(m_stream, streamReadable, this);

    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(blockFrames) * uint32_t(sizeof(float)) * uint32_t(m_channels);
    const char *dev = device.isEmpty() ? nullptr : device.constData();
    // Bound to its device: when the device goes away the stream ends and the
    // owner hears of it, instead of recording whatever the server moves it to.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_stream, dev, &attr, flags) < 0)
        return serverError();
    const bool settled = m_conn->waitUntil(
        [this] {
            const pa_stream_state_t st = pa_stream_get_state(m_stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        deadline);
    if (m_conn->timedOut())
        return QStringLiteral("sound server did not answer");
    if (!settled || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        const QString why = serverError();
        return why.isEmpty() ? QStringLiteral("stream failed") : why;
    }
    m_ready = true;
    m_deviceName = QString::fromUtf8(pa_stream_get_device_name(m_stream));
    return {};
}

void PulseRecordStream::stop()
{
    if (!m_conn)
        return;
    if (m_conn->mainloop()) {
        PulseConnection::Locker lock(*m_conn);
        m_stopping = true;
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
    }
    m_conn->setOnBroken({});
    m_conn.reset(); // disconnects and joins the event thread
    m_stream = nullptr;
    m_ready = false;
}
