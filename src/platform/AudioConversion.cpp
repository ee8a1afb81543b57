/*
 * Converts audio files to 16 kHz mono, either as an AAC .m4a copy for upload or as a 16-bit WAV,
 * and measures their duration. A source object demuxes, decodes and resamples into a byte queue,
 * and a shared loop takes blocks from it and passes them to a write callback for the output
 * format. The upload path first tries to copy AAC packets unchanged; it decides that before
 * reading a packet, so the same source can still be decoded from its start. Cancellation is polled
 * between packets and blocks, and failures are reported through a TranscriptionError.
 */
#include "platform/AudioConversion.h"

#include "core/AppPaths.h"
#include "core/FileErrors.h"
#include "platform/AacM4aWriter.h"
#include "platform/AvErrorText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <QDir>
#include <QFile>
#include <QUuid>

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace AudioConversion {

namespace {

// The cause of a failed read of the source, in Korean.
QString openCause(int err)
{
    // `err` is a negative FFmpeg code here, whereas writeFailure() and fileCause() take a plain
    // errno.
    return AvErrorText::cause(err, /*reading=*/true) + QLatin1Char('.');
}

// A failed write of an encoded copy, with its cause when the writer knows it.
QString writeFailure(int errnum)
{
    return errnum ? QStringLiteral("오디오 파일을 쓸 수 없습니다: %1.").arg(FileErrors::cause(errnum))
                  : QStringLiteral("오디오 파일을 쓸 수 없습니다.");
}

// The cause of a failed file step, from the errno the failed call left.
QString fileCause(int errnum)
{
    return errnum ? FileErrors::cause(errnum) + QLatin1Char('.') : QStringLiteral("파일을 쓰지 못했습니다.");
}

TranscriptionError message(const char *text)
{
    return TranscriptionError{QString::fromUtf8(text)};
}

TranscriptionError message(const QString &text)
{
    return TranscriptionError{text};
}

// fill() reports the end of the source as `ok` too; Source::finished() tells the two apart.
enum class Pull { ok, finished, readError, cancelled };

// Demuxes the best audio stream of a file, decodes it and resamples it to
// 16 kHz mono in one sample format. Converted frames queue in `fifo` until the
// caller takes them a block at a time; at the end of the source the decoder
// and the resampler are drained, so the queue ends with the resampler's tail.
class Source {
public:
    // The output is mono, so a frame is one sample: 4 bytes for AV_SAMPLE_FMT_FLT, 2 for
    // AV_SAMPLE_FMT_S16.
    explicit Source(AVSampleFormat outFormat)
        : m_outFormat(outFormat), m_bytesPerFrame(av_get_bytes_per_sample(outFormat))
    {
    }

    // These functions accept null, so a source whose open() failed halfway is released the same
    // way.
    ~Source()
    {
        swr_free(&m_swr);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        avcodec_free_context(&m_dec);
        avformat_close_input(&m_ic);
    }

    // Opens the file and its decoder. On failure fills `error`.
    bool open(const QString &path, TranscriptionError *error)
    {
        av_log_set_level(AV_LOG_ERROR);
        const QByteArray file = QFile::encodeName(path);
        int r = avformat_open_input(&m_ic, file.constData(), nullptr, nullptr);
        if (r < 0) {
            *error = message(QStringLiteral("오디오 파일을 열 수 없습니다: %1").arg(openCause(r)));
            return false;
        }
        if ((r = avformat_find_stream_info(m_ic, nullptr)) < 0) {
            *error = message(QStringLiteral("오디오 파일을 열 수 없습니다: %1").arg(openCause(r)));
            return false;
        }
        const AVCodec *codec = nullptr;
        m_stream = av_find_best_stream(m_ic, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        // A readable file with no audio in it, such as a silent video, gets its own message
        // instead of an open error.
        if (m_stream == AVERROR_STREAM_NOT_FOUND) {
            *error = message(kNoAudio);
            return false;
        }
        if (m_stream < 0 || !codec) {
            *error = message(QStringLiteral("오디오 파일을 열 수 없습니다: %1").arg(openCause(m_stream < 0 ? m_stream : AVERROR_DECODER_NOT_FOUND)));
            return false;
        }
        // Lets the demuxer drop video and other streams early. It is a hint, so fill() still
        // checks the stream of the packets it gets.
        for (unsigned i = 0; i < m_ic->nb_streams; ++i) {
            if (int(i) != m_stream)
                m_ic->streams[i]->discard = AVDISCARD_ALL;
        }
        m_dec = avcodec_alloc_context3(codec);
        if (!m_dec) {
            *error = message(kBufferAllocFailed);
            return false;
        }
        if ((r = avcodec_parameters_to_context(m_dec, m_ic->streams[m_stream]->codecpar)) < 0
            || (r = avcodec_open2(m_dec, codec, nullptr)) < 0) {
            *error = message(QStringLiteral("오디오 파일을 열 수 없습니다: %1").arg(openCause(r)));
            return false;
        }
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!m_packet || !m_frame) {
            *error = message(kBufferAllocFailed);
            return false;
        }
        return true;
    }

    // The opened file and its audio stream, for reading packets directly.
    AVFormatContext *formatContext() const { return m_ic; }
    // Packets read through formatContext() are gone for fill(), so a source serves either packet
    // copying or decoding.
    int streamIndex() const { return m_stream; }

    qint64 queuedFrames() const { return qint64(m_fifo.size() - m_fifoHead) / m_bytesPerFrame; }
    // Valid until the next fill() or consume(), since both can move the queue's memory.
    const uint8_t *queued() const { return m_fifo.data() + m_fifoHead; }
    // `frames` must not exceed queuedFrames(). Taken bytes are first just skipped by moving the
    // head, and erased once they exceed one block: after one whole block the head stands exactly
    // at the limit and nothing moves, after a second the two are erased together. That saves
    // shifting the queue for each block.
    void consume(qint64 frames)
    {
        m_fifoHead += size_t(frames) * size_t(m_bytesPerFrame);
        if (m_fifoHead >= m_fifo.size()) {
            m_fifo.clear();
            m_fifoHead = 0;
        } else if (m_fifoHead > size_t(kBlockFrames) * size_t(m_bytesPerFrame)) {
            m_fifo.erase(m_fifo.begin(), m_fifo.begin() + qsizetype(m_fifoHead));
            m_fifoHead = 0;
        }
    }
    bool finished() const { return m_finished; }
    // fill() reports a resampler that could not be set up as a read error; callers check this flag
    // to give the more exact message.
    bool converterFailed() const { return m_converterFailed; }

    // Converts source audio until at least `want` frames are queued or the
    // source has ended (and everything was drained).
    Pull fill(qint64 want, const CancelToken &cancel)
    {
        while (!m_finished && queuedFrames() < want) {
            if (cancel.isCancelled())
                return Pull::cancelled;
            int r = av_read_frame(m_ic, m_packet);
            // Some demuxers end with another error when the data stops in the middle of a unit. If
            // the input is at its end and had no I/O error, that counts as the end, so a cut-off
            // file keeps what came before.
            if (r == AVERROR_EOF || (r < 0 && m_ic->pb && avio_feof(m_ic->pb) && m_ic->pb->error == 0)) {
                // End of the source: drain the decoder, then the resampler.
                avcodec_send_packet(m_dec, nullptr);
                if (!receiveFrames())
                    return Pull::readError;
                if (!drainResampler())
                    return Pull::readError;
                // Set after both drains succeeded, so a true finished() means that nothing more
                // will join the queue.
                m_finished = true;
                break;
            }
            if (r < 0)
                return Pull::readError;
            if (m_packet->stream_index != m_stream) {
                av_packet_unref(m_packet);
                continue;
            }
            r = avcodec_send_packet(m_dec, m_packet);
            // The decoder holds its own reference to the data, so the packet can be released
            // whatever the result was.
            av_packet_unref(m_packet);
            // A damaged packet is skipped, as players do; the decoder resyncs.
            if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN))
                return Pull::readError;
            // Taking out all ready frames after each packet keeps the decoder able to accept the
            // next one.
            if (!receiveFrames())
                return Pull::readError;
        }
        return Pull::ok;
    }

private:
    // Needing more input and being fully drained both count as success; the caller knows which of
    // the two it asked for.
    bool receiveFrames()
    {
        for (;;) {
            int r = avcodec_receive_frame(m_dec, m_frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            // The damaged frame is dropped and the decoder asked for the next.
            if (r == AVERROR_INVALIDDATA)
                continue;
            if (r < 0)
                return false;
            const bool ok = convert(m_frame);
            av_frame_unref(m_frame);
            if (!ok)
                return false;
        }
    }

    // Builds a new resampler for this frame's shape and records the shape on success, for
    // sameInput() to compare with. A frame that gives just a channel count gets the default layout
    // for it, for example stereo for 2; if the count is missing too, the decoder's is used.
    bool configure(const AVFrame *f)
    {
        AVChannelLayout in{};
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
            const int channels = f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : m_dec->ch_layout.nb_channels;
            if (channels <= 0)
                return false;
            av_channel_layout_default(&in, channels);
        } else if (av_channel_layout_copy(&in, &f->ch_layout) < 0) {
            return false;
        }
        AVChannelLayout out = AV_CHANNEL_LAYOUT_MONO;
        // The old resampler's tail is lost here, so convert() drains it before calling this.
        swr_free(&m_swr);
        int r = swr_alloc_set_opts2(&m_swr, &out, m_outFormat, kSampleRate, &in, AVSampleFormat(f->format),
                                    f->sample_rate, 0, nullptr);
        const bool ok = r >= 0 && m_swr && swr_init(m_swr) >= 0;
        if (ok) {
            av_channel_layout_uninit(&m_inLayout);
            av_channel_layout_copy(&m_inLayout, &in);
            m_inFormat = f->format;
            m_inRate = f->sample_rate;
        }
        av_channel_layout_uninit(&in);
        return ok;
    }

    bool sameInput(const AVFrame *f) const
    {
        if (!m_swr || f->format != m_inFormat || f->sample_rate != m_inRate)
            return false;
        // configure() stored a default layout for such frames, and a full comparison of an
        // unspecified layout with a specified one reports a difference. Comparing counts avoids a
        // new resampler for each frame.
        if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            return f->ch_layout.nb_channels == m_inLayout.nb_channels;
        return av_channel_layout_compare(&f->ch_layout, &m_inLayout) == 0;
    }

    // Appends the resampler's output for `in` (null: drain) to the queue.
    int run(const uint8_t **in, int inFrames)
    {
        // An upper bound that includes samples held back inside the resampler.
        const int room = swr_get_out_samples(m_swr, inFrames);
        if (room < 0)
            return room;
        if (room == 0)
            return 0;
        const size_t old = m_fifo.size();
        m_fifo.resize(old + size_t(room) * size_t(m_bytesPerFrame));
        // Mono output has a single plane, so one pointer is enough. It is taken after the resize,
        // which may have moved the memory.
        uint8_t *out = m_fifo.data() + old;
        const int n = swr_convert(m_swr, &out, room, in, inFrames);
        // Cuts the queue to what was really written. In 16-bit samples, room for 1100 frames adds
        // 2200 bytes, and 1000 converted frames leave 2000. An error restores the old size.
        m_fifo.resize(old + size_t(std::max(n, 0)) * size_t(m_bytesPerFrame));
        return n;
    }

    // A frame without samples or without a rate is passed over as a success, so it doesn't end the
    // conversion.
    bool convert(const AVFrame *f)
    {
        if (f->sample_rate <= 0 || f->nb_samples <= 0)
            return true;
        if (!sameInput(f)) {
            // A new input shape (chained streams): finish the old one first.
            if (m_swr && !drainResampler())
                return false;
            if (!configure(f)) {
                m_converterFailed = true;
                return false;
            }
        }
        return run(const_cast<const uint8_t **>(f->extended_data), f->nb_samples) >= 0;
    }

    // The resampler holds back some samples for its filter; null input brings them out, repeated
    // until none are left. No resampler exists if no usable frame was decoded.
    bool drainResampler()
    {
        if (!m_swr)
            return true;
        for (;;) {
            const int n = run(nullptr, 0);
            if (n < 0)
                return false;
            if (n == 0)
                return true;
        }
    }

    AVSampleFormat m_outFormat;
    int m_bytesPerFrame;
    AVFormatContext *m_ic = nullptr;
    AVCodecContext *m_dec = nullptr;
    int m_stream = -1;
    SwrContext *m_swr = nullptr;
    // With the format and rate below, the input shape `m_swr` was built for.
    AVChannelLayout m_inLayout{};
    int m_inFormat = -1;
    int m_inRate = 0;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    // Converted samples as raw bytes; those before `m_fifoHead` were already taken.
    std::vector<uint8_t> m_fifo;
    size_t m_fifoHead = 0;
    bool m_finished = false;
    bool m_converterFailed = false;
};

