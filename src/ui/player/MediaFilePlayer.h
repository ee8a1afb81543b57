#pragma once

#include "ui/player/SimpleAudioPlayer.h"

class QMediaPlayer;
class QAudioOutput;

// PlatformAudioPlayer on Qt Multimedia's FFmpeg backend, playing on the
// default sound output. The file is checked with libavformat first so that
// opening is synchronous and fails for a file that cannot be decoded (a
// missing file, a recording whose header is not written yet).
class MediaFilePlayer : public PlatformAudioPlayer {
public:
    MediaFilePlayer();
    ~MediaFilePlayer() override;

    // Whether libavformat finds a decodable audio stream in the file.
    static bool probe(const QString &path);
    // Selects the FFmpeg media backend unless the environment chose one; must
    // run before the first media object of the process is made.
    static void preferFfmpegBackend();

    bool open(const QString &path) override;
    void setRate(float rate) override;
    void play() override;
    void pause() override;
    bool isPlaying() const override;
    double position() const override;
    void setPosition(double seconds) override;

private:
    void applyPendingPosition();

    QMediaPlayer *m_player = nullptr;
    QAudioOutput *m_output = nullptr;
    qint64 m_pendingPositionMs = -1;
};
