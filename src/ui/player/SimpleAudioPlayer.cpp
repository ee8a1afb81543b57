#include "ui/player/SimpleAudioPlayer.h"

#include "core/Clock.h"
#include "ui/player/MediaFilePlayer.h"

#include <QFileInfo>
#include <cmath>

static constexpr int kClockIntervalMs = 150;

SimpleAudioPlayer::SimpleAudioPlayer(QObject *parent, Factory factory) : QObject(parent), m_factory(std::move(factory))
{
    if (!m_factory)
        m_factory = [] { return std::make_unique<MediaFilePlayer>(); };
}

SimpleAudioPlayer::~SimpleAudioPlayer()
{
    // Releasing the platform player ends its playback; a pending clock pass
    // dies with this object.
    m_player.reset();
}

float SimpleAudioPlayer::nextRate(float rate)
{
    const int n = int(std::size(rates));
    for (int i = 0; i < n; ++i) {
        if (rates[i] == rate)
            return rates[(i + 1) % n];
    }
    return 1.0f;
}

QString SimpleAudioPlayer::rateLabel(float rate)
{
    return QString::number(double(rate), 'g', 6) + QLatin1Char('x');
}

SimpleAudioPlayer::FileStamp SimpleAudioPlayer::stampOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

void SimpleAudioPlayer::load(const QString &path)
{
    // Only a successful open counts as loaded: a file that could not be
    // opened (a recording still being written, a file not there yet) is
    // opened again on the next request. A loaded file that changed on disk
    // since (a recording that went on growing) is opened afresh too.
    if (m_loadedPath && *m_loadedPath == path && m_player && stampOf(path) == m_loadedStamp)
        return;
    m_player.reset();
    m_loadedPath.reset();
    std::unique_ptr<PlatformAudioPlayer> p = m_factory();
    if (p && p->open(path)) {
        m_player = std::move(p);
        m_loadedPath = path;
        m_loadedStamp = stampOf(path);
    }
}

void SimpleAudioPlayer::toggle(const QString &path)
{
    if (m_isPlaying) {
        if (m_player)
            m_player->pause();
        setIsPlaying(false);
        stopTimer();
        return;
    }
    load(path);
    if (m_player) {
        m_player->setRate(m_playbackRate);
        m_player->play();
    }
    setIsPlaying(m_player && m_player->isPlaying());
    startTimer();
}

void SimpleAudioPlayer::seek(double seconds, const QString &path)
{
    // A recording that grew since it was opened is opened afresh; playback
    // that was running goes on from the sought position in the new file.
    load(path);
    if (m_player) {
        m_player->setPosition(std::isnan(seconds) || seconds < 0 ? 0.0 : seconds);
        m_player->setRate(m_playbackRate);
    }
    setCurrentTime(seconds);
    if (!m_player || !m_player->isPlaying()) {
        if (m_player)
            m_player->play();
        setIsPlaying(m_player && m_player->isPlaying());
        startTimer();
    }
}

void SimpleAudioPlayer::cycleRate()
{
    const float next = nextRate(m_playbackRate);
    if (next != m_playbackRate) {
        m_playbackRate = next;
        Q_EMIT playbackRateChanged();
    }
    if (m_player)
        m_player->setRate(m_playbackRate);
}

void SimpleAudioPlayer::setIsPlaying(bool v)
{
    if (m_isPlaying == v)
        return;
    m_isPlaying = v;
    Q_EMIT isPlayingChanged();
}

void SimpleAudioPlayer::setCurrentTime(double v)
{
    if (m_currentTime == v || (std::isnan(m_currentTime) && std::isnan(v)))
        return;
    m_currentTime = v;
    Q_EMIT currentTimeChanged();
}

void SimpleAudioPlayer::startTimer()
{
    stopTimer();
    m_clockRunning = true;
    scheduleTick();
}

void SimpleAudioPlayer::stopTimer()
{
    if (!m_clockRunning)
        return;
    // The cancelled clock makes one last pass at once, which copies the
    // final position.
    m_clockRunning = false;
    ++m_clockGeneration;
    clockPass();
}

void SimpleAudioPlayer::scheduleTick()
{
    const quint64 gen = ++m_clockGeneration;
    Clock::instance()->callAfter(kClockIntervalMs, this, [this, gen] {
        if (gen != m_clockGeneration || !m_clockRunning)
            return;
        if (clockPass())
            scheduleTick();
        else
            m_clockRunning = false;
    });
}

bool SimpleAudioPlayer::clockPass()
{
    if (!m_player)
        return false;
    setCurrentTime(m_player->position());
    if (!m_player->isPlaying()) {
        setIsPlaying(false);
        return false;
    }
    return true;
}
