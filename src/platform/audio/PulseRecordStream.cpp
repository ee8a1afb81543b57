#include "platform/audio/PulseRecordStream.h"

#include "platform/audio/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <utility>

namespace {
constexpr qint64 kMaxLatencyMs = 10000;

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

void PulseRecordStream::deliver(const float *data, qsizetype frames)
{
    if (m_stopping || !m_onData || frames <= 0)
        return;
    PcmBlock block;
    block.format = PcmBlock::SampleFormat::Float32;
    block.sampleRate = m_rate;
    block.channels = m_channels;
    block.data = data;
    block.frames = frames;
    m_onData(block);
}

// The frames from stream position `at` that lie before the end and outside
// every pause: a pause runs from an odd-numbered cut to the next one.
void PulseRecordStream::deliverKept(qint64 at, const float *data, qsizetype frames)
{
    qint64 from = at;
    qint64 to = at + frames;
    if (m_end)
        to = std::min(to, *m_end);
    while (from < to) {
        // The cuts at or before `from` say whether it is kept; the next cut ends that stretch.
        const auto next = std::upper_bound(m_cuts.begin(), m_cuts.end(), from);
        const bool kept = (next - m_cuts.begin()) % 2 == 0;
        const qint64 stretchEnd = next == m_cuts.end() ? to : std::min(to, *next);
        if (kept)
            deliver(data + (from - at) * m_channels, qsizetype(stretchEnd - from));
        from = stretchEnd;
    }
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
        // A hole (data == null) carries no samples but takes its place. What
        // comes while a mark or the start's silence waits for its place waits too.
        const bool wait = self->m_padFrom || self->m_marksWaiting.load() || !self->m_held.empty();
        if (data && wait) {
            const auto *samples = static_cast<const float *>(data);
            const qsizetype count = frames * self->m_channels;
            self->m_held.push_back(Held{self->m_position, std::vector<float>(samples, samples + count)});
        } else if (data) {
            self->deliverKept(self->m_position, static_cast<const float *>(data), frames);
        }
        self->m_position += frames;
        pa_stream_drop(s);
    }
    if (self->m_padFrom || self->m_marksWaiting.load())
        self->requestTiming();
    self->m_conn->signal();
}

void PulseRecordStream::requestTiming()
{
    if (m_timingRequested || !m_stream)
        return;
    if (pa_operation *op = pa_stream_update_timing_info(m_stream, timingUpdated, this)) {
        m_timingRequested = true;
        pa_operation_unref(op);
    }
}

void PulseRecordStream::timingUpdated(pa_stream *, int success, void *userdata)
{
    auto *self = static_cast<PulseRecordStream *>(userdata);
    self->m_timingRequested = false;
    self->m_timingAnswered = true;
    self->m_timingValid = success != 0;
    self->m_timingAnsweredAt = std::chrono::steady_clock::now();
    self->resolve();
    self->m_conn->signal();
}

std::optional<qint64> PulseRecordStream::positionAt(TimePoint moment) const
{
    const pa_timing_info *t = m_timingValid && m_stream ? pa_stream_get_timing_info(m_stream) : nullptr;
    if (!t || t->write_index_corrupt)
        return std::nullopt;
    // The server's queue ends at write_index; the source holds source_usec
    // more that it has heard, and a monitor is that far ahead of what its
    // output plays (sink_usec), as the server counts a record stream's time.
    const qint64 frameBytes = qint64(sizeof(float)) * m_channels;
    qint64 heard = std::max<qint64>(t->write_index, 0) / frameBytes;
    heard += (qint64(t->source_usec) - qint64(t->sink_usec)) * m_rate / 1000000;
    // That was where it stood when the server answered, transport_usec
    // before the answer came; the moment may be earlier or later.
    const TimePoint measured = m_timingAnsweredAt - std::chrono::microseconds(t->transport_usec);
    if (measured > moment)
        heard -= framesIn(measured - moment, m_rate);
    else
        heard += framesIn(moment - measured, m_rate);
    return heard;
}

void PulseRecordStream::addMark(const Mark &mark)
{
    std::lock_guard<std::mutex> lock(m_marksLock);
    m_marks.push_back(mark);
    m_marksWaiting.store(true);
}

