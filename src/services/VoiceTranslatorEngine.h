#pragma once

#include "core/AudioOutputDevice.h"
#include "core/CancelToken.h"
#include "core/MeetingRecord.h"
#include "core/VoiceTranslationTurn.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class AudioClipPlayer;
class SystemVoice;

// The language-model and speech engine, one per process (owned by AppState).
// Main thread only; nothing of it is stored between runs.
//
// Language-model half: every call is one chat-completions request (system
// message + user message, no streaming, no retry, no conversation) to
// `llmEndpoint`; every failure falls back to a local result and is never
// reported to the user.
//
// The speech half (speech output, voice sample, output devices, translation
// history) is built separately on this same class; see the marked section.
class VoiceTranslatorEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY targetLanguageChanged)
    Q_PROPERTY(QString llmEndpoint READ llmEndpoint WRITE setLlmEndpoint NOTIFY llmEndpointChanged)
    Q_PROPERTY(QString llmModel READ llmModel WRITE setLlmModel NOTIFY llmModelChanged)
    Q_PROPERTY(QStringList discoveredOllamaModels READ discoveredOllamaModels WRITE setDiscoveredOllamaModels
                   NOTIFY discoveredOllamaModelsChanged)
    // speech half
    Q_PROPERTY(QString qwenTTSEndpoint READ qwenTTSEndpoint WRITE setQwenTTSEndpoint NOTIFY qwenTTSEndpointChanged)
    Q_PROPERTY(QString qwenTTSModel READ qwenTTSModel WRITE setQwenTTSModel NOTIFY qwenTTSModelChanged)
    Q_PROPERTY(bool voiceCloneEnabled READ voiceCloneEnabled WRITE setVoiceCloneEnabled NOTIFY voiceCloneEnabledChanged)
    Q_PROPERTY(bool hasVoiceSample READ hasVoiceSample NOTIFY hasVoiceSampleChanged)
    Q_PROPERTY(QList<AudioOutputDevice> availableOutputDevices READ availableOutputDevices
                   NOTIFY availableOutputDevicesChanged)
    Q_PROPERTY(QString selectedOutputDeviceUID READ selectedOutputDeviceUID WRITE setSelectedOutputDeviceUID
                   NOTIFY selectedOutputDeviceUIDChanged)
    Q_PROPERTY(bool qwenTTSOnline READ qwenTTSOnline NOTIFY qwenTTSOnlineChanged)
    Q_PROPERTY(bool isRecordingSample READ isRecordingSample NOTIFY isRecordingSampleChanged)
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool modelServerUnreachable READ modelServerUnreachable NOTIFY modelServerUnreachableChanged)
    Q_PROPERTY(QString modelServerError READ modelServerError NOTIFY modelServerErrorChanged)
    Q_PROPERTY(QList<VoiceTranslationTurn> history READ history NOTIFY historyInserted)

