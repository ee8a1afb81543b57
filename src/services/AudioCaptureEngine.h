#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AudioFileWriter;
class PulseRecordStream;

// An error of a recording start: the "TalvikMac.Audio" domain with its code
// and Korean text, or a platform error passed on with its own text.
struct AudioCaptureError {
    static inline const QString kDomain = QStringLiteral("TalvikMac.Audio");
    enum Code { noInput = 1, noProcessingFormat = 2, permission = 3 };

    QString domain;
    int code = 0;
    QString message; // shown after "녹음을 시작하지 못했습니다: "

    static AudioCaptureError audio(int code);
    // The sound server took the connection but did not answer in time.
    static AudioCaptureError serverNotAnswering();
};

// Records the microphone (the sound server's default input) and, when the
// user allows it, the system audio (the monitor of the default output) into
// one file. Main thread only; the sound arrives on the sound server's event
// threads and reaches only the writer.
class AudioCaptureEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY systemLevelChanged)
    Q_PROPERTY(bool systemAudioActive READ systemAudioActive NOTIFY systemAudioActiveChanged)
    Q_PROPERTY(bool captureSystemAudio READ captureSystemAudio WRITE setCaptureSystemAudio NOTIFY
                   captureSystemAudioChanged)

public:
    static inline const QString kCaptureSystemAudioKey = QStringLiteral("talvik.mac.captureSystemAudio");
    static inline const QString kMicOnlyText = QStringLiteral(
        "시스템 오디오를 열 수 없어 마이크만 녹음합니다. 사운드 설정에서 출력 장치를 확인해 주세요.");
    static inline const QString kWriteFailureText =
        QStringLiteral("디스크 저장 공간 부족으로 녹음을 중단하고 지금까지의 내용을 저장했습니다.");
    // A write error other than a full disk: "%1" is its cause.
    static inline const QString kWriteErrorText =
        QStringLiteral("녹음 파일을 쓸 수 없습니다: %1. 녹음을 중단하고 지금까지의 내용을 저장했습니다.");
    static inline const QString kWriteErrorUnknownText =
        QStringLiteral("녹음 파일을 쓸 수 없어 녹음을 중단하고 지금까지의 내용을 저장했습니다.");
    static inline const QString kMicLostText =
        QStringLiteral("마이크 입력이 끊겨 녹음을 중단하고 지금까지의 내용을 저장했습니다.");
    static constexpr double kMaxSeconds = 14400;
    static constexpr int kTickMs = 100;

    struct StopResult {
        std::optional<QString> path;
        double duration = 0;
        // A write failed: the file's last fragment may be cut off and
        // `duration` counts it; stop() and the automatic stop report the
        // length that decodes instead.
        bool torn = false;
    };

    // The message for a recording ended by failed writes with errno
    // `errnum` (0: unknown): the full-disk text only for a full disk or
    // quota, else the cause itself.
    static QString writeFailureMessage(int errnum);

    explicit AudioCaptureEngine(QObject *parent = nullptr);
    ~AudioCaptureEngine() override; // finishes a running recording

    bool isStarting() const { return m_isStarting; }
    bool isRecording() const { return m_isRecording; }
    bool isPaused() const { return m_isPaused; }
    // A stopped recording's file is still being finished (a new recording may run meanwhile).
    bool isStopping() const { return m_pendingEndings > 0; }
    double elapsed() const { return m_elapsed; }
    float micLevel() const { return m_micLevel; }
    float systemLevel() const { return m_systemLevel; }
    bool systemAudioActive() const { return m_systemAudioActive; }
    std::optional<QString> captureError() const { return m_captureError; }
    bool captureSystemAudio() const { return m_captureSystemAudio; }
    // Every assignment is stored; switching off stops a running system stream.
    void setCaptureSystemAudio(bool on);

    // Starts a recording into `path`. Returns false, and never calls `done`,
    // when a recording runs or is starting. Otherwise `done` is called once on
    // the main thread: with no error once the recording runs, or with the
    // error after everything was undone (no file left behind).
    bool start(const QString &path, std::function<void(std::optional<AudioCaptureError> error)> done);

    // Stops and finishes the file; `done` is called on the main thread with
    // the file (none when nothing was recording) and its duration in seconds
    // (after a failed write, the length that decodes, read off this thread).
    // The recording shows as ended at once and a new one may start at once;
    // the sound heard up to the call that is still on its way is waited for
    // off this thread, as long as it keeps coming. A stop while no recording
    // runs but one is being finished (isStopping()) gets no file, after that
    // one's `done`.
    void stop(std::function<void(std::optional<QString> path, double duration)> done);

    // The same stop, done before returning: for quitting the application,
    // which must not leave a recording's file unfinished. The engine also
    // calls it itself when the application is about to quit.
    StopResult stopAndFinishBlocking();

    void togglePause();

    // Where the file stands at this moment, in seconds: its time runs from
    // the press that started the recording (a microphone that wakes up late
    // gets silence until its first sound) and stands still while paused. A
    // memo made now belongs there.
    double recordedPosition() const;

    // Called after the engine stopped by itself: file path, duration in
    // seconds, and a message (none at the time limit).
    std::function<void(const QString &path, double duration, const std::optional<QString> &message)> onAutoStop;

Q_SIGNALS:
    void isStartingChanged();
    void isRecordingChanged();
    void isPausedChanged();
    void elapsedChanged();
    void micLevelChanged();
    void systemLevelChanged();
    void systemAudioActiveChanged();
    void captureErrorChanged();
    void captureSystemAudioChanged();

private:
    struct StartResult;
    struct Ending;
    Ending takeRecording(bool drain);
    void resetAfterStop();
    void finishStart(quint64 gen, std::shared_ptr<StartResult> result,
                     std::function<void(std::optional<AudioCaptureError>)> done);
    void scheduleTick();
    void tick(quint64 gen);
    void autoStop(const std::optional<QString> &message);
    void finishOffThread(std::shared_ptr<Ending> ending, std::function<void(const StopResult &)> done);

    void setIsStarting(bool v);
    void setIsRecording(bool v);
    void setIsPaused(bool v);
    void setElapsed(double v);
    void setMicLevel(float v);
    void setSystemLevel(float v);
    void setSystemAudioActive(bool v);
    void setCaptureError(const std::optional<QString> &v);

    bool m_isStarting = false;
    bool m_isRecording = false;
    bool m_isPaused = false;
    double m_elapsed = 0;
    float m_micLevel = 0;
    float m_systemLevel = 0;
    bool m_systemAudioActive = false;
    std::optional<QString> m_captureError;
    bool m_captureSystemAudio = true;

    std::unique_ptr<PulseRecordStream> m_mic;
    std::unique_ptr<PulseRecordStream> m_system;
    std::shared_ptr<AudioFileWriter> m_writer;
    std::optional<QString> m_currentURL;
    quint64 m_generation = 0; // a new one for every start and stop: stale callbacks compare it
    bool m_micLost = false;
    int m_pendingEndings = 0; // files of stopped recordings being finished off the main thread
    std::vector<std::function<void(std::optional<QString>, double)>> m_stopWaiters;
    qint64 m_activeWallMs = 0; // wall-clock time recorded while not paused
    std::optional<qint64> m_lastTickMs;
    QMetaObject::Connection m_quitHook;
    // The press that started the recording, and the time paused since (ms of the clock).
    std::optional<qint64> m_pressedAtMs;
    std::optional<qint64> m_pausedAtMs;
    qint64 m_pausedForMs = 0;
};
