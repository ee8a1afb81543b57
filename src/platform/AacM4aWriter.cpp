#include "platform/AacM4aWriter.h"

#include "platform/AvErrorText.h"

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <QFile>

#include <cstring>
#include <vector>

struct AacM4aWriter::Impl {
    AVFormatContext *oc = nullptr;
    AVCodecContext *enc = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    std::vector<float> pending; // samples not yet making a whole encoder frame
    qint64 nextPts = 0;
    qint64 accepted = 0;
    bool failed = false;
    int errnum = 0; // the errno of the first file failure
    bool headerWritten = false;
    bool fragmented = false;
    // Fragmented files: where the file ends after the last fragment that
    // reached it whole (the muxer hands a fragment to the file in one piece).
    int64_t wholeEnd = 0;
    QString path;

    ~Impl() { release(); }

    void release()
    {
        if (oc) {
            if (oc->pb)
                avio_closep(&oc->pb);
            avformat_free_context(oc);
            oc = nullptr;
        }
        avcodec_free_context(&enc);
        av_frame_free(&frame);
        av_packet_free(&packet);
        stream = nullptr;
        pending.clear();
        headerWritten = false;
    }

    void noteFileError(int averror)
    {
        if (errnum == 0)
            errnum = AvErrorText::errnoOf(averror);
    }

    // Hands the encoder's finished packets to the muxer.
    bool drainPackets()
    {
        for (;;) {
            int r = avcodec_receive_packet(enc, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_interleaved_write_frame(oc, packet); // takes the packet's data
            if (r < 0 || (oc->pb && oc->pb->error < 0)) {
                noteFileError(oc->pb && oc->pb->error < 0 ? oc->pb->error : r);
                return false;
            }
            // Every packet is flushed, so all up to here is in the file.
            if (fragmented)
                wholeEnd = avio_tell(oc->pb);
        }
    }

    // After a failed write a fragmented file may end in a piece of a
    // fragment: it is cut back to the last whole one, so that it decodes to
    // its end. Called once the file is closed.
    void cutBackToWholeFragment()
    {
        if (!fragmented || !failed || wholeEnd <= 0)
            return;
        const QByteArray file = QFile::encodeName(path);
        struct stat st {};
        if (::stat(file.constData(), &st) == 0 && st.st_size > wholeEnd)
            (void)::truncate(file.constData(), off_t(wholeEnd));
    }

    bool encode(const float *samples, int n)
    {
        if (av_frame_make_writable(frame) < 0)
            return false;
        frame->nb_samples = n;
        std::memcpy(frame->data[0], samples, size_t(n) * sizeof(float));
        frame->pts = nextPts;
        nextPts += n;
        if (avcodec_send_frame(enc, frame) < 0)
            return false;
        return drainPackets();
    }
};

AacM4aWriter::AacM4aWriter() : d(std::make_unique<Impl>()) {}

AacM4aWriter::~AacM4aWriter()
{
    if (isOpen())
        finish();
}

bool AacM4aWriter::isOpen() const
{
    return d->oc != nullptr;
}

int AacM4aWriter::errorCode() const
{
    return d->errnum;
}

qint64 AacM4aWriter::samplesWritten() const
{
    return d->accepted;
}

QString AacM4aWriter::path() const
{
    return d->path;
}

bool AacM4aWriter::open(const QString &path, bool fragmented, QString *error)
{
    Format format;
    format.fragmented = fragmented;
    return open(path, format, error);
}

bool AacM4aWriter::open(const QString &path, const Format &format, QString *error)
{
    const bool fragmented = format.fragmented;
    if (isOpen())
        finish();
    av_log_set_level(AV_LOG_ERROR);
    d->failed = false;
    d->errnum = 0;
    d->fragmented = fragmented;
    d->wholeEnd = 0;
    d->accepted = 0;
    d->nextPts = 0;
    d->path = path;

    bool fileCreated = false;
    auto fail = [&](int averror) {
        d->release();
        if (fileCreated)
            QFile::remove(path);
        d->noteFileError(averror);
        if (error)
            *error = QStringLiteral("오디오 파일을 만들 수 없습니다: %1.").arg(AvErrorText::cause(averror));
        return false;
    };

    const QByteArray file = QFile::encodeName(path);
    // The container is always MPEG-4 audio, whatever the file name says.
    int r = avformat_alloc_output_context2(&d->oc, nullptr, "ipod", file.constData());
    if (r < 0 || !d->oc)
        return fail(r);

    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        return fail(AVERROR_ENCODER_NOT_FOUND);
    d->enc = avcodec_alloc_context3(codec);
    d->stream = avformat_new_stream(d->oc, nullptr);
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!d->enc || !d->stream || !d->frame || !d->packet)
        return fail(AVERROR(ENOMEM));