public:
    // Keychain account of the optional bearer key of the chat endpoint.
    static constexpr const char *kLlmKeyAccount = "byok.llm";
    static constexpr int kSummaryTimeoutMs = 25000;
    static constexpr int kTranslationTimeoutMs = 10000;
    static constexpr int kModelListTimeoutMs = 3000;
    static constexpr int kSummaryMaxLines = 120;
    static constexpr int kLocalSummaryMaxChars = 180;

    explicit VoiceTranslatorEngine(QObject *parent = nullptr);
    ~VoiceTranslatorEngine() override;

    QString targetLanguage() const { return m_targetLanguage; }
    void setTargetLanguage(const QString &v);
    QString llmEndpoint() const { return m_llmEndpoint; }
    void setLlmEndpoint(const QString &v);
    QString llmModel() const { return m_llmModel; }
    void setLlmModel(const QString &v);
    QStringList discoveredOllamaModels() const { return m_discoveredOllamaModels; }
    void setDiscoveredOllamaModels(const QStringList &v);

    // ---- the chat-completions request, shared by every language-model caller ----
    enum class ChatOutcome {
        EndpointRefused, // `llmEndpoint` failed the endpoint test: nothing was sent
        Failed,          // no HTTP answer: refused or lost connection, time-out, cancellation
        ServerError,     // the server answered, but not with a chat answer: an error status
                         // (model not installed, key refused, 500 ...), a refused redirect or a
                         // reply of the wrong form
        Answered,        // status 200 with choices[0].message.content as text
    };
    struct ChatReply {
        ChatOutcome outcome = ChatOutcome::Failed;
        QString content;       // the answer as received (Answered only)
        int status = 0;        // the HTTP status (ServerError)
        QString serverMessage; // the server's own error message, when its reply gave one (ServerError)
    };
    // What went wrong with a reply that is not Answered, in a few Korean
    // words: "모델이 설치되어 있지 않음 · HTTP 404". Empty for Failed and Answered.
    static QString serverErrorReason(const ChatReply &reply);
    // The toast of a turn spoken untranslated after this reply.
    static QString fallbackNotice(const ChatReply &reply);
    struct ChatRequest {
        QString systemPrompt;
        QString userText;
        double temperature = 0.2;
        int timeoutMs = 20000;
    };
    // Sends one request with the current endpoint, model and "byok.llm" key.
    // `done` runs exactly once, later, on the main thread, unless `context` is
    // gone by then. Redirects are followed only within the same origin; a
    // refused one is a failure.
    void sendChatCompletion(const ChatRequest &request, QObject *context, std::function<void(const ChatReply &)> done,
                            const CancelToken &cancel = CancelToken());

    // ---- meeting summary ----
    struct MeetingSummary {
        QString summary;
        QStringList decisions;
        QStringList actionItems;
        // The model gave no usable answer: `summary` is the local one.
        bool localFallback = false;
        // With a fallback: what the server answered instead, in a few Korean
        // words (serverErrorReason); empty when no server answered at all.
        QString failureReason;
    };
    // Never fails: without a usable answer it gives the local summary and no
    // lists. `done` runs once, later, on the main thread, unless `context` is gone.
    void summarizeMeeting(const QList<TranscriptSegment> &segments, QObject *context,
                          std::function<void(const MeetingSummary &)> done);

    // ---- translation of one utterance ----
    // Gives `text` itself when anything fails or the answer is blank.
    void translateText(const QString &text, const QString &lang, QObject *context,
                       std::function<void(const QString &)> done);
    // Tests: the translation's time-out (kTranslationTimeoutMs unless set).
    void setTranslationTimeoutMs(int ms) { m_translationTimeoutMs = ms; }

    // The language model did not answer the last translation, or the model
    // list found no server; false again once either answers. False before
    // the first of them.
    bool modelServerUnreachable() const { return m_modelServerUnreachable; }
    // The server answered the last translation with an error: its reason
    // (serverErrorReason); empty once a translation is answered, the model
    // changes or the server cannot be reached at all.
    QString modelServerError() const { return m_modelServerError; }

    // The keyring may take this share of a request's time-out to give the
    // request's key; the request then goes without it, in the time left.
    static int keyWaitMs(int timeoutMs) { return std::max(1, timeoutMs / 4); }

    // ---- local model discovery ----
    // Lists the models of the local Ollama server into `discoveredOllamaModels`
    // and moves `llmModel` to the first listed name when the current one is not
    // listed. A transport error or time-out empties the list; a reply of the
    // wrong form changes nothing; a cancelled discovery changes nothing.
    // `done` (optional) runs once when the discovery has ended.
    void discoverOllamaModels(const CancelToken &cancel = CancelToken(), std::function<void()> done = {});
    // The model list address is fixed in the program; tests point it at their own peer.
    void setModelListURL(const QUrl &url) { m_modelListURL = url; }

    // ---- pieces of the summary and translation, pure ----
    static QString languageName(const QString &code);
    static QString translationPrompt(const QString &lang);
    static QString summaryPrompt();
    static QString summaryTranscript(const QList<TranscriptSegment> &segments);
    static QString localSummary(const QList<TranscriptSegment> &segments);
    // Reads a model answer into a summary; `local` stands in where the answer has none.
    static MeetingSummary parseSummaryAnswer(const QString &answer, const QString &local);
    // The answer without a leading reasoning block ("<think>...</think>").
    static QString withoutReasoning(const QString &answer);

    // ------------------------------------------------------------------
    // Speech half: speech output, voice sample, output devices, history.
    // ------------------------------------------------------------------

    // Keychain account of the optional bearer key of the speech endpoint.
    static constexpr const char *kTtsKeyAccount = "byok.tts";
    static constexpr int kSpeechTimeoutMs = 15000;
    static constexpr int kHealthTimeoutMs = 2500;
    // A reference above this size is neither imported nor sent.
    static constexpr qint64 kMaxVoiceSampleBytes = 10 * 1000 * 1000;
    static constexpr int kVoiceSampleRate = 24000;
    static constexpr int kVoiceSampleBitRate = 64000;
    static constexpr const char *kVoiceSampleFileName = "my_voice_ref.m4a";

    QString qwenTTSEndpoint() const { return m_qwenTTSEndpoint; }
    void setQwenTTSEndpoint(const QString &v);
    QString qwenTTSModel() const { return m_qwenTTSModel; }
    void setQwenTTSModel(const QString &v);
    bool voiceCloneEnabled() const { return m_voiceCloneEnabled; }
    void setVoiceCloneEnabled(bool v);
    bool hasVoiceSample() const { return m_hasVoiceSample; }
    QList<AudioOutputDevice> availableOutputDevices() const { return m_availableOutputDevices; }
    QString selectedOutputDeviceUID() const { return m_selectedOutputDeviceUID; }
    void setSelectedOutputDeviceUID(const QString &v);
    bool qwenTTSOnline() const { return m_qwenTTSOnline; }
    bool isRecordingSample() const { return m_isRecordingSample; }
    bool isSpeaking() const { return m_isSpeaking; }
    // Korean text of the last failure of the voice sample; empty when none.
    QString lastError() const { return m_lastError; }
    // Spoken translations of this run, newest first.
    const QList<VoiceTranslationTurn> &history() const { return m_history; }
    QString voiceSamplePath() const { return m_voiceSamplePath; }
    // Tests: the speech request's time-out (kSpeechTimeoutMs unless set).
    void setSpeechTimeoutMs(int ms) { m_speechTimeoutMs = ms; }

    // Translates `text` (trimmed) into `targetLanguage`, speaks it through the
    // speech server or else the system voice, and puts a turn at the top of
    // `history`. Without a translation the input itself is spoken and the
    // turn says so. Of runs that overlap, only the newest one's server reply
    // plays. Blank text changes nothing and gives no turn. `done` runs
    // once, later, on the main thread, unless `context` is gone by then.
    void translateAndSpeak(const QString &text, QObject *context = nullptr,
                           std::function<void(const std::optional<VoiceTranslationTurn> &)> done = {});

    // Puts one turn at the top of `history` (as a finished run does) and
    // signals the one inserted row.
    void insertTurn(const VoiceTranslationTurn &turn);

    // Asks the speech server's "/health" and sets `qwenTTSOnline`. A
    // cancelled check changes nothing. `done` (optional) runs once at the end.
    void checkQwenTTSHealth(const CancelToken &cancel = CancelToken(), std::function<void()> done = {});

    // Records `seconds` of the default microphone as the new voice sample.
    // `done(stored)` tells whether this call stored a new sample; the old
    // sample stays on every failure (then `lastError` says why). A call while
    // a recording runs ends at once with false. Runs `done` unless `context` is gone.
    void recordVoiceSample(double seconds, QObject *context = nullptr, std::function<void(bool)> done = {});

    // Copies the file at `path` byte for byte as the new voice sample.
    // `done(stored)` as for recordVoiceSample; the old sample stays on every
    // failure. An import while a recording runs wins over that recording.
    void importVoiceSample(const QString &path, QObject *context = nullptr, std::function<void(bool)> done = {});

    // Lists the output devices again (off the main thread) and selects the
    // first one (the default output) when nothing is selected. `done`
    // (optional) runs once the list has been set.
    void refreshAudioDevices(std::function<void()> done = {});

    // ---- pieces of the speech request, pure ----
    struct SpeechBody {
        QByteArray json;
        bool clone = false;
        bool referenceAttached = false;
    };
    // The speech request body. `reference` is the voice file's content, or
    // nothing when it could not be read (then the voice stays "clone").
    static SpeechBody speechBody(const QString &model, const QString &text, const QString &lang, bool clone,
                                 const std::optional<QByteArray> &reference);
    // The health address: the endpoint with its path replaced by "/health".
    static QUrl healthURL(const QString &endpoint);

