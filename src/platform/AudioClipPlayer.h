#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

// Audio held in memory as signed 16-bit interleaved samples.
struct DecodedAudio {
    QByteArray pcm;
    int sampleRate = 0;
    int channels = 0;
    qint64 frames = 0;

    bool isEmpty() const { return frames <= 0; }
    double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0; }

    // Decodes a whole audio file held in memory (WAV, MP3, FLAC, Ogg, AAC...)
    // with FFmpeg. Empty when not one frame decodes. Mono and stereo stay as
    // they are; more channels are mixed down to stereo.
    static DecodedAudio decode(const QByteArray &bytes);
};

// Plays one clip at a time on an output of the sound server. A new clip ends
// the one before it. Thread-safe: play() blocks while it connects (a few
// milliseconds against a local server), so call it off the main thread.
class AudioClipPlayer {
public:
    AudioClipPlayer();
    ~AudioClipPlayer(); // stops
    AudioClipPlayer(const AudioClipPlayer &) = delete;
    AudioClipPlayer &operator=(const AudioClipPlayer &) = delete;

    // Starts `clip` on the sink named `sinkName`; an empty name, or a sink
    // that no longer exists, plays on the default output. False (with
    // `error`) when the sound server refused the stream.
    bool play(const DecodedAudio &clip, const QByteArray &sinkName, QString *error = nullptr);
    void stop();
    // The sink the current clip plays on; empty when nothing plays.
    QString currentSink() const;

private:
    struct Clip;
    mutable std::mutex m_mutex;
    std::unique_ptr<Clip> m_clip;
};
