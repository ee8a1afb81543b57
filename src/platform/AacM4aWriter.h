#pragma once

#include <QString>

#include <memory>

// Encodes mono float samples to AAC-LC in an MPEG-4 audio file (.m4a), with
// FFmpeg's native encoder: recordings at 16 kHz and 32 kbit/s, other users at
// the rate and bit rate they open the file with.
//
// Fragmented files write an empty index up front and then one self-describing
// fragment about every second, flushed to the file as it is made: if the
// process dies, everything up to the last fragment still decodes. A plain
// (non-fragmented) file is only valid once finish() has written its index.
//
// Not thread-safe: one owner calls open/write/finish, or guards them itself.
class AacM4aWriter {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kBitRate = 32000;

    struct Format {
        int sampleRate = kSampleRate;
        int bitRate = kBitRate;
        bool fragmented = true;
    };

    AacM4aWriter();
    ~AacM4aWriter(); // finishes a file still open
    AacM4aWriter(const AacM4aWriter &) = delete;
    AacM4aWriter &operator=(const AacM4aWriter &) = delete;

    // Creates (or truncates) the file at `path`. On failure returns false,
    // leaves nothing open and, when given, sets `error` to a Korean message.
    // A file the failed open already created is removed.
    bool open(const QString &path, bool fragmented, QString *error = nullptr);
    bool open(const QString &path, const Format &format, QString *error = nullptr);

    // Appends `n` samples (mono, -1...1, at the rate the file was opened with). False when nothing is open or
    // the encoder or the file failed; once the file failed every later write
    // fails too.
    bool write(const float *samples, qsizetype n);

    // Encodes what is still buffered, writes the index and closes the file.
    // False when nothing was open or the file could not be completed.
    bool finish();

    // The errno of the file failure that stopped the writing (ENOSPC for a
    // full disk, EFBIG, EROFS ...), or 0 when none is known.
    int errorCode() const;

    bool isOpen() const;
    qint64 samplesWritten() const; // samples accepted by write() since open()
    QString path() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
