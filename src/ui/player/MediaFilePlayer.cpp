#include "ui/player/MediaFilePlayer.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QAudioOutput>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMediaPlayer>
#include <QUrl>
#include <cmath>

void MediaFilePlayer::preferFfmpegBackend()
{
    // Qt's GStreamer backend needs AAC decoders this system may not have; the
    // FFmpeg backend decodes the app's .m4a files with the libraries we link.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // The backend prints its codec list and other debug lines through the
    // default category on every start; a normal run prints nothing. The
    // QT_LOGGING_RULES environment variable still turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\nqt.multimedia.*.debug=false"));
}

bool MediaFilePlayer::probe(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return false;
    // A recording whose header is not written yet fails here as expected;
    // libavformat would print that failure.
    av_log_set_level(AV_LOG_FATAL);
    AVFormatContext *ctx = nullptr;
    const QByteArray native = QFile::encodeName(path);
    if (avformat_open_input(&ctx, native.constData(), nullptr, nullptr) < 0)
        return false;
    bool ok = avformat_find_stream_info(ctx, nullptr) >= 0 &&
              av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    avformat_close_input(&ctx);
    return ok;
}

MediaFilePlayer::MediaFilePlayer()
{
    preferFfmpegBackend();
    m_player = new QMediaPlayer;
    m_output = new QAudioOutput;
    m_player->setAudioOutput(m_output);
    QObject::connect(m_player, &QMediaPlayer::mediaStatusChanged, m_player, [this](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia || s == QMediaPlayer::BufferingMedia)
            applyPendingPosition();
    });
}

MediaFilePlayer::~MediaFilePlayer()
{
    m_player->stop();
    delete m_player;
    delete m_output;
}

bool MediaFilePlayer::open(const QString &path)
{
    if (!probe(path))
        return false;
    m_pendingPositionMs = -1;
    m_player->setSource(QUrl::fromLocalFile(path));
    return m_player->error() == QMediaPlayer::NoError;
}

void MediaFilePlayer::setRate(float rate)
{
    m_player->setPlaybackRate(rate);
}

void MediaFilePlayer::play()
{
    m_player->play();
    applyPendingPosition();
}

void MediaFilePlayer::pause()
{
    m_player->pause();
}

bool MediaFilePlayer::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

double MediaFilePlayer::position() const
{
    if (m_pendingPositionMs >= 0)
        return double(m_pendingPositionMs) / 1000.0;
    return double(m_player->position()) / 1000.0;
}

void MediaFilePlayer::setPosition(double seconds)
{
    const qint64 ms = std::isfinite(seconds) && seconds > 0 ? qint64(std::llround(seconds * 1000.0)) : 0;
    const auto status = m_player->mediaStatus();
    if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia) {
        m_pendingPositionMs = ms;
        return;
    }
    m_pendingPositionMs = -1;
    m_player->setPosition(ms);
}

void MediaFilePlayer::applyPendingPosition()
{
    if (m_pendingPositionMs < 0)
        return;
    const auto status = m_player->mediaStatus();
    if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia)
        return;
    const qint64 ms = m_pendingPositionMs;
    m_pendingPositionMs = -1;
    m_player->setPosition(ms);
}
