#pragma once

#include "platform/audio/SampleConverter.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

class AacM4aWriter;

// Owns one recording file while a recording runs: converts microphone blocks
// to 16 kHz mono float, lays the waiting system-audio samples over them, and
// appends the sum to a fragmented AAC file. The microphone clocks the file;
// system audio only waits in a queue (at most about 3 seconds).
//
// Thread-safe: the microphone thread, the system-audio thread and the main
// thread meet here under one mutex.
class AudioFileWriter {
public:
    static constexpr int kSampleRate = 16000;
    // Four hours, less two encoder frames: the finished file decodes to no
    // more than four hours even with the encoder's priming and padding.
    static constexpr qint64 kMaxFrames = 14400LL * kSampleRate - 2048;
    static constexpr qsizetype kMaxPendingSystemSamples = 48000;

    struct Snapshot {
        qint64 framesWritten = 0;
        float micLevel = 0;
        float systemLevel = 0;
        int consecutiveWriteErrors = 0;
        // The file refused a write: its last fragment may be cut off, so what
        // decodes can be shorter than framesWritten says.
        bool fileFailed = false;
        int fileErrno = 0; // why, when the system said (ENOSPC, EFBIG, EROFS ...)
        bool capReached = false;
    };

    // Opens the file; on failure returns null, leaves no file and sets `error`.
    static std::shared_ptr<AudioFileWriter> create(const QString &path, QString *error,
                                                   qint64 maxFrames = kMaxFrames);
    ~AudioFileWriter();

    void appendMic(const PcmBlock &buffer);
    void appendSystem(const float *samples, qsizetype count);
    // Closes the file (its last fragment and index) and returns the seconds written.
    // Later calls return the same duration and write nothing.
    double finish();

    void setPaused(bool paused);
    Snapshot snapshot() const;
    qsizetype pendingSystemSamples() const;

    // 0 below -55 dBFS, 1 at full scale, linear in decibels between.
    static float rmsLevel(const float *samples, qsizetype count);

private:
    AudioFileWriter() = default;
    void mixAndWrite();

    mutable std::mutex m_lock;
    std::unique_ptr<AacM4aWriter> m_file;
    std::unique_ptr<SampleConverter> m_converter; // for the microphone format last seen
    bool m_paused = false;
    qint64 m_framesWritten = 0;
    qint64 m_maxFrames = kMaxFrames;
    float m_micLevel = 0;
    float m_systemLevel = 0;
    std::vector<float> m_pendingSys;
    int m_consecutiveWriteErrors = 0;
    bool m_fileFailed = false;
    int m_fileErrno = 0;
    bool m_finished = false;
    double m_duration = 0;
    std::vector<float> m_out;
};