// The block loop both conversions share: cancellation before each block, the
// running total, the cap test before a block is written, and "no audio".
bool convertBlocks(Source &source, std::optional<qint64> cap, const CancelToken &cancel,
                   const std::function<bool(const uint8_t *, int, TranscriptionError *)> &write,
                   qint64 *produced, TranscriptionError *error)
{
    *produced = 0;
    // Writes whole blocks until the source ends, then the rest: two and a half blocks of audio
    // arrive as two full writes and one half-size write.
    for (;;) {
        if (cancel.isCancelled()) {
            *error = TranscriptionError::cancellation();
            return false;
        }
        switch (source.fill(kBlockFrames, cancel)) {
        case Pull::cancelled:
            *error = TranscriptionError::cancellation();
            return false;
        case Pull::readError:
            *error = message(kReadFailed);
            return false;
        case Pull::ok:
        case Pull::finished:
            break;
        }
        const int n = int(std::min<qint64>(source.queuedFrames(), kBlockFrames));
        if (n > 0) {
            *produced += n;
            // The total is raised before the test, so a block that crosses the cap isn't written.
            // With a cap of 1000 frames and blocks of 400, the third makes 1200 and is refused; a
            // total of exactly 1000 passes.
            if (cap && *produced > *cap) {
                *error = message(kCapExceeded);
                return false;
            }
            // The callback fills `error` itself when it returns false.
            if (!write(source.queued(), n, error))
                return false;
            source.consume(n);
        }
        // Both tests are needed: a source can finish while more than one block is still queued.
        if (source.finished() && source.queuedFrames() == 0)
            break;
    }
    // Reached when an audio stream exists but gave no samples.
    if (*produced < 1) {
        *error = message(kNoAudio);
        return false;
    }
    return true;
}