void PulseRecordStream::cutAt(TimePoint moment)
{
    addMark(Mark{moment, false});
}

void PulseRecordStream::endAt(TimePoint moment)
{
    addMark(Mark{moment, true});
}

void PulseRecordStream::resolve()
{
    // Without an answer, a mark falls where the blocks began to wait (as if
    // heard as they came), and the start gets no silence.
    const qint64 fallback = m_held.empty() ? m_position : m_held.front().at;
    if (m_padFrom && !m_held.empty()) {
        const qint64 startAt = positionAt(*m_padFrom).value_or(0);
        m_padFrom.reset();
        // The source began `-startAt` frames after the start (at most a minute is believed).
        const qint64 silence = std::clamp<qint64>(-startAt, 0, qint64(m_rate) * 60);
        const std::vector<float> zeros(size_t(std::min<qint64>(silence, m_rate)) * size_t(m_channels), 0.0f);
        for (qint64 left = silence; left > 0;) {
            const qint64 n = std::min<qint64>(left, m_rate);
            deliver(zeros.data(), qsizetype(n));
            left -= n;
        }
    }
    std::vector<Mark> marks;
    {
        std::lock_guard<std::mutex> lock(m_marksLock);
        marks = std::exchange(m_marks, {});
        m_marksWaiting.store(false);
    }
    for (const Mark &mark : marks) {
        if (m_end)
            break;
        // A source is believed to hold at most kMaxLatencyMs it has heard
        // and not yet handed over.
        const qint64 latest = m_position + qint64(m_rate) * kMaxLatencyMs / 1000;
        qint64 at = std::clamp<qint64>(positionAt(mark.moment).value_or(fallback), 0, latest);
        if (!m_cuts.empty())
            at = std::max(at, m_cuts.back());
        if (mark.end)
            m_end = at;
        else
            m_cuts.push_back(at);
    }
    if (m_padFrom)
        return; // no sound yet: the blocks wait for the first one's answer
    for (const Held &h : std::exchange(m_held, {}))
        deliverKept(h.at, h.samples.data(), qsizetype(h.samples.size()) / m_channels);
}

void PulseRecordStream::drain(int noProgressMs)
{
    if (!m_conn || !m_conn->mainloop())
        return;
    PulseConnection::Locker lock(*m_conn);
    if (!m_stream || !m_ready || m_stopping)
        return;
    auto good = [this] { return PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); };
    // Where the end falls, as the server tells once the source's next block
    // has come: a source that hands its sound over in large blocks has
    // then caught up with the moment.
    m_conn->waitUntil([&] { return !m_marksWaiting.load() || !good(); }, QDeadlineTimer(noProgressMs));
    if (m_marksWaiting.load() || m_padFrom) {
        m_timingAnswered = false;
        requestTiming();
        m_conn->waitUntil([&] { return m_timingAnswered || !good(); }, QDeadlineTimer(noProgressMs));
        if (!m_timingAnswered)
            m_timingValid = false;
        resolve();
        // No sound came at all: nothing to place after silence.
        m_padFrom.reset();
        resolve();
    }
    // Then every block up to it, as long as blocks keep coming.
    qint64 last = m_position;
    while (m_end && m_position < *m_end && good()) {
        m_conn->waitUntil([&] { return m_position >= *m_end || m_position != last || !good(); },
                          QDeadlineTimer(noProgressMs));
        if (m_position == last)
            break; // no block for noProgressMs: the source has stopped
        last = m_position;
    }
    m_stopping = true;
}

bool PulseRecordStream::start(const QByteArray &device, int sampleRate, int channels, int blockFrames, DataFn onData,
                              EndFn onEnd, QString *error, std::optional<TimePoint> padFrom)
{
    stop();
    m_onData = std::move(onData);
    m_onEnd = std::move(onEnd);
    m_ready = m_stopping = m_endReported = m_timedOut = false;
    m_position = 0;
    m_held.clear();
    m_padFrom = padFrom;
    m_cuts.clear();
    m_end.reset();
    m_timingRequested = m_timingAnswered = m_timingValid = false;
    {
        std::lock_guard<std::mutex> lock(m_marksLock);
        m_marks.clear();
        m_marksWaiting.store(false);
    }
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
