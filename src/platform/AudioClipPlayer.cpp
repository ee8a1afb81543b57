/*
 * Decodes an audio file held in memory to signed 16-bit PCM with FFmpeg, and plays such PCM
 * through a PulseAudio stream. Decoding reads the bytes through custom I/O callbacks, limits which
 * demuxers and decoders may run, and gives back an empty result on failure. Playback builds a new
 * clip, connects it to the sound server and waits until its stream is ready; after that,
 * PulseAudio's write callback pulls the samples as the server asks for them. One mutex guards
 * which clip is current, while the connection's lock guards the stream against those callbacks.
 */
#include "platform/AudioClipPlayer.h"

#include "platform/audio/PulseConnection.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <cstring>

// ---------------------------------------------------------------- decoding

namespace {

// Borrows the bytes, so the array must outlive the AVIOContext that reads it. `pos` stays between
// 0 and the size: reads advance by at most what is left, and seeks are clamped.
struct MemorySource {
    const QByteArray *bytes;
    qint64 pos = 0;
};

// Copies up to `size` bytes and moves on. With 40000 bytes read 32768 at a time, the calls return
// 32768, then 7232, then AVERROR_EOF; FFmpeg expects that code at the end, not 0.
int readPacket(void *opaque, uint8_t *buf, int size)
{
    auto *src = static_cast<MemorySource *>(opaque);
    const qint64 left = src->bytes->size() - src->pos;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = int(std::min<qint64>(left, size));
    std::memcpy(buf, src->bytes->constData() + src->pos, size_t(n));
    src->pos += n;
    return n;
}

// AVSEEK_SIZE asks for the length without moving, and AVSEEK_FORCE is a mere hint bit, masked off
// first. Targets are clamped: in 1000 bytes, SEEK_END with -100 gives 900, and SEEK_SET to 1200
// gives 1000. The position really reached is returned.
int64_t seekPacket(void *opaque, int64_t offset, int whence)
{
    auto *src = static_cast<MemorySource *>(opaque);
    const qint64 size = src->bytes->size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: src->pos = offset; break;
    case SEEK_CUR: src->pos += offset; break;
    case SEEK_END: src->pos = size + offset; break;
    default: return -1;
    }
    src->pos = std::clamp<qint64>(src->pos, 0, size);
    return src->pos;
}

// The containers a speech server sends: WAV, MP3, Ogg, FLAC, raw AAC and
// M4A (the "mov" demuxer). Nothing else is probed into being opened:
// playlists and other containers that fetch further files or streams are
// refused whole.
constexpr const char *kAudioDemuxers = "wav,mp3,ogg,flac,aac,mov";
// The decoders those containers' audio needs; no other decoder is opened,
// not even while the streams are probed.
constexpr const char *kAudioDecoders = "pcm_s16le,pcm_s16be,pcm_u8,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le,"
                                       "pcm_alaw,pcm_mulaw,mp3float,mp3,vorbis,libvorbis,opus,libopus,flac,aac,"
                                       "aac_fixed";

// Second gate behind the whitelist: that one goes by decoder name, this one by the codec id of the
// chosen stream. A new format has to be added to both.
bool isSpeechCodec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_AAC: return true;
    default: return false;
    }
}

// Every file or stream a demuxer tries to open besides the bytes given is refused.
int refuseNestedOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

} // namespace