Q_SIGNALS:
    void targetLanguageChanged();
    void llmEndpointChanged();
    void llmModelChanged();
    void discoveredOllamaModelsChanged();
    void qwenTTSEndpointChanged();
    void qwenTTSModelChanged();
    void voiceCloneEnabledChanged();
    void hasVoiceSampleChanged();
    void availableOutputDevicesChanged();
    void selectedOutputDeviceUIDChanged();
    void qwenTTSOnlineChanged();
    void isRecordingSampleChanged();
    void isSpeakingChanged();
    void lastErrorChanged();
    void modelServerUnreachableChanged();
    void modelServerErrorChanged();
    // A turn was spoken untranslated because the language model gave no
    // answer, the first such turn since a translation last succeeded;
    // `notice` says so and why, in Korean.
    void translationFellBack(const QString &notice);
    // One turn was inserted into `history` at `row` (always 0).
    void historyInserted(int row);

private:
    QString m_targetLanguage = QStringLiteral("en");
    QString m_llmEndpoint = QStringLiteral("http://127.0.0.1:11434/v1/chat/completions");
    QString m_llmModel = QStringLiteral("qwen3:8b");
    QStringList m_discoveredOllamaModels;
    QUrl m_modelListURL = QUrl(QStringLiteral("http://127.0.0.1:11434/api/tags"));
    int m_translationTimeoutMs = kTranslationTimeoutMs;
    bool m_modelServerUnreachable = false;
    QString m_modelServerError;
    bool m_translationFellBack = false; // the last finished translation failed

    // speech half
    struct SampleRecording;
    void setHasVoiceSample(bool v);
    void setAvailableOutputDevices(const QList<AudioOutputDevice> &v);
    void setQwenTTSOnline(bool v);
    void setIsRecordingSample(bool v);
    void setIsSpeaking(bool v);
    void setLastError(const QString &v);
    void setModelServerUnreachable(bool v);
    void setModelServerError(const QString &v);
    void translate(const QString &text, const QString &lang, QObject *context,
                   std::function<void(const std::optional<QString> &, const ChatReply &)> done);
    struct SpeechGate;
    void speakWithQwenTTS(const QString &text, const QString &lang, quint64 run, std::function<void(bool)> done);
    void sendSpeechRequest(const QString &text, const QString &lang, const QString &key, quint64 run,
                           qint64 startedMs, std::function<void(bool)> done);
    void speakWithSystemFallback(const QString &text, const QString &lang);
    void finishSampleRecording(const std::shared_ptr<SampleRecording> &job);

    QString m_qwenTTSEndpoint = QStringLiteral("http://127.0.0.1:8090/v1/audio/speech");
    QString m_qwenTTSModel = QStringLiteral("Qwen/Qwen3-TTS-12Hz-0.6B-CustomVoice");
    bool m_voiceCloneEnabled = true;
    bool m_hasVoiceSample = false;
    QList<AudioOutputDevice> m_availableOutputDevices;
    QString m_selectedOutputDeviceUID;
    bool m_qwenTTSOnline = false;
    bool m_isRecordingSample = false;
    bool m_isSpeaking = false;
    QString m_lastError;
    int m_speechTimeoutMs = kSpeechTimeoutMs;
    QList<VoiceTranslationTurn> m_history;
    QString m_voiceSamplePath;
    int m_speakingRuns = 0;
    quint64 m_sampleGeneration = 0; // moves on with every stored or started sample
    std::shared_ptr<AudioClipPlayer> m_player;
    std::shared_ptr<SpeechGate> m_speechGate; // which run's reply may still play
    SystemVoice *m_systemVoice = nullptr;
    std::shared_ptr<SampleRecording> m_recording;

public:
    // Tests: the system voice, to watch its queue.
    SystemVoice *systemVoice() const { return m_systemVoice; }
    // Tests: the sink the last speech reply plays on (empty when none plays).
    QString playingSink() const;
};