// `notApplicable` leaves both the error and the source's packets untouched, so decoding can
// follow; `failed` means the error is filled in.
enum class PacketCopy { done, notApplicable, failed };

// The upload copy without decoding: when the source's audio is already what
// the copy holds (AAC-LC, 16 kHz, mono, as every recording of ours), its
// packets go unchanged into a non-fragmented .m4a. Other sources are
// notApplicable and take the decoding path. Cancellation is checked before
// each packet, and the cap before a packet is written; *produced counts the
// frames written.
PacketCopy copyAacPackets(AVFormatContext *ic, int index, const QString &dest, std::optional<qint64> cap,
                          const CancelToken &cancel, qint64 *produced, TranscriptionError *error)
{
    // Releases the muxer on every return. After a successful copy `pb` is already closed and null,
    // and closing it again does nothing.
    struct Output {
        AVFormatContext *oc = nullptr;
        AVPacket *packet = nullptr;
        ~Output()
        {
            av_packet_free(&packet);
            if (oc) {
                avio_closep(&oc->pb);
                avformat_free_context(oc);
            }
        }
    } r;
    *produced = 0;
    const AVStream *source = ic->streams[index];
    const AVCodecParameters *par = source->codecpar;
    // All four must match, as the packets are not altered: another profile, rate or channel count
    // would end up in the copy as it is.
    if (par->codec_id != AV_CODEC_ID_AAC || par->profile != FF_PROFILE_AAC_LOW || par->sample_rate != kSampleRate
        || par->ch_layout.nb_channels != 1)
        return PacketCopy::notApplicable;

    const auto writeFailed = [error] {
        *error = message(QStringLiteral("오디오 파일을 쓸 수 없습니다."));
        return PacketCopy::failed;
    };
    const QByteArray out = QFile::encodeName(dest);
    if (avformat_alloc_output_context2(&r.oc, nullptr, "ipod", out.constData()) < 0 || !r.oc)
        return writeFailed();
    AVStream *target = avformat_new_stream(r.oc, nullptr);
    r.packet = av_packet_alloc();
    if (!target || !r.packet || avcodec_parameters_copy(target->codecpar, par) < 0)
        return writeFailed();
    // The tag belongs to the source's container; 0 lets the muxer choose one that fits its own.
    target->codecpar->codec_tag = 0;
    target->time_base = AVRational{1, kSampleRate};
    // The file already exists, created owner-only by the caller. Opening it again empties it and
    // keeps its permissions. Writing the header may change `target->time_base`, which is why
    // packets are later rescaled to that field and not to a fixed rate.
    if (avio_open(&r.oc->pb, out.constData(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(r.oc, nullptr) < 0)
        return writeFailed();

    const AVRational frames{1, kSampleRate};
    for (;;) {
        if (cancel.isCancelled()) {
            *error = TranscriptionError::cancellation();
            return PacketCopy::failed;
        }
        const int read = av_read_frame(ic, r.packet);
        // Stricter than Source::fill(): an error other than AVERROR_EOF fails the copy, even at
        // the end of the data.
        if (read == AVERROR_EOF)
            break;
        if (read < 0) {
            *error = message(kReadFailed);
            return PacketCopy::failed;
        }
        if (r.packet->stream_index != index) {
            av_packet_unref(r.packet);
            continue;
        }
        // Counts in 16 kHz frames whatever the source's time unit is: a duration of 64 in
        // milliseconds is 64 * 16000 / 1000 = 1024 frames.
        const qint64 length = r.packet->duration > 0 ? av_rescale_q(r.packet->duration, source->time_base, frames)
                                                      : 1024; // one AAC frame
        if (cap && *produced + length > *cap) {
            *error = message(kCapExceeded);
            return PacketCopy::failed;
        }
        *produced += length;
        av_packet_rescale_ts(r.packet, source->time_base, target->time_base);
        r.packet->stream_index = target->index;
        // The packet's byte offset in the source means nothing in the new file.
        r.packet->pos = -1;
        // Takes over the packet's data and leaves the packet blank, ready for the next read.
        if (av_interleaved_write_frame(r.oc, r.packet) < 0)
            return writeFailed();
    }
    if (*produced < 1) {
        *error = message(kNoAudio);
        return PacketCopy::failed;
    }
    // The trailer holds the index that makes the file playable, so it comes before closing.
    // Closing is checked as well, because buffered bytes may reach the disk only then.
    if (av_write_trailer(r.oc) < 0 || avio_closep(&r.oc->pb) < 0)
        return writeFailed();
    return PacketCopy::done;
}

// Creates `path` owner-only; with `exclusive` it must not exist yet.
bool createPrivateFile(const QString &path, bool exclusive, QString *why)
{
    // Makes the file before the real writer opens it by path, so that a new file has its
    // restricted mode from the start. O_NOFOLLOW makes the call fail if `path` is a symbolic link.
    const QByteArray p = QFile::encodeName(path);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    flags |= exclusive ? O_EXCL : O_TRUNC;
    const int fd = ::open(p.constData(), flags, 0600);
    if (fd < 0) {
        *why = fileCause(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Writes byte by byte, so the result doesn't depend on the machine's byte order: 16000 is 0x3E80
// and becomes 80 3E 00 00.
void putLE32(char *p, quint32 v)
{
    p[0] = char(v & 0xff);
    p[1] = char((v >> 8) & 0xff);
    p[2] = char((v >> 16) & 0xff);
    p[3] = char((v >> 24) & 0xff);
}

void putLE16(char *p, quint16 v)
{
    p[0] = char(v & 0xff);
    p[1] = char((v >> 8) & 0xff);
}

// Builds the fixed 44-byte header for 16-bit mono PCM. One second of audio is 32000 data bytes,
// which gives a data size of 32000 and a RIFF size of 32036.
QByteArray wavHeader(qint64 dataBytes)
{
    // Both sizes are 32-bit and the RIFF size is 36 larger, so data stops at 4294967259 to keep
    // the sum from wrapping round.
    const quint32 data = quint32(std::min<qint64>(dataBytes, 0xFFFFFFFFLL - 36));
    QByteArray h(44, '\0');
    char *p = h.data();
    std::memcpy(p, "RIFF", 4);
    putLE32(p + 4, 36 + data);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    // Length of the format fields that follow, up to the "data" mark.
    putLE32(p + 16, 16);
    putLE16(p + 20, 1);                    // linear PCM
    putLE16(p + 22, 1);                    // mono
    putLE32(p + 24, kSampleRate);
    putLE32(p + 28, kSampleRate * 2);      // bytes per second
    putLE16(p + 32, 2);                    // block align
    putLE16(p + 34, 16);                   // bits per sample
    std::memcpy(p + 36, "data", 4);
    putLE32(p + 40, data);
    return h;
}

} // namespace

const QStringList &supportedExtensions()
{
    // The conversions below don't consult this list; they go by what FFmpeg finds in the file.
    static const QStringList list{QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("mp3"),
                                  QStringLiteral("mp4"), QStringLiteral("flac"), QStringLiteral("ogg"),
                                  QStringLiteral("aac"), QStringLiteral("caf"), QStringLiteral("mov")};
    return list;
}

QString uploadsDir()
{
    // Creates the folder if needed and restricts it on each call, including one that already
    // existed. Failure isn't reported here, so makeUploadCopyWithCap() checks that the folder is
    // there.
    const QString dir = AppPaths::workDir() + QStringLiteral("/talvik-mac-uploads");
    AppPaths::ensureDir(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

std::optional<double> audioDuration(const QString &path)
{
    // Walks through all packets without decoding them and measures from their timestamps, so the
    // result doesn't rest on a duration stated in the container. The time taken grows with the
    // file's length.
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    std::optional<double> result;
    AVPacket *packet = av_packet_alloc();
    const int stream = avformat_find_stream_info(ic, nullptr) >= 0
        ? av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)
        : -1;
    if (stream >= 0 && packet) {
        const AVRational tb = ic->streams[stream]->time_base;
        int64_t first = AV_NOPTS_VALUE;
        int64_t end = AV_NOPTS_VALUE;
        int64_t summed = 0;
        // A cut-off last fragment ends the reading with an error: what came
        // before it counts.
        while (av_read_frame(ic, packet) >= 0) {
            if (packet->stream_index == stream) {
                summed += packet->duration;
                if (packet->pts != AV_NOPTS_VALUE) {
                    // Keeps the earliest start and the latest end, so packets may come in any
                    // order.
                    if (first == AV_NOPTS_VALUE || packet->pts < first)
                        first = packet->pts;
                    if (end == AV_NOPTS_VALUE || packet->pts + packet->duration > end)
                        end = packet->pts + packet->duration;
                }
            }
            av_packet_unref(packet);
        }
        // Summed durations serve only when no packet had a timestamp. With a time base of 1/16000
        // and packets of 1024 at 1024 and 2048, the span is 3072 - 1024 = 2048, or 0.128 seconds.
        const int64_t span = first != AV_NOPTS_VALUE ? end - first : summed;
        if (span > 0)
            result = double(span) * av_q2d(tb);
    }
    av_packet_free(&packet);
    avformat_close_input(&ic);
    return result;
}

// Makes up a unique name and creates no file.
QString newWhisperWavPath()
{
    return AppPaths::workDir() + QStringLiteral("/whisper-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");
}

std::optional<UploadCopy> makeUploadCopy(const QString &source, bool enforceFourHourCap, const CancelToken &cancel,
                                         TranscriptionError *error)
{
    return makeUploadCopyWithCap(source, enforceFourHourCap ? std::optional<qint64>(kFourHourCapFrames) : std::nullopt,
                                 cancel, error);
}

std::optional<UploadCopy> makeUploadCopyWithCap(const QString &sourcePath, std::optional<qint64> capFrames,
                                                const CancelToken &cancel, TranscriptionError *errorOut)
{
    TranscriptionError localError;
    // Callers may pass null; the local object lets the code below write to `error` without testing
    // it.
    TranscriptionError *error = errorOut ? errorOut : &localError;

    const QString dir = uploadsDir();
    if (!QFileInfo(dir).isDir()) {
        *error = message(QStringLiteral("작업 폴더를 만들 수 없습니다."));
        return std::nullopt;
    }
    const QString dest = dir + QStringLiteral("/upload-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".m4a");

    QString why;
    // Exclusive, so an existing file of that name is an error and isn't overwritten.
    if (!createPrivateFile(dest, true, &why)) {
        *error = message(QStringLiteral("오디오 파일을 만들 수 없습니다: %1").arg(why));
        return std::nullopt;
    }
    // From here on every failure removes the copy.
    auto fail = [&]() -> std::optional<UploadCopy> {
        QFile::remove(dest);
        return std::nullopt;
    };

    if (cancel.isCancelled()) {
        *error = TranscriptionError::cancellation();
        return fail();
    }
    // Float samples, because that is what AacM4aWriter::write() takes.
    Source source(AV_SAMPLE_FMT_FLT);
    if (!source.open(sourcePath, error))
        return fail();
    qint64 copied = 0;
    // Tried first because it skips decoding and encoding, which also keeps the sound unchanged.
    switch (copyAacPackets(source.formatContext(), source.streamIndex(), dest, capFrames, cancel, &copied, error)) {
    case PacketCopy::done:
        return UploadCopy{dest, double(copied) / double(kSampleRate)};
    case PacketCopy::failed:
        return fail();
    case PacketCopy::notApplicable:
        break;
    }

    AacM4aWriter writer;
    QString openError;
    // A plain file rather than a fragmented one: its index is written by finish(), and until then
    // it can't be played.
    if (!writer.open(dest, false, &openError)) {
        *error = message(openError);
        return fail();
    }
    qint64 produced = 0;
    const bool ok = convertBlocks(
        source, capFrames, cancel,
        [&writer](const uint8_t *data, int n, TranscriptionError *e) {
            if (writer.write(reinterpret_cast<const float *>(data), n))
                return true;
            *e = message(writeFailure(writer.errorCode()));
            return false;
        },
        &produced, error);
    if (!ok) {
        // Closes the file before fail() removes it. The result doesn't matter, as the copy is
        // discarded.
        writer.finish();
        // A resampler that could not be set up arrived here as a read error, so its message is
        // replaced; a cancellation keeps its own.
        if (source.converterFailed() && !error->cancelled)
            *error = message(kConverterInitFailed);
        return fail();
    }
    // Encodes the samples short of a whole frame and writes the index, so a full disk may show up
    // only here.
    if (!writer.finish()) {
        *error = message(writeFailure(writer.errorCode()));
        return fail();
    }
    // The length comes from the frames handed to the encoder: 48000 frames are 3 seconds. The file
    // now belongs to the caller.
    return UploadCopy{dest, double(produced) / double(kSampleRate)};
}

// Unlike the upload copy, a failure doesn't remove `dest`, so a partial file may be left for the
// caller to deal with.
std::optional<double> makeWav16k(const QString &sourcePath, const QString &dest, const CancelToken &cancel,
                                 TranscriptionError *errorOut)
{
    TranscriptionError localError;
    TranscriptionError *error = errorOut ? errorOut : &localError;

    if (cancel.isCancelled()) {
        *error = TranscriptionError::cancellation();
        return std::nullopt;
    }
    // 16-bit samples, as wavHeader() declares. The source is opened before `dest` is touched, so
    // an unreadable source leaves an existing file there as it was.
    Source source(AV_SAMPLE_FMT_S16);
    if (!source.open(sourcePath, error))
        return std::nullopt;

    QString why;
    if (!createPrivateFile(dest, false, &why)) {
        *error = message(QStringLiteral("오디오 파일을 만들 수 없습니다: %1").arg(why));
        return std::nullopt;
    }
    QFile out(dest);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = message(QStringLiteral("오디오 파일을 만들 수 없습니다: %1").arg(fileCause(errno)));
        return std::nullopt;
    }
    // Reserves the first 44 bytes with a data size of 0, since the real size isn't known until the
    // audio is converted.
    const QByteArray header = wavHeader(0);
    if (out.write(header) != header.size()) {
        *error = message(QStringLiteral("오디오 파일을 쓸 수 없습니다: %1").arg(fileCause(errno)));
        return std::nullopt;
    }
    qint64 produced = 0;
    const bool ok = convertBlocks(
        source, std::nullopt, cancel,
        [&out](const uint8_t *data, int n, TranscriptionError *e) {
            const qint64 bytes = qint64(n) * 2;
            if (out.write(reinterpret_cast<const char *>(data), bytes) == bytes)
                return true;
            *e = message(QStringLiteral("오디오 파일을 쓸 수 없습니다: %1").arg(fileCause(errno)));
            return false;
        },
        &produced, error);
    if (!ok) {
        if (source.converterFailed() && !error->cancelled)
            *error = message(kWavInitFailed);
        return std::nullopt;
    }
    // Has the same length as the first header, so it replaces that one exactly and leaves the
    // samples behind it untouched.
    const QByteArray finalHeader = wavHeader(produced * 2);
    if (!out.seek(0) || out.write(finalHeader) != finalHeader.size() || !out.flush()) {
        *error = message(QStringLiteral("오디오 파일을 쓸 수 없습니다: %1").arg(fileCause(errno)));
        return std::nullopt;
    }
    out.close();
    // close() returns nothing, so a failure of the last write is visible only through error().
    if (out.error() != QFileDevice::NoError) {
        *error = message(QStringLiteral("오디오 파일을 쓸 수 없습니다: %1").arg(fileCause(errno)));
        return std::nullopt;
    }
    return double(produced) / double(kSampleRate);
}

} // namespace AudioConversion