// A packet the decoder refuses is skipped and a read error just ends the loop, so a damaged file
// yields what could be decoded before and around the damage.
DecodedAudio DecodedAudio::decode(const QByteArray &bytes)
{
    DecodedAudio out;
    if (bytes.isEmpty())
        return out;
    av_log_set_level(AV_LOG_QUIET);

    MemorySource src{&bytes, 0};
    constexpr int kBuffer = 32768;
    // Has to come from av_malloc: FFmpeg may free this buffer and put another in its place. That
    // is why cleanup frees `io->buffer` and uses `ioBuffer` only when no AVIOContext took it over.
    auto *ioBuffer = static_cast<unsigned char *>(av_malloc(kBuffer));
    AVIOContext *io = ioBuffer ? avio_alloc_context(ioBuffer, kBuffer, 0, &src, readPacket, nullptr, seekPacket)
                               : nullptr;
    AVFormatContext *fmt = avformat_alloc_context();
    AVCodecContext *dec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Runs on every way out once the allocations are made; the free functions used here accept
    // null. The demuxer is closed before its I/O context is freed, as it may still refer to it.
    const auto cleanup = [&] {
        swr_free(&swr);
        avcodec_free_context(&dec);
        if (fmt)
            avformat_close_input(&fmt); // frees fmt (and not our io)
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        } else {
            av_free(ioBuffer);
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
    };
    if (!io || !fmt || !packet || !frame) {
        // Nothing is attached to the context yet, so it is freed directly and cleared, which keeps
        // cleanup from freeing it again.
        if (fmt && !io) {
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        cleanup();
        return out;
    }
    fmt->pb = io;
    // Tells avformat_close_input to leave `pb` alone; cleanup frees it.
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The bytes in memory are the only input: no protocol at all (an empty
    // list allows none), no nested opens, only the audio containers and decoders.
    fmt->io_open = refuseNestedOpen;
    // The format context frees these three strings with its own allocator, so they must be
    // av_strdup copies and not the constants themselves.
    fmt->protocol_whitelist = av_strdup("");
    fmt->format_whitelist = av_strdup(kAudioDemuxers);
    fmt->codec_whitelist = av_strdup(kAudioDecoders);
    if (!fmt->protocol_whitelist || !fmt->format_whitelist || !fmt->codec_whitelist) {
        cleanup();
        return out;
    }
    // No file name is needed: with `pb` set, the format is probed from the bytes.
    if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) {
        fmt = nullptr; // freed by the failed open
        cleanup();
        return out;
    }
    const AVCodec *codec = nullptr;
    // Raw streams such as AAC or MP3 may give their parameters only once some packets were probed,
    // so this comes before the stream is picked.
    const int streamIndex = avformat_find_stream_info(fmt, nullptr) >= 0
        ? av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
        : -1;
    if (streamIndex < 0 || !codec || !isSpeechCodec(codec->id)) {
        cleanup();
        return out;
    }
    dec = avcodec_alloc_context3(codec);
    if (!dec || avcodec_parameters_to_context(dec, fmt->streams[streamIndex]->codecpar) < 0
        || avcodec_open2(dec, codec, nullptr) < 0 || dec->sample_rate <= 0 || dec->ch_layout.nb_channels <= 0) {
        cleanup();
        return out;
    }

    out.sampleRate = dec->sample_rate;
    // One channel stays 1, two stay 2, and a six-channel file becomes 2.
    out.channels = std::min(dec->ch_layout.nb_channels, 2);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, out.channels);
    // Input and output rates are equal, so the converter changes just the sample format and, above
    // two channels, the layout.
    if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, out.sampleRate, &dec->ch_layout, dec->sample_fmt,
                            dec->sample_rate, 0, nullptr) < 0
        || swr_init(swr) < 0) {
        av_channel_layout_uninit(&outLayout);
        cleanup();
        // Not `out`: its rate and channel count are already set, and a failure gives back a blank
        // result.
        return {};
    }
    av_channel_layout_uninit(&outLayout);

    const int bytesPerFrame = 2 * out.channels;
    auto convert = [&](const AVFrame *f) {
        // `room` is an upper bound that includes samples the converter still holds, so the array
        // grows by it and is then trimmed to what arrived. In stereo, room for 1056 frames adds
        // 4224 bytes; if 1024 come out, 4096 stay. A null frame flushes the converter.
        const int room = swr_get_out_samples(swr, f ? f->nb_samples : 0);
        if (room <= 0)
            return;
        const qsizetype at = out.pcm.size();
        out.pcm.resize(at + qsizetype(room) * bytesPerFrame);
        auto *dst = reinterpret_cast<uint8_t *>(out.pcm.data() + at);
        const int got = swr_convert(swr, &dst, room, f ? const_cast<const uint8_t **>(f->extended_data) : nullptr,
                                    f ? f->nb_samples : 0);
        out.pcm.resize(at + qsizetype(std::max(got, 0)) * bytesPerFrame);
    };
    auto drain = [&] {
        // Ends on any negative code, be it a need for more input, the end of the stream or an
        // error.
        while (avcodec_receive_frame(dec, frame) >= 0) {
            convert(frame);
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, packet) >= 0) {
        if (packet->stream_index == streamIndex && avcodec_send_packet(dec, packet) >= 0)
            drain();
        av_packet_unref(packet);
    }
    // The null packet makes the decoder give up its delayed frames. They must pass through the
    // converter before it is flushed in turn, or the end of the clip would be lost or out of
    // order.
    avcodec_send_packet(dec, nullptr);
    drain();
    convert(nullptr);
    out.frames = out.pcm.size() / bytesPerFrame;
    cleanup();
    if (out.frames <= 0)
        return {};
    return out;
}

// ---------------------------------------------------------------- playback

struct AudioClipPlayer::Clip {
    PulseConnection conn;
    pa_stream *stream = nullptr;
    // Keeps the samples alive for the write callback, whatever the caller does with its own clip.
    QByteArray pcm;
    // Offset in bytes of the next sample to queue, up to `pcm.size()`.
    qsizetype pos = 0;
    // Set once the drain was requested, so further write callbacks don't request it again.
    bool draining = false;
    // Set in open(), before the clip becomes the current one, so currentSink() can read it under
    // the player's mutex alone.
    QString sink;

    ~Clip() { close(); }

