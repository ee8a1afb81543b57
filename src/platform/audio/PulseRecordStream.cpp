#include "platform/audio/PulseRecordStream.h"

#include "platform/audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <utility>

namespace {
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
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
        self->ended();
    self->m_conn->signal();
}

// Hands on the frames from stream position `at`, cut at the drain target.
void PulseRecordStream::deliver(qint64 at, const float *data, qsizetype frames)
{
    if (m_stopping || !m_onData)
        return;
    if (m_drainTarget >= 0)
        frames = qsizetype(std::clamp<qint64>(m_drainTarget - at, 0, frames));
    if (frames <= 0)
        return;
    PcmBlock block;
    block.format = PcmBlock::SampleFormat::Float32;
    block.sampleRate = m_rate;
    block.channels = m_channels;
    block.data = data;
    block.frames = frames;
    m_onData(block);
}

void PulseRecordStream::releaseHeld()
{
    for (const Held &h : std::exchange(m_held, {}))
        deliver(h.at, h.samples.data(), qsizetype(h.samples.size()) / m_channels);
}

void PulseRecordStream::streamReadable(pa_stream *s, size_t, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    const size_t frameBytes = sizeof(float) * size_t(self->m_channels);
    while (pa_stream_readable_size(s) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        const auto frames = qsizetype(bytes / frameBytes);
        // A hole (data == null) carries no samples but takes its place.
        if (data && self->m_drainTarget < 0 && self->m_holdBack.load()) {
            const auto *samples = static_cast<const float *>(data);
            const qsizetype count = frames * self->m_channels;
            self->m_held.push_back(Held{self->m_position, std::vector<float>(samples, samples + count)});
        } else if (data) {
            self->deliver(self->m_position, static_cast<const float *>(data), frames);
        }
        self->m_position += frames;
        pa_stream_drop(s);
    }
    if (self->m_drainTarget >= 0)
        self->m_conn->signal();
}

void PulseRecordStream::timingUpdated(pa_stream *, int success, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    self->m_timingAnswered = true;
    self->m_timingValid = success != 0;
    self->m_timingAnsweredAt = std::chrono::steady_clock::now();
    self->m_conn->signal();
}

std::optional<qint64> PulseRecordStream::positionAt(TimePoint moment) const
{
    const pa_timing_info *t = m_timingValid ? pa_stream_get_timing_info(m_stream) : nullptr;
    if (!t || t->write_index_corrupt)
        return std::nullopt;
    // The server's queue ends at write_index; the source holds source_usec
    // more that it has heard, and a monitor is that far ahead of what its
    // output plays (sink_usec), as the server counts a record stream's time.
    const qint64 frameBytes = qint64(sizeof(float)) * m_channels;
    qint64 heard = std::max<qint64>(t->write_index, 0) / frameBytes;
    heard += (qint64(t->source_usec) - qint64(t->sink_usec)) * m_rate / 1000000;
    // That was where it stood when the server answered, transport_usec
    // before the answer came; the stop came earlier.
    const TimePoint measured = m_timingAnsweredAt - std::chrono::microseconds(t->transport_usec);
    if (measured > moment)
        heard -= framesIn(measured - moment, m_rate);
    return heard;
}

void PulseRecordStream::drainUntil(TimePoint moment, int timeoutMs)
{
    if (!m_conn || !m_conn->mainloop())
        return;
    PulseConnection::Locker lock(*m_conn);
    if (!m_stream || !m_ready || m_stopping)
        return;
    m_holdBack.store(true); // if the caller did not
    const QDeadlineTimer answerDeadline(timeoutMs);
    m_timingAnswered = m_timingValid = false;
    if (pa_operation *op = pa_stream_update_timing_info(m_stream, timingUpdated, this)) {
        pa_operation_unref(op);
        m_conn->waitUntil([this] { return m_timingAnswered; }, answerDeadline);
    }
    // Without an answer nothing that came after the stop is kept.
    const qint64 heldFrom = m_held.empty() ? m_position : m_held.front().at;
    const qint64 latest = m_position + qint64(m_rate) * kMaxLatencyMs / 1000;
    m_drainTarget = std::min(positionAt(moment).value_or(heldFrom), latest);
    releaseHeld();
    const qint64 toCome = std::max<qint64>(m_drainTarget - m_position, 0);
    // One allowance for the answer and the blocks, beyond the latency.
    const QDeadlineTimer deadline(std::max<qint64>(answerDeadline.remainingTime(), 0) + toCome * 1000 / m_rate);
    m_conn->waitUntil(
        [this] { return m_position >= m_drainTarget || !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); }, deadline);
    m_stopping = true;
}

bool PulseRecordStream::start(const QByteArray &device, int sampleRate, int channels, int blockFrames, DataFn onData,
                              EndFn onEnd, QString *error)
{
    stop();
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
    m_ready = m_stopping = m_endReported = m_timedOut = false;
    m_position = 0;
    m_holdBack.store(false);
    m_held.clear();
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
