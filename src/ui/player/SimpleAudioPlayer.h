#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One opened audio file on the system's sound output.
class PlatformAudioPlayer {
public:
    virtual ~PlatformAudioPlayer() = default;
    // Opens the file synchronously; false when it cannot be decoded.
    virtual bool open(const QString &path) = 0;
    virtual void setRate(float rate) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual double position() const = 0; // seconds
    virtual void setPosition(double seconds) = 0;
};

// Meeting playback for the transcript pane: play and pause, seeking, four
// speeds and a 150 ms clock that publishes the position while playing.
// Holds whichever file it loaded last. Main thread only.
class SimpleAudioPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(float playbackRate READ playbackRate NOTIFY playbackRateChanged)

public:
    using Factory = std::function<std::unique_ptr<PlatformAudioPlayer>()>;

    // `factory` makes the platform player for each load; the default plays
    // through the system's sound output.
    explicit SimpleAudioPlayer(QObject *parent = nullptr, Factory factory = {});
    ~SimpleAudioPlayer() override;

    static constexpr float rates[] = {1.0f, 1.25f, 1.5f, 2.0f};
    static float nextRate(float rate);
    // "1x", "1.25x", "1.5x", "2x".
    static QString rateLabel(float rate);

    bool isPlaying() const { return m_isPlaying; }
    double currentTime() const { return m_currentTime; }
    float playbackRate() const { return m_playbackRate; }
    // The file whose open succeeded last; none before and after a failed open.
    std::optional<QString> loadedPath() const { return m_loadedPath; }
    bool hasPlayer() const { return bool(m_player); }

    void toggle(const QString &path);
    void seek(double seconds, const QString &path);
    void cycleRate();

Q_SIGNALS:
    void isPlayingChanged();
    void currentTimeChanged();
    void playbackRateChanged();

private:
    struct FileStamp {
        qint64 size = -1;
        qint64 modifiedMs = -1;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp stampOf(const QString &path);

    void load(const QString &path);
    void setIsPlaying(bool v);
    void setCurrentTime(double v);
    void startTimer();
    void stopTimer();
    void scheduleTick();
    // One pass of the clock; false when the clock ends.
    bool clockPass();

    Factory m_factory;
    std::unique_ptr<PlatformAudioPlayer> m_player;
    std::optional<QString> m_loadedPath;
    FileStamp m_loadedStamp;
    bool m_isPlaying = false;
    double m_currentTime = 0;
    float m_playbackRate = 1.0f;
    bool m_clockRunning = false;
    quint64 m_clockGeneration = 0;
};
