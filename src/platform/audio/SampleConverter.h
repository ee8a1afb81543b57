#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

struct SwrContext;

// A block of interleaved PCM samples in some device's own format.
struct PcmBlock {
    enum class SampleFormat { Float32, Int16 };
    SampleFormat format = SampleFormat::Float32;
    int sampleRate = 0;
    int channels = 0;
    const void *data = nullptr;
    qsizetype frames = 0;
};

// Converts blocks of one input format to 16 kHz mono float, keeping the
// resampler's state from block to block. A block already in that format is
// copied as it is.
class SampleConverter {
public:
    static constexpr int kOutputRate = 16000;

    // Null when no converter can be made for that format.
    static std::unique_ptr<SampleConverter> make(PcmBlock::SampleFormat format, int sampleRate, int channels);
    ~SampleConverter();

    bool accepts(const PcmBlock &block) const;
    // Replaces `out` with the converted samples; false when the conversion failed.
    bool convert(const PcmBlock &block, std::vector<float> &out);
    // Replaces `out` with what the resampler still holds after the last
    // block (empty for the identity); false when that failed.
    bool flush(std::vector<float> &out);

private:
    SampleConverter() = default;
    PcmBlock::SampleFormat m_format = PcmBlock::SampleFormat::Float32;
    int m_rate = 0;
    int m_channels = 0;
    SwrContext *m_swr = nullptr; // null for the identity
};
