/*
 * Microphone blocks drive the writing: appendMic() converts a block into m_out, measures it, and
 * mixAndWrite() adds the queued system samples and hands the sum to the encoder. appendSystem()
 * only fills the queue, so its sound reaches the file with a later microphone block or the flush
 * in finish(). Failures are not returned to the callers; they collect in counters that snapshot()
 * copies out under the same lock. After finish() the file is gone and further microphone blocks
 * are ignored.
 */
#include "services/AudioFileWriter.h"

#include "platform/AacM4aWriter.h"

#include <QFile>

#include <algorithm>
#include <cmath>

std::shared_ptr<AudioFileWriter> AudioFileWriter::create(const QString &path, QString *error, qint64 maxFrames)
{
    auto file = std::make_unique<AacM4aWriter>();
    if (!file->open(path, /*fragmented=*/true, error))
        return nullptr;
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<AudioFileWriter> w(new AudioFileWriter);
    w->m_file = std::move(file);
    w->m_maxFrames = std::max<qint64>(0, maxFrames);
    return w;
}

AudioFileWriter::~AudioFileWriter()
{
    finish();
}

float AudioFileWriter::rmsLevel(const float *samples, qsizetype count)
{
    float meanSquare = 0;
    if (count > 0) {
        float sum = 0;
        for (qsizetype i = 0; i < count; ++i)
            sum += samples[i] * samples[i];
        meanSquare = sum / float(count);
    }
    float rms = std::sqrt(meanSquare);
    // Keeps log10 away from zero: silence becomes -120 dB, which the lower clamp turns into 0.
    if (rms <= 0.000001f)
        rms = 0.000001f;
    // An rms of 0.1 is -20 dB, so the level is 35 / 55, about 0.64.
    float level = (20.0f * std::log10(rms) + 55.0f) / 55.0f;
    level = std::min(level, 1.0f);
    // Written as a negation so that a NaN from bad samples also ends as 0.
    if (!(level >= 0.0f))
        level = 0.0f;
    return level;
}

void AudioFileWriter::appendMic(const PcmBlock &buffer)
{
    if (buffer.frames <= 0)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_paused || m_finished || !m_file)
        return;
    // At the length limit the file takes nothing more; the engine stops the recording.
    if (m_framesWritten >= m_maxFrames)
        return;

    if (!m_converter || !m_converter->accepts(buffer)) {
        // What the last format's resampler still holds comes before the new format's sound.
        if (m_converter && m_converter->flush(m_out) && !m_out.empty())
            mixAndWrite();
        m_converter = SampleConverter::make(buffer.format, buffer.sampleRate, buffer.channels);
    }
    // A block that cannot be converted is a failed write: dropping it silently
    // would let the clock run over a recording that holds nothing.
    if (!m_converter || !m_converter->convert(buffer, m_out) || m_out.empty()) {
        ++m_consecutiveWriteErrors;
        return;
    }

    m_micLevel = rmsLevel(m_out.data(), qsizetype(m_out.size()));
    mixAndWrite();
}

// Lock held: lays the waiting system audio over m_out and appends it to the file.
void AudioFileWriter::mixAndWrite()
{
    if (!m_pendingSys.empty()) {
        const size_t n = std::min(m_pendingSys.size(), m_out.size());
        // The sum is clamped to full scale: 0.8 + 0.5 is stored as 1.0. Samples past n stay
        // microphone only.
        for (size_t i = 0; i < n; ++i)
            m_out[i] = std::min(std::max(m_out[i] + m_pendingSys[i], -1.0f), 1.0f);
        m_pendingSys.erase(m_pendingSys.begin(), m_pendingSys.begin() + qsizetype(n));
    }

    // The block that crosses the limit is cut: with room for 100 frames, a block of 160 writes
    // 100.
    const qint64 room = m_maxFrames - m_framesWritten;
    const qsizetype count = qsizetype(std::min<qint64>(qint64(m_out.size()), room));
    if (count <= 0)
        return;
    if (m_file->write(m_out.data(), count)) {
        m_framesWritten += count;
        m_consecutiveWriteErrors = 0;
    } else {
        ++m_consecutiveWriteErrors;
        // Keeps the cause of the first failure; a later good write clears the consecutive count
        // but not m_fileFailed.
        if (!m_fileFailed)
            m_fileErrno = m_file->errorCode();
        m_fileFailed = true;
    }
}

void AudioFileWriter::appendSystem(const float *samples, qsizetype count)
{
    if (count <= 0)
        return;
    // Measured before taking the lock, so the microphone thread is not held up by the loop.
    const float level = rmsLevel(samples, count);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_paused)
        return;
    m_systemLevel = level;
    // Checked before inserting, so the queue can pass the limit by one block; once full, new
    // blocks are dropped whole.
    if (qsizetype(m_pendingSys.size()) < kMaxPendingSystemSamples)
        m_pendingSys.insert(m_pendingSys.end(), samples, samples + count);
}

double AudioFileWriter::finish()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_finished)
        return m_duration;
    m_finished = true;
    // A resampling converter still holds the last few milliseconds.
    if (m_file && m_converter && !m_paused && !m_fileFailed && m_converter->flush(m_out) && !m_out.empty())
        mixAndWrite();
    // Computed after the flush so that the tail counts: 24000 frames give 1.5 seconds.
    m_duration = double(m_framesWritten) / kSampleRate;
    if (m_file) {
        m_file->finish();
        m_file.reset();
    }
    m_converter.reset();
    m_pendingSys.clear();
    m_pendingSys.shrink_to_fit();
    return m_duration;
}

void AudioFileWriter::setPaused(bool paused)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_paused = paused;
}

AudioFileWriter::Snapshot AudioFileWriter::snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return Snapshot{m_framesWritten, m_micLevel,    m_systemLevel,
                    m_consecutiveWriteErrors, m_fileFailed, m_fileErrno,
                    m_framesWritten >= m_maxFrames};
}

qsizetype AudioFileWriter::pendingSystemSamples() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return qsizetype(m_pendingSys.size());
}
