#pragma once

#include "core/CancelToken.h"
#include "core/MeetingRecord.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>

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

public:
    // Keychain account of the optional bearer key of the chat endpoint.
    static constexpr const char *kLlmKeyAccount = "byok.llm";
    static constexpr int kSummaryTimeoutMs = 25000;
    static constexpr int kTranslationTimeoutMs = 10000;
    static constexpr int kModelListTimeoutMs = 3000;
    static constexpr int kSummaryMaxLines = 120;
    static constexpr int kLocalSummaryMaxChars = 180;

    explicit VoiceTranslatorEngine(QObject *parent = nullptr);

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
        Failed,          // transport error, time-out, refused redirect, cancellation or a reply of the wrong form
        Answered,        // status 200 with choices[0].message.content as text
    };
    struct ChatReply {
        ChatOutcome outcome = ChatOutcome::Failed;
        QString content; // the answer as received (Answered only)
    };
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
    };
    // Never fails: without a usable answer it gives the local summary and no
    // lists. `done` runs once, later, on the main thread, unless `context` is gone.
    void summarizeMeeting(const QList<TranscriptSegment> &segments, QObject *context,
                          std::function<void(const MeetingSummary &)> done);

    // ---- translation of one utterance ----
    // Gives `text` itself when anything fails or the answer is blank.
    void translateText(const QString &text, const QString &lang, QObject *context,
                       std::function<void(const QString &)> done);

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
    // Speech half (speech output, voice sample, output devices, history):
    // built on this class by its own change; its properties join here.
    // ------------------------------------------------------------------

Q_SIGNALS:
    void targetLanguageChanged();
    void llmEndpointChanged();
    void llmModelChanged();
    void discoveredOllamaModelsChanged();

private:
    QString m_targetLanguage = QStringLiteral("en");
    QString m_llmEndpoint = QStringLiteral("http://127.0.0.1:11434/v1/chat/completions");
    QString m_llmModel = QStringLiteral("qwen3:8b");
    QStringList m_discoveredOllamaModels;
    QUrl m_modelListURL = QUrl(QStringLiteral("http://127.0.0.1:11434/api/tags"));
};