    d->enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    d->enc->sample_rate = format.sampleRate;
    d->enc->bit_rate = format.bitRate;
    av_channel_layout_default(&d->enc->ch_layout, 1);
    d->enc->time_base = AVRational{1, format.sampleRate};
    if (d->oc->oformat->flags & AVFMT_GLOBALHEADER)
        d->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((r = avcodec_open2(d->enc, codec, nullptr)) < 0)
        return fail(r);
    if ((r = avcodec_parameters_from_context(d->stream->codecpar, d->enc)) < 0)
        return fail(r);
    d->stream->time_base = d->enc->time_base;

    d->frame->format = AV_SAMPLE_FMT_FLTP;
    d->frame->sample_rate = format.sampleRate;
    av_channel_layout_copy(&d->frame->ch_layout, &d->enc->ch_layout);
    d->frame->nb_samples = d->enc->frame_size > 0 ? d->enc->frame_size : 1024;
    if ((r = av_frame_get_buffer(d->frame, 0)) < 0)
        return fail(r);

    if ((r = avio_open(&d->oc->pb, file.constData(), AVIO_FLAG_WRITE)) < 0)
        return fail(r);
    fileCreated = true;
    // Meeting audio is readable by its owner only.
    ::chmod(file.constData(), 0600);

    AVDictionary *opts = nullptr;
    if (fragmented) {
        // An empty index first, then a fragment about every second; each
        // packet is pushed to the file at once so a finished fragment never
        // waits in a buffer.
        av_dict_set(&opts, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set(&opts, "frag_duration", "1000000", 0);
        d->oc->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    }
    r = avformat_write_header(d->oc, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return fail(r);
    avio_flush(d->oc->pb);
    if (d->oc->pb->error < 0)
        return fail(d->oc->pb->error);
    d->wholeEnd = avio_tell(d->oc->pb);
    d->headerWritten = true;
    return true;
}

bool AacM4aWriter::write(const float *samples, qsizetype n)
{
    if (!isOpen() || d->failed)
        return false;
    if (n <= 0)
        return true;
    const int fs = d->enc->frame_size > 0 ? d->enc->frame_size : 1024;
    d->pending.insert(d->pending.end(), samples, samples + n);
    size_t used = 0;
    while (d->pending.size() - used >= size_t(fs)) {
        if (!d->encode(d->pending.data() + used, fs)) {
            d->failed = true;
            break;
        }
        used += size_t(fs);
    }
    d->pending.erase(d->pending.begin(), d->pending.begin() + qsizetype(used));
    if (d->failed)
        return false;
    d->accepted += n;
    return true;
}

bool AacM4aWriter::finish()
{
    if (!isOpen())
        return false;
    bool ok = !d->failed;
    if (ok && !d->pending.empty()) {
        const int fs = d->enc->frame_size > 0 ? d->enc->frame_size : 1024;
        // The last frame may be short only when the encoder says so.
        if (!(d->enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
            d->pending.resize(size_t(fs), 0.0f);
        ok = d->encode(d->pending.data(), int(d->pending.size()));
        d->pending.clear();
    }
    if (ok) {
        avcodec_send_frame(d->enc, nullptr);
        ok = d->drainPackets();
    }
    d->failed = !ok;
    // A fragmented file that failed keeps its whole fragments and needs no
    // trailer (its index only speeds up seeking); writing one would put
    // more of a cut-off fragment into the file.
    if (d->headerWritten && !(d->fragmented && d->failed)) {
        if (const int r = av_write_trailer(d->oc); r < 0) {
            d->noteFileError(r);
            ok = false;
        }
    }
    if (d->oc->pb) {
        avio_flush(d->oc->pb);
        if (d->oc->pb->error < 0) {
            d->noteFileError(d->oc->pb->error);
            ok = false;
        }
        if (const int r = avio_closep(&d->oc->pb); r < 0) {
            d->noteFileError(r);
            ok = false;
        }
    }
    d->release();
    d->failed = !ok;
    d->cutBackToWholeFragment();
    return ok;
}