    // Ends the stream; the connection's lock is held.
    void dropStream()
    {
        if (!stream)
            return;
        // The callbacks go first: disconnecting changes the stream's state, which would otherwise
        // call back into a clip that is being torn down.
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    void close()
    {
        // Without a mainloop there was no connection, hence no stream and nothing to lock. The
        // inner scope releases the lock before disconnect() runs.
        if (conn.mainloop()) {
            PulseConnection::Locker lock(conn);
            dropStream();
        }
        conn.disconnect();
    }

    // Wakes the wait in open(), which then looks at the stream's state again.
    static void stateChanged(pa_stream *, void *userdata) { static_cast<Clip *>(userdata)->conn.signal(); }

    static void drained(pa_stream *, int, void *) {}

    // PulseAudio calls this with the mainloop lock held when it can take `nbytes` more. For 10000
    // bytes of PCM and requests of 8192, it queues 8192, then 1808, and with the second asks for
    // the drain. Given no free callback, pa_stream_write copies the data.
    static void writable(pa_stream *s, size_t nbytes, void *userdata)
    {
        auto *c = static_cast<Clip *>(userdata);
        const qsizetype left = c->pcm.size() - c->pos;
        if (left > 0) {
            const size_t n = std::min<size_t>(nbytes, size_t(left));
            pa_stream_write(s, c->pcm.constData() + c->pos, n, nullptr, 0, PA_SEEK_RELATIVE);
            c->pos += qsizetype(n);
        }
        if (c->pos >= c->pcm.size() && !c->draining) {
            // Everything is queued: play out the rest, then stay silent.
            c->draining = true;
            // Dropping the handle doesn't cancel the drain.
            if (pa_operation *op = pa_stream_drain(s, drained, nullptr))
                pa_operation_unref(op);
        }
    }

    // Opens a playback stream on `device` (nullptr: the default output).
    bool open(const DecodedAudio &clip, const char *device, QString *error)
    {
        // play() may call this twice on one clip, first for the named sink and then for the
        // default one, so what the first try left is dropped and the position rewound.
        PulseConnection::Locker lock(conn);
        dropStream();
        pos = 0;
        draining = false;
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = uint32_t(clip.sampleRate);
        spec.channels = uint8_t(clip.channels);
        stream = pa_stream_new(conn.context(), "speech", &spec, nullptr);
        if (!stream) {
            if (error)
                *error = QString::fromUtf8(pa_strerror(pa_context_errno(conn.context())));
            return false;
        }
        pa_stream_set_state_callback(stream, stateChanged, this);
        pa_stream_set_write_callback(stream, writable, this);
        // A negative result is an immediate refusal. Otherwise the connection is merely under way,
        // and its outcome shows in the stream's state.
        if (pa_stream_connect_playback(stream, device, nullptr, pa_stream_flags_t(0), nullptr, nullptr) < 0) {
            if (error)
                *error = QString::fromUtf8(pa_strerror(pa_context_errno(conn.context())));
            return false;
        }
        // A stream still being created counts as good, so the wait ends when it is ready, failed
        // or terminated.
        conn.waitUntil([this] {
            const pa_stream_state_t st = pa_stream_get_state(stream);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        });
        if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            if (error)
                *error = QString::fromUtf8(pa_strerror(pa_context_errno(conn.context())));
            return false;
        }
        // Asked of the stream and not taken from `device`, which is null for the default output.
        // The name belongs to the stream, so it is copied.
        const char *name = pa_stream_get_device_name(stream);
        sink = name ? QString::fromUtf8(name) : QString();
        return true;
    }
};

AudioClipPlayer::AudioClipPlayer() = default;

AudioClipPlayer::~AudioClipPlayer()
{
    stop();
}

// Holds the mutex through connecting and opening, so stop() and currentSink() on other threads
// wait for it. The previous clip ends even if the new one is empty or fails; an empty one returns
// false without touching `error`.
bool AudioClipPlayer::play(const DecodedAudio &clip, const QByteArray &sinkName, QString *error)
{
    std::lock_guard lock(m_mutex);
    m_clip.reset(); // the clip before ends here
    if (clip.isEmpty())
        return false;
    auto c = std::make_unique<Clip>();
    c->pcm = clip.pcm;
    if (!c->conn.connect(QStringLiteral("Talvik"), error))
        return false;
    bool ok = c->open(clip, sinkName.isEmpty() ? nullptr : sinkName.constData(), error);
    // Any failure on a named sink leads to this second try. The first may have filled `error`, so
    // its text counts only when play() returns false.
    if (!ok && !sinkName.isEmpty())
        ok = c->open(clip, nullptr, error); // the chosen output has gone
    if (!ok)
        return false;
    m_clip = std::move(c);
    return true;
}

// Destroying the clip disconnects its stream at once, without waiting for queued samples to play
// out.
void AudioClipPlayer::stop()
{
    std::lock_guard lock(m_mutex);
    m_clip.reset();
}

// A clip that has played to its end stays current, and its sink is still reported, until stop() or
// the next play().
QString AudioClipPlayer::currentSink() const
{
    std::lock_guard lock(m_mutex);
    return m_clip ? m_clip->sink : QString();
}
