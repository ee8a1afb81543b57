/*
 * Brings PCM blocks to mono float at kOutputRate, through libswresample or by a plain copy. The
 * input format is fixed when a converter is made, and blocks of another format are refused. A null
 * resampler marks the copy path in both conversion and flushing. Blocks must come in stream order,
 * because the resampler carries samples from one to the next; the flush comes after the last.
 */
#include "platform/audio/SampleConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

std::unique_ptr<SampleConverter> SampleConverter::make(PcmBlock::SampleFormat format, int sampleRate, int channels)
{
    if (sampleRate <= 0 || channels <= 0 || channels > 64)
        return nullptr;
    std::unique_ptr<SampleConverter> c(new SampleConverter);
    c->m_format = format;
    c->m_rate = sampleRate;
    c->m_channels = channels;
    // Returning before the resampler is allocated leaves m_swr null, which selects the copy path.
    if (format == PcmBlock::SampleFormat::Float32 && sampleRate == kOutputRate && channels == 1)
        return c;

    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, channels);
    av_channel_layout_default(&outLayout, 1);
    const AVSampleFormat inFmt = format == PcmBlock::SampleFormat::Float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    int r = swr_alloc_set_opts2(&c->m_swr, &outLayout, AV_SAMPLE_FMT_FLT, kOutputRate, &inLayout, inFmt, sampleRate,
                                0, nullptr);
    // The resampler context keeps its own copies of the layouts, so these can go whether or not
    // the allocation worked.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // On failure the destructor of `c` frees a context that was already allocated.
    if (r < 0 || !c->m_swr || swr_init(c->m_swr) < 0)
        return nullptr;
    return c;
}

SampleConverter::~SampleConverter()
{
    swr_free(&m_swr);
}

bool SampleConverter::accepts(const PcmBlock &block) const
{
    return block.format == m_format && block.sampleRate == m_rate && block.channels == m_channels;
}

bool SampleConverter::convert(const PcmBlock &block, std::vector<float> &out)
{
    // A refused block leaves `out` untouched.
    if (!accepts(block) || !block.data || block.frames <= 0)
        return false;
    if (!m_swr) {
        // This path has one channel, so frames and samples are the same count.
        out.resize(size_t(block.frames));
        std::memcpy(out.data(), block.data, size_t(block.frames) * sizeof(float));
        return true;
    }
    // Room for the block at the output rate, what the resampler still holds, and some slack.
    const qint64 capacity =
        std::max<qint64>(256, swr_get_out_samples(m_swr, int(block.frames)) + 64);
    // For example, 4800 frames at 48000 Hz make about 1600, plus what is held and 64; for 480
    // frames the floor of 256 applies.
    out.resize(size_t(capacity));
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out.data())};
    // Interleaved samples form a single plane, whatever the channel count.
    const uint8_t *inPlanes[1] = {static_cast<const uint8_t *>(block.data)};
    const int n = swr_convert(m_swr, outPlanes, int(capacity), inPlanes, int(block.frames));
    if (n < 0)
        return false;
    // Shrinks to the frames really written; zero is a success too, when the resampler kept all the
    // input.
    out.resize(size_t(n));
    return true;
}

bool SampleConverter::flush(std::vector<float> &out)
{
    out.clear();
    if (!m_swr)
        return true;
    const int capacity = std::max(256, swr_get_out_samples(m_swr, 0) + 64);
    out.resize(size_t(capacity));
    uint8_t *outPlanes[1] = { reinterpret_cast<uint8_t *>(out.data()) };
    // Null input tells the resampler that the stream has ended, so it gives out its delayed tail.
    const int n = swr_convert(m_swr, outPlanes, capacity, nullptr, 0);
    if (n < 0) {
        out.clear();
        return false;
    }
    out.resize(size_t(n));
    return true;
}
