/*
 * Translates text through a chat-completions server and speaks it through a speech server or the
 * system voice; it also sums up meetings, lists models and keeps a voice sample.
 * translateAndSpeak() chains translate(), speakWithQwenTTS() and, if that fails, the system voice,
 * then adds a history turn. Requests are limited by bound(), whose clock includes the wait for the
 * keyring. Recording, decoding and device listing run on workers, and whenReady() brings their
 * results to the main thread, where the engine's properties change. A run number decides which
 * overlapping speech reply plays, a generation number which voice sample is kept.
 */
#include "services/VoiceTranslatorEngine.h"

#include "core/Clock.h"
#include "core/FileErrors.h"
#include "core/Graphemes.h"
#include "core/HttpClient.h"
#include "core/Json.h"
#include "core/SecurityGuard.h"
#include "core/AppPaths.h"
#include "platform/AacM4aWriter.h"
#include "platform/AudioClipPlayer.h"
#include "platform/CoreAudioDeviceHelper.h"
#include "platform/KeychainStore.h"
#include "platform/SystemVoice.h"
#include "platform/audio/PulseRecordStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {
// newSampleTempPath() builds names from this prefix and the constructor finds leftovers by it, so
// the two must agree. The leading dot makes the files hidden, which is why that search asks for
// hidden ones.
QString sampleTempPrefix()
{
    return QStringLiteral(".") + QLatin1String(VoiceTranslatorEngine::kVoiceSampleFileName) + QStringLiteral(".");
}
} // namespace

// Held by a shared pointer in the engine and in the workers that start playback, so it outlives
// the engine if a worker is still busy. A worker compares its own run number with newestRun while
// it holds `playing`.
struct VoiceTranslatorEngine::SpeechGate {
    std::atomic<quint64> newestRun{0}; // set on the main thread as each run starts
    std::mutex playing;                // one reply at a time checks the run and starts
};

// The order counts: the folder exists before it is searched, and leftovers are removed before a
// recording can start, so the file of a running one is not taken for stale. The device list is
// still empty when the constructor returns, as refreshAudioDevices() answers later.
VoiceTranslatorEngine::VoiceTranslatorEngine(QObject *parent)
    : QObject(parent), m_player(std::make_shared<AudioClipPlayer>()), m_speechGate(std::make_shared<SpeechGate>()),
      m_systemVoice(new SystemVoice(this))
{
    const QString dir = AppPaths::voiceCloneDir();
    // The voice sample is private: the folder owner-only, every file in it 0600.
    AppPaths::ensurePrivateDir(dir);
    m_voiceSamplePath = dir + QLatin1Char('/') + QLatin1String(kVoiceSampleFileName);
    // Half-written samples of an earlier run (the process ended mid-way).
    const QStringList stale = QDir(dir).entryList({sampleTempPrefix() + QStringLiteral("*")},
                                                  QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : stale)
        QFile::remove(dir + QLatin1Char('/') + name);
    // Set without the setter, since nobody can be connected to the signal yet.
    m_hasVoiceSample = QFileInfo::exists(m_voiceSamplePath);
    refreshAudioDevices();
}

VoiceTranslatorEngine::~VoiceTranslatorEngine() = default;

// ---------------------------------------------------------------- properties

void VoiceTranslatorEngine::setTargetLanguage(const QString &v)
{
    // An equal value returns without a signal, so an observer that writes back what it was told
    // does not start a loop. The other setters follow the same rule.
    if (m_targetLanguage == v)
        return;
    m_targetLanguage = v;
    Q_EMIT targetLanguageChanged();
}

void VoiceTranslatorEngine::setLlmEndpoint(const QString &v)
{
    if (m_llmEndpoint == v)
        return;
    m_llmEndpoint = v;
    Q_EMIT llmEndpointChanged();
}

void VoiceTranslatorEngine::setLlmModel(const QString &v)
{
    if (m_llmModel == v)
        return;
    m_llmModel = v;
    Q_EMIT llmModelChanged();
    // The error was about the model asked for before.
    setModelServerError(QString());
}

void VoiceTranslatorEngine::setDiscoveredOllamaModels(const QStringList &v)
{
    if (m_discoveredOllamaModels == v)
        return;
    m_discoveredOllamaModels = v;
    Q_EMIT discoveredOllamaModelsChanged();
}

// ---------------------------------------------------------------- helpers

namespace {

// Runs `fn` on the main thread once control is back in the event loop.
void later(std::function<void()> fn)
{
    // Queued even on the main thread, so the answer to a refused request comes after the caller
    // has returned, just as that of a real request does.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Aborts `reply` when `cancel` fires (from any thread) or after `timeoutMs` on the clock.
void bound(QNetworkReply *reply, int timeoutMs, const CancelToken &cancel, std::shared_ptr<bool> timedOut)
{
    // The reply may be deleted before the timer or the cancel fires; the pointer is null by then
    // and both do nothing.
    QPointer<QNetworkReply> guarded(reply);
    // A limit of 0 or less sets no timer, which is why timeLeft() does not return less than 1.
    if (timeoutMs > 0) {
        Clock::instance()->callAfter(timeoutMs, reply, [guarded, timedOut] {
            // The flag is set before abort(), because abort() can finish the reply at once and the
            // reply's handler reads the flag. A reply that has already finished is not marked as
            // timed out.
            if (guarded && guarded->isRunning()) {
                *timedOut = true;
                guarded->abort();
            }
        });
    }
    // The abort is posted because a reply must be used on its own thread, whichever thread
    // cancels.
    cancel.onCancel([guarded] {
        later([guarded] {
            if (guarded)
                guarded->abort();
        });
    });
}

// What is left of `timeoutMs` counted from `startedMs` on the clock; at least 1.
int timeLeft(int timeoutMs, qint64 startedMs)
{
    // With a limit of 5000 and 2000 ms spent the result is 3000; with 6000 ms spent it is 1, so
    // the request still ends almost at once instead of running without a limit.
    const qint64 spent = Clock::instance()->monotonicMs() - startedMs;
    return int(std::max<qint64>(1, timeoutMs - std::max<qint64>(0, spent)));
}

// The answer text of a chat-completions reply: status exactly 200 and
// choices[0].message.content a text, every element of "choices" an object.
std::optional<QString> chatContent(const HttpClient::Response &r)
{
    if (r.redirectRefused || r.timedOut || r.cancelled || r.status != 200 || r.error != QNetworkReply::NoError)
        return std::nullopt;
    const auto doc = Json::parse(r.body);
    if (!doc || !doc->IsObject())
        return std::nullopt;
    const auto choices = doc->FindMember("choices");
    if (choices == doc->MemberEnd() || !choices->value.IsArray() || choices->value.Empty())
        return std::nullopt;
    for (const auto &c : choices->value.GetArray()) {
        if (!c.IsObject())
            return std::nullopt;
    }
    // The first element exists and is an object, as the tests above have turned away an empty
    // array and other element types.
    const Json::Value &first = choices->value[0];
    const auto message = first.FindMember("message");
    if (message == first.MemberEnd() || !message->value.IsObject())
        return std::nullopt;
    const auto content = message->value.FindMember("content");
    if (content == message->value.MemberEnd() || !content->value.IsString())
        return std::nullopt;
    return Json::toQString(content->value);
}

// The message of an error reply, as OpenAI-compatible servers ({"error":
// {"message": …}}) and Ollama ({"error": …}) give it; one line, shortened.
QString serverMessage(const QByteArray &body)
{
    // A body in neither form gives an empty text, and fallbackNotice() then leaves the server's
    // explanation out.
    const auto doc = Json::parse(body);
    if (!doc || !doc->IsObject())
        return {};
    const auto error = doc->FindMember("error");
    if (error == doc->MemberEnd())
        return {};
    QString text;
    if (error->value.IsString()) {
        text = Json::toQString(error->value);
    } else if (error->value.IsObject()) {
        const auto message = error->value.FindMember("message");
        if (message != error->value.MemberEnd() && message->value.IsString())
            text = Json::toQString(message->value);
    }
    text = text.simplified();
    constexpr int kMaxChars = 120;
    return text.size() > kMaxChars ? Graphemes::first(text, kMaxChars) + QStringLiteral("…") : text;
}

// The texts of an array whose elements are all texts; empty otherwise.
QStringList stringArray(const Json::Value &obj, const char *key)
{
    // One element of another type empties the list: ["a", 3] gives nothing, not "a". The summary
    // itself is kept by parseSummaryAnswer() in that case.
    const auto it = obj.FindMember(key);
    if (it == obj.MemberEnd() || !it->value.IsArray())
        return {};
    QStringList out;
    for (const auto &v : it->value.GetArray()) {
        if (!v.IsString())
            return {};
        out.append(Json::toQString(v));
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- chat-completions request

void VoiceTranslatorEngine::sendChatCompletion(const ChatRequest &request, QObject *context,
                                               std::function<void(const ChatReply &)> done, const CancelToken &cancel)
{
    // A context that was given and is gone by now silences the answer, while no context at all
    // lets it through. The null pointer looks the same in both cases, hence the separate flag.
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    auto finish = [ctx, hadContext, done = std::move(done)](const ChatReply &reply) {
        if (hadContext && !ctx)
            return;
        if (done)
            done(reply);
    };

    // Endpoint, model and texts are fixed here, before the wait for the keyring. A property
    // changed during that wait affects the next request, not this one.
    const QString endpoint = m_llmEndpoint.trimmed();
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!SecurityGuard::isSafeEndpointURL(endpoint) || !url.isValid()) {
        // Even this refusal is posted, so `done` does not run inside the call.
        later([finish] { finish(ChatReply{ChatOutcome::EndpointRefused, {}, 0, {}}); });
        return;
    }

    Json::Writer w;
    w.startObject();
    w.field("model", m_llmModel);
    w.key("temperature");
    w.number(request.temperature);
    w.key("messages");
    w.startArray();
    w.startObject();
    w.field("role", QStringLiteral("system"));
    w.field("content", request.systemPrompt);
    w.endObject();
    w.startObject();
    w.field("role", QStringLiteral("user"));
    w.field("content", request.userText);
    w.endObject();
    w.endArray();
    w.endObject();
    // Nothing is sent when the body could not be written; the caller gets the same default reply
    // as when no server answered.
    if (!w.ok()) {
        later([finish] { finish(ChatReply{}); });
        return;
    }
    const QByteArray body = w.bytes();

    // The key comes from the keyring asynchronously; the request is sent in
    // its answer (main thread). The keyring's wait counts inside the
    // request's time-out: a keyring that does not answer in its share sends
    // the request without the key.
    const int timeoutMs = request.timeoutMs;
    // Taken before the keyring is asked, so that timeLeft() can take the wait off the request's
    // limit.
    const qint64 startedMs = Clock::instance()->monotonicMs();
    KeychainStore::read(QString::fromLatin1(kLlmKeyAccount), this,
        [url, body, timeoutMs, startedMs, cancel, finish](const KeychainStore::ReadResult &key) {
            QNetworkRequest req(url);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            // A missing, unreadable or empty key leaves the header out and the request goes out
            // all the same. A server that insists on a key answers with 401, which
            // serverErrorReason() names.
            if (key.status == KeychainStore::ReadStatus::found && !key.value.isEmpty())
                req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.value.toUtf8());
            // A cancel during the keyring's wait means that no request is sent at all.
            if (cancel.isCancelled()) {
                finish(ChatReply{});
                return;
            }
            auto timedOut = std::make_shared<bool>(false);
            HttpClient::Options options;
            // The bearer key and the meeting's text must not follow a redirect to another origin.
            options.redirects = HttpClient::Redirects::SameOrigin;
            QNetworkReply *reply = HttpClient::shared().send(
                req, QByteArrayLiteral("POST"), body, options, [finish, cancel, timedOut](const HttpClient::Response &r) {
                    // No answer came (or it broke off): nothing is known of the server.
                    if (*timedOut || cancel.isCancelled() || r.timedOut || r.cancelled || r.status == 0
                        || (r.status == 200 && r.error != QNetworkReply::NoError)) {
                        finish(ChatReply{});
                        return;
                    }
                    if (const auto content = chatContent(r)) {
                        finish(ChatReply{ChatOutcome::Answered, *content, 0, {}});
                        return;
                    }
                    // What remains is a server that did answer: with another status, with a
                    // refused redirect, or with 200 and a body that is no chat reply.
                    // serverErrorReason() tells these apart by the status.
                    finish(ChatReply{ChatOutcome::ServerError, {}, r.status, serverMessage(r.body)});
                });
            bound(reply, timeLeft(timeoutMs, startedMs), cancel, timedOut);
        }, keyWaitMs(timeoutMs));
}

// Gives an empty text for outcomes other than ServerError, which translateAndSpeak() uses to clear
// an old error. Status 200 gets here only when the body was unreadable, so its text names the form
// and not the number. A status without a line of its own, such as 418, takes the last text.
QString VoiceTranslatorEngine::serverErrorReason(const ChatReply &reply)
{
    if (reply.outcome != ChatOutcome::ServerError)
        return {};
    const QString http = QStringLiteral(" · HTTP ") + QString::number(reply.status);
    if (reply.status == 200)
        return QStringLiteral("알 수 없는 형식의 답");
    if (reply.status >= 300 && reply.status < 400)
        return QStringLiteral("다른 주소로 넘기려 함") + http;
    if (reply.status == 404)
        return QStringLiteral("모델을 찾지 못함") + http;
    if (reply.status == 401 || reply.status == 403)
        return QStringLiteral("키가 거부됨") + http;
    if (reply.status == 429)
        return QStringLiteral("요청이 너무 많음") + http;
    if (reply.status >= 500)
        return QStringLiteral("서버 내부 오류") + http;
    return QStringLiteral("오류 응답") + http;
}

// No answer and a refused endpoint share the first text. Only a server that answered with an error
// is described by its status and, if it sent one, its own message.
QString VoiceTranslatorEngine::fallbackNotice(const ChatReply &reply)
{
    if (reply.outcome != ChatOutcome::ServerError)
        return QStringLiteral("언어 모델에 연결하지 못해 원문을 그대로 발화했습니다.");
    QString notice = QStringLiteral("언어 모델 서버가 오류로 답해 원문을 그대로 발화했습니다 (")
        + serverErrorReason(reply) + QStringLiteral(").");
    if (!reply.serverMessage.isEmpty())
        notice += QStringLiteral(" 서버의 설명: “") + reply.serverMessage + QStringLiteral("”");
    return notice;
}

// ---------------------------------------------------------------- summary

QString VoiceTranslatorEngine::summaryPrompt()
{
    // parseSummaryAnswer() reads exactly these three keys, so a key renamed here has to be renamed
    // there too.
    return QStringLiteral(
        "You are a concise Korean meeting assistant. Read the meeting transcript and respond ONLY in valid JSON with "
        "keys:\n"
        "{\"summary\": \"2-3 sentence Korean summary\", \"decisions\": [\"decision 1\"], \"action_items\": "
        "[\"action 1\"]}\n"
        "Do not include markdown code fences or emojis.");
}

QString VoiceTranslatorEngine::summaryTranscript(const QList<TranscriptSegment> &segments)
{
    QStringList lines;
    // Only the first kSummaryMaxLines segments go to the model; later ones are left out. A line
    // reads "[speaker] text".
    const qsizetype n = std::min<qsizetype>(segments.size(), kSummaryMaxLines);
    lines.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        lines.append(QLatin1Char('[') + segments[i].speaker + QStringLiteral("] ") + segments[i].text);
    return lines.join(QLatin1Char('\n'));
}

// The summary used when the model gives none: the first three segments joined by blanks, or fewer
// if the meeting has fewer. Without segments it is empty.
QString VoiceTranslatorEngine::localSummary(const QList<TranscriptSegment> &segments)
{
    QStringList texts;
    for (qsizetype i = 0; i < std::min<qsizetype>(segments.size(), 3); ++i)
        texts.append(segments[i].text);
    // Cut after the 180th user-perceived character, never inside one.
    return Graphemes::first(texts.join(QLatin1Char(' ')), kLocalSummaryMaxChars);
}

// Drops a reasoning block that opens the answer: "<think>abc</think> {...}" gives " {...}". A
// block further in, or one that is not closed, leaves the answer as it is.
QString VoiceTranslatorEngine::withoutReasoning(const QString &answer)
{
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    qsizetype i = 0;
    while (i < answer.size() && answer.at(i).isSpace())
        ++i;
    // For an answer shorter than the tag mid() gives a shorter text, so the comparison fails
    // without a length test of its own.
    if (answer.mid(i, open.size()).compare(open, Qt::CaseInsensitive) != 0)
        return answer;
    const qsizetype end = answer.indexOf(close, i + open.size(), Qt::CaseInsensitive);
    if (end < 0)
        return answer;
    return answer.mid(end + close.size());
}

// Has three ways out: a blank answer gives the local summary, marked as such; a JSON object gives
// its fields; anything else is taken as prose and becomes the summary whole.
VoiceTranslatorEngine::MeetingSummary VoiceTranslatorEngine::parseSummaryAnswer(const QString &answer,
                                                                                const QString &local)
{
    const QString trimmed = withoutReasoning(answer).trimmed();
    if (trimmed.isEmpty())
        return {local, {}, {}, true, {}};
    // Cutting from the first "{" to the last "}" copes with code fences or a sentence around the
    // object, which models add in spite of the prompt. The test below also turns away a "}" that
    // stands before the "{".
    const qsizetype open = trimmed.indexOf(QLatin1Char('{'));
    const qsizetype close = trimmed.lastIndexOf(QLatin1Char('}'));
    if (open >= 0 && close > open) {
        const auto doc = Json::parse(trimmed.mid(open, close - open + 1).toUtf8());
        if (doc && doc->IsObject()) {
            MeetingSummary out;
            const auto s = doc->FindMember("summary");
            if (s != doc->MemberEnd() && s->value.IsString())
                out.summary = Json::toQString(s->value).trimmed();
            // The local text stands in for a missing summary, while decisions and action items of
            // the same object are still used.
            if (out.summary.isEmpty())
                out.summary = local;
            out.decisions = stringArray(*doc, "decisions");
            out.actionItems = stringArray(*doc, "action_items");
            return out;
        }
    }
    // Plain prose (or an unreadable object): the whole answer is the summary.
    return {trimmed, {}, {}, false, {}};
}

void VoiceTranslatorEngine::summarizeMeeting(const QList<TranscriptSegment> &segments, QObject *context,
                                             std::function<void(const MeetingSummary &)> done)
{
    // Worked out before the request, so the segments need not be kept until the answer comes. Any
    // failure then still gives the caller a summary.
    const QString local = localSummary(segments);
    ChatRequest req;
    req.systemPrompt = summaryPrompt();
    req.userText = summaryTranscript(segments);
    req.temperature = 0.2;
    req.timeoutMs = kSummaryTimeoutMs;
    sendChatCompletion(req, context, [local, done = std::move(done)](const ChatReply &reply) {
        if (!done)
            return;
        // The reason is empty unless a server answered with an error, so the caller can tell that
        // case from an unreachable server.
        if (reply.outcome != ChatOutcome::Answered)
            done(MeetingSummary{local, {}, {}, true, serverErrorReason(reply)});
        else
            done(parseSummaryAnswer(reply.content, local));
    });
}

// ---------------------------------------------------------------- translation

QString VoiceTranslatorEngine::languageName(const QString &code)
{
    if (code == QLatin1String("en"))
        return QStringLiteral("English");
    if (code == QLatin1String("ja"))
        return QStringLiteral("Japanese");
    if (code == QLatin1String("zh"))
        return QStringLiteral("Chinese");
    // Any other code, "ko" included, gives Korean.
    return QStringLiteral("Korean");
}

QString VoiceTranslatorEngine::translationPrompt(const QString &lang)
{
    return QStringLiteral("Translate the user's spoken meeting utterance naturally into ") + languageName(lang)
        + QStringLiteral(". Return only the translated sentence.");
}

// Gives back the source text when the translation fails, so the callback has a text to show in
// either case. A caller that must know of the failure needs translate() and its reply.
void VoiceTranslatorEngine::translateText(const QString &text, const QString &lang, QObject *context,
                                          std::function<void(const QString &)> done)
{
    translate(text, lang, context,
              [text, done = std::move(done)](const std::optional<QString> &translation, const ChatReply &) {
                  if (done)
                      done(translation.value_or(text));
              });
}

// No translation comes in two kinds: the outcome is not Answered, or the model answered but
// nothing was left after the reasoning was removed. The reply is passed along so the caller can
// tell them apart. Unlike in sendChatCompletion(), `done` is called without a test and must not be
// empty.
void VoiceTranslatorEngine::translate(const QString &text, const QString &lang, QObject *context,
                                      std::function<void(const std::optional<QString> &, const ChatReply &)> done)
{
    ChatRequest req;
    req.systemPrompt = translationPrompt(lang);
    req.userText = text;
    req.temperature = 0.1;
    req.timeoutMs = m_translationTimeoutMs;
    sendChatCompletion(req, context, [done = std::move(done)](const ChatReply &reply) {
        if (reply.outcome != ChatOutcome::Answered) {
            done(std::nullopt, reply);
            return;
        }
        const QString answer = withoutReasoning(reply.content).trimmed();
        done(answer.isEmpty() ? std::nullopt : std::optional<QString>(answer), reply);
    });
}

// ---------------------------------------------------------------- model discovery

void VoiceTranslatorEngine::discoverOllamaModels(const CancelToken &cancel, std::function<void()> done)
{
    // The handler changes the engine's properties, so it checks through this pointer whether the
    // engine still exists when the reply comes.
    QPointer<VoiceTranslatorEngine> self(this);
    auto timedOut = std::make_shared<bool>(false);
    QNetworkRequest req(m_modelListURL);
    HttpClient::Options options;
    options.redirects = HttpClient::Redirects::SameOrigin;
    QNetworkReply *reply = HttpClient::shared().send(
        req, QByteArrayLiteral("GET"), QByteArray(), options,
        [self, cancel, timedOut, done = std::move(done)](const HttpClient::Response &r) {
            // Calls `done` on each way out below, the early returns for a cancel or a malformed
            // reply included.
            const auto ended = qScopeGuard([&done] {
                if (done)
                    done();
            });
            // A cancelled discovery says nothing about the server.
            if (!self || cancel.isCancelled())
                return;
            // No reply at all (or one cut off): the server is not there.
            const bool noServer = *timedOut || r.status == 0
                || (r.status == 200 && r.error != QNetworkReply::NoError);
            // The old list is emptied, and the error text is cleared because it would speak of a
            // server that answered.
            if (noServer) {
                self->setDiscoveredOllamaModels({});
                self->setModelServerUnreachable(true);
                self->setModelServerError(QString());
                return;
            }
            // The server is there but gave no list: models and flags stay as they were. The same
            // goes for a malformed body below.
            if (r.status != 200)
                return;
            const auto doc = Json::parse(r.body);
            if (!doc || !doc->IsObject())
                return;
            const auto models = doc->FindMember("models");
            if (models == doc->MemberEnd() || !models->value.IsArray())
                return;
            // Collected apart and handed over at the end, so an element that is not an object
            // leaves the old list untouched. An object without a name is skipped.
            QStringList names;
            for (const auto &m : models->value.GetArray()) {
                if (!m.IsObject())
                    return;
                const auto name = m.FindMember("name");
                if (name != m.MemberEnd() && name->value.IsString())
                    names.append(Json::toQString(name->value));
            }
            self->setDiscoveredOllamaModels(names);
            self->setModelServerUnreachable(false);
            // If the chosen model is not on the server, the first listed one takes its place: "a"
            // with a list of "b" and "c" becomes "b". An empty list keeps the choice.
            if (!names.isEmpty() && !names.contains(self->m_llmModel))
                self->setLlmModel(names.first());
        });
    // The whole limit applies here, since no keyring wait went before.
    bound(reply, kModelListTimeoutMs, cancel, timedOut);
}

// ====================================================================
// Speech half: speech output, voice sample, output devices, history.
// ====================================================================

// ---------------------------------------------------------------- speech properties

void VoiceTranslatorEngine::setQwenTTSEndpoint(const QString &v)
{
    if (m_qwenTTSEndpoint == v)
        return;
    m_qwenTTSEndpoint = v;
    Q_EMIT qwenTTSEndpointChanged();
}

void VoiceTranslatorEngine::setQwenTTSModel(const QString &v)
{
    if (m_qwenTTSModel == v)
        return;
    m_qwenTTSModel = v;
    Q_EMIT qwenTTSModelChanged();
}

void VoiceTranslatorEngine::setVoiceCloneEnabled(bool v)
{
    if (m_voiceCloneEnabled == v)
        return;
    m_voiceCloneEnabled = v;
    Q_EMIT voiceCloneEnabledChanged();
}

void VoiceTranslatorEngine::setHasVoiceSample(bool v)
{
    if (m_hasVoiceSample == v)
        return;
    m_hasVoiceSample = v;
    Q_EMIT hasVoiceSampleChanged();
}

void VoiceTranslatorEngine::setAvailableOutputDevices(const QList<AudioOutputDevice> &v)
{
    if (m_availableOutputDevices == v)
        return;
    m_availableOutputDevices = v;
    Q_EMIT availableOutputDevicesChanged();
}

void VoiceTranslatorEngine::setSelectedOutputDeviceUID(const QString &v)
{
    if (m_selectedOutputDeviceUID == v)
        return;
    m_selectedOutputDeviceUID = v;
    Q_EMIT selectedOutputDeviceUIDChanged();
}

void VoiceTranslatorEngine::setQwenTTSOnline(bool v)
{
    if (m_qwenTTSOnline == v)
        return;
    m_qwenTTSOnline = v;
    Q_EMIT qwenTTSOnlineChanged();
}

void VoiceTranslatorEngine::setIsRecordingSample(bool v)
{
    if (m_isRecordingSample == v)
        return;
    m_isRecordingSample = v;
    Q_EMIT isRecordingSampleChanged();
}

void VoiceTranslatorEngine::setIsSpeaking(bool v)
{
    if (m_isSpeaking == v)
        return;
    m_isSpeaking = v;
    Q_EMIT isSpeakingChanged();
}

void VoiceTranslatorEngine::setLastError(const QString &v)
{
    if (m_lastError == v)
        return;
    m_lastError = v;
    Q_EMIT lastErrorChanged();
}

void VoiceTranslatorEngine::setModelServerUnreachable(bool v)
{
    if (m_modelServerUnreachable == v)
        return;
    m_modelServerUnreachable = v;
    Q_EMIT modelServerUnreachableChanged();
}

void VoiceTranslatorEngine::setModelServerError(const QString &v)
{
    if (m_modelServerError == v)
        return;
    m_modelServerError = v;
    Q_EMIT modelServerErrorChanged();
}

QString VoiceTranslatorEngine::playingSink() const
{
    return m_player->currentSink();
}

namespace {

// `done` guarded by `context` when one was given.
template <typename... Args>
std::function<void(Args...)> guarded(QObject *context, std::function<void(Args...)> done)
{
    // The same rule as in sendChatCompletion(). An empty `done` is covered as well, so the result
    // can be called without a test.
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    return [ctx, hadContext, done = std::move(done)](Args... args) {
        if ((hadContext && !ctx) || !done)
            return;
        done(args...);
    };
}

// Runs `then` with the result of `future` on the main thread once it is
// ready, unless `context` is gone by then.
template <typename T, typename Then>
void whenReady(QObject *context, QFuture<T> future, Then then)
{
    // As a child of the context the watcher goes with it, and `then` is not called afterwards;
    // that is why the callbacks passed here use the engine without testing for it. The worker
    // itself runs on, so it must own what it uses.
    auto *watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, then = std::move(then)]() mutable {
        // Deleted later, not now, because this code runs inside the watcher's own signal.
        watcher->deleteLater();
        if constexpr (std::is_void_v<T>)
            then();
        else
            then(watcher->result());
    });
    // A result that arrives while the application shuts down is dropped: the
    // watcher must not outlive the event loop (the engine may be destroyed
    // only after the application object).
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, watcher,
                     [watcher] { delete watcher; });
    // Comes after the connections, so the end of a future that is already finished is not missed.
    watcher->setFuture(future);
}

// The voice file's content when it can be read and is not too large.
std::optional<QByteArray> readReference(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > VoiceTranslatorEngine::kMaxVoiceSampleBytes)
        return std::nullopt;
    // Reads one byte more than allowed, so a file that grew after the size test is still noticed.
    // Without a reference speechBody() makes the request without the audio.
    QByteArray bytes = f.read(VoiceTranslatorEngine::kMaxVoiceSampleBytes + 1);
    if (f.error() != QFileDevice::NoError || bytes.size() > VoiceTranslatorEngine::kMaxVoiceSampleBytes)
        return std::nullopt;
    return bytes;
}

// Moves `from` over `to` in one step (the old `to` stays until then).
bool replaceFile(const QString &from, const QString &to)
{
    // The rename works within one file system only, which is why the temporary files are made in
    // the sample's own folder. A reader sees either the old sample or the new one, not a mixture.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The random part keeps a recording and an import that run at the same time in separate files.
QString newSampleTempPath(const QString &dir)
{
    return dir + QLatin1Char('/') + sampleTempPrefix() + QUuid::createUuid().toString(QUuid::Id128)
        + QStringLiteral(".part");
}

} // namespace

// ---------------------------------------------------------------- translate and speak

void VoiceTranslatorEngine::translateAndSpeak(const QString &text, QObject *context,
                                              std::function<void(const std::optional<VoiceTranslationTurn> &)> done)
{
    auto finish = guarded<const std::optional<VoiceTranslationTurn> &>(context, std::move(done));
    // Blank text ends here: it counts as no run, speaks nothing and leaves no turn in the history.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        later([finish] { finish(std::nullopt); });
        return;
    }
    setLastError(QString());
    // Runs can overlap, so they are counted: with two under way the first to end brings the count
    // to 1 and the speaking flag stays; the second brings it to 0 and clears it.
    ++m_speakingRuns;
    setIsSpeaking(true);

    // This run is now the newest: an older run's reply that is not playing yet never will.
    const quint64 run = ++m_speechGate->newestRun;
    QPointer<VoiceTranslatorEngine> self(this);
    // The engine is the context, so this callback is dropped once the engine is gone. The caller's
    // own context guards `finish` alone: speech and history go on without it.
    translate(trimmed, m_targetLanguage, this,
              [self, trimmed, run, finish](const std::optional<QString> &translated, const ChatReply &reply) {
        const bool answered = reply.outcome == ChatOutcome::Answered;
        // A server that answered with an error is there: it is named, not
        // called unreachable.
        const bool serverError = reply.outcome == ChatOutcome::ServerError;
        // A refused endpoint counts as unreachable too, since no server has answered.
        self->setModelServerUnreachable(!answered && !serverError);
        self->setModelServerError(serverErrorReason(reply));
        // The notice comes once per series of failures: the first one sets the flag, later ones
        // stay silent, and a successful translation clears it again. A blank answer changes
        // nothing here.
        if (translated)
            self->m_translationFellBack = false;
        else if (!answered && !self->m_translationFellBack) {
            self->m_translationFellBack = true;
            Q_EMIT self->translationFellBack(fallbackNotice(reply));
        }
        // Without a translation the source text itself is spoken and recorded in the turn.
        const QString translation = translated.value_or(trimmed);
        const QString lang = self->m_targetLanguage;
        self->speakWithQwenTTS(translation, lang, run,
                               [self, trimmed, translation, failed = !translated, lang, finish](bool usedServer) {
            if (!self)
                return;
            // `usedServer` is also true for a reply that a newer run has overtaken; otherwise the
            // system voice would speak the old text over the new.
            if (!usedServer)
                self->speakWithSystemFallback(translation, lang);
            VoiceTranslationTurn turn;
            turn.timestamp = Clock::instance()->now();
            turn.sourceText = trimmed;
            turn.translatedText = translation;
            turn.translationFailed = failed;
            turn.targetLang = self->m_targetLanguage;
            turn.usedQwenTTS = usedServer;
            // History and speaking flag are brought up to date before `finish`, so the caller's
            // callback already sees both.
            self->insertTurn(turn);
            if (--self->m_speakingRuns <= 0) {
                self->m_speakingRuns = 0;
                self->setIsSpeaking(false);
            }
            finish(turn);
        });
    });
}

void VoiceTranslatorEngine::insertTurn(const VoiceTranslationTurn &turn)
{
    // The newest turn stands first. The list changes before the signal, so an observer finds the
    // turn at the index it is told.
    m_history.prepend(turn);
    Q_EMIT historyInserted(0);
}

// ---------------------------------------------------------------- speech request

VoiceTranslatorEngine::SpeechBody VoiceTranslatorEngine::speechBody(const QString &model, const QString &text,
                                                                    const QString &lang, bool clone,
                                                                    const std::optional<QByteArray> &reference)
{
    // Works on its arguments alone, because sendSpeechRequest() calls it on a worker.
    SpeechBody out;
    out.clone = clone;
    Json::Writer w;
    w.startObject();
    w.field("model", model);
    w.field("input", text);
    w.field("voice", clone ? QStringLiteral("clone") : QStringLiteral("default"));
    w.field("language", lang);
    w.field("response_format", QStringLiteral("wav"));
    // If the sample could not be read, the request still asks for the "clone" voice but carries no
    // audio; referenceAttached tells the two cases apart.
    if (clone && reference) {
        w.field("reference_audio_b64", QString::fromLatin1(reference->toBase64()));
        out.referenceAttached = true;
    }
    w.endObject();
    // Empty bytes mean that the body could not be written, and sendSpeechRequest() then reports
    // failure.
    out.json = w.ok() ? w.bytes() : QByteArray();
    return out;
}

void VoiceTranslatorEngine::speakWithQwenTTS(const QString &text, const QString &lang, quint64 run,
                                             std::function<void(bool)> done)
{
    const QString endpoint = m_qwenTTSEndpoint.trimmed();
    const QUrl url(endpoint, QUrl::StrictMode);
    // A refused address counts as a failed speech request, so translateAndSpeak() goes on to the
    // system voice.
    if (!SecurityGuard::isSafeEndpointURL(endpoint) || !url.isValid()) {
        later([done] { done(false); });
        return;
    }
    QPointer<VoiceTranslatorEngine> self(this);
    // The keyring's wait counts inside the speech time-out.
    const qint64 startedMs = Clock::instance()->monotonicMs();
    KeychainStore::read(
        QString::fromLatin1(kTtsKeyAccount), this,
        [self, text, lang, run, startedMs, done](const KeychainStore::ReadResult &r) {
            // An unreadable or silent keyring sends no key, as an empty one does.
            const QString key = r.status == KeychainStore::ReadStatus::found ? r.value : QString();
            self->sendSpeechRequest(text, lang, key, run, startedMs, done);
        },
        keyWaitMs(m_speechTimeoutMs));
}

void VoiceTranslatorEngine::sendSpeechRequest(const QString &text, const QString &lang, const QString &key,
                                              quint64 run, qint64 startedMs, std::function<void(bool)> done)
{
    const QUrl url(m_qwenTTSEndpoint.trimmed(), QUrl::StrictMode);
    // Cloning needs both the switch and a sample. This and the values below are copied into locals
    // because the worker must not read the engine's members while the main thread may change them.
    const bool clone = m_voiceCloneEnabled && m_hasVoiceSample;
    const QString model = m_qwenTTSModel;
    const QString samplePath = m_voiceSamplePath;
    auto player = m_player;
    auto gate = m_speechGate;
    const int timeoutMs = m_speechTimeoutMs;
    QPointer<VoiceTranslatorEngine> self(this);

    // The reference is read and encoded off the main thread.
    whenReady(this, QtConcurrent::run([=] {
        return speechBody(model, text, lang, clone, clone ? readReference(samplePath) : std::nullopt);
    }), [self, url, key, player, gate, run, timeoutMs, startedMs, done](const SpeechBody &body) {
        if (body.json.isEmpty()) {
            done(false);
            return;
        }
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // A line break in the key would end the header line early, so such a key is left out and
        // the request goes without one.
        if (!key.isEmpty() && !key.contains(QLatin1Char('\r')) && !key.contains(QLatin1Char('\n')))
            req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.toUtf8());
        auto timedOut = std::make_shared<bool>(false);
        HttpClient::Options options;
        // The key and the user's voice never leave for another origin.
        options.redirects = HttpClient::Redirects::SameOrigin;
        QNetworkReply *reply = HttpClient::shared().send(
            req, QByteArrayLiteral("POST"), body.json, options,
            [self, player, gate, run, timedOut, done](const HttpClient::Response &r) {
                if (!self)
                    return;
                // Any failure, an empty 200 reply included, reports false and so leads to the
                // system voice.
                if (*timedOut || !r.ok() || r.error != QNetworkReply::NoError || r.body.isEmpty()) {
                    done(false);
                    return;
                }
                // Read when the reply comes, so a device chosen while the request was under way is
                // the one used.
                const QByteArray sink = self->m_selectedOutputDeviceUID.toUtf8();
                // Player and gate are captured as shared pointers, so they stay alive for the
                // worker even if the engine is destroyed while it decodes.
                whenReady(self.data(), QtConcurrent::run([player, gate, run, audio = r.body, sink] {
                    const DecodedAudio clip = DecodedAudio::decode(audio);
                    if (clip.isEmpty())
                        return false;
                    // Held over both the test and the start of playback. Otherwise run 1 could
                    // pass the test, run 2 could start playing, and run 1 would then replace the
                    // newer speech with its own.
                    std::lock_guard lock(gate->playing);
                    // A newer run has started: its speech wins, and this
                    // reply counts as played and at once replaced.
                    if (gate->newestRun.load() != run)
                        return true;
                    // Replacing the clip ends the previous reply.
                    return player->play(clip, sink);
                }), [self, done](bool played) {
                    // Success marks the server as online, but a failure does not mark it as
                    // offline; that is left to checkQwenTTSHealth().
                    if (played)
                        self->setQwenTTSOnline(true);
                    done(played);
                });
            });
        // Keyring wait and reading of the sample are both taken off the limit. The fresh token is
        // one nobody cancels, so the time-out alone can cut this request short.
        bound(reply, timeLeft(timeoutMs, startedMs), CancelToken(), timedOut);
    });
}

void VoiceTranslatorEngine::speakWithSystemFallback(const QString &text, const QString &lang)
{
    m_systemVoice->speak(text, lang);
}

// ---------------------------------------------------------------- health check

QUrl VoiceTranslatorEngine::healthURL(const QString &endpoint)
{
    // Replaces just the path: "host:8000/v1/audio/speech" leads to "host:8000/health" with the
    // scheme kept. An address without scheme or host gives an empty URL.
    QUrl url(endpoint.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    url.setPath(QStringLiteral("/health"));
    return url;
}

void VoiceTranslatorEngine::checkQwenTTSHealth(const CancelToken &cancel, std::function<void()> done)
{
    const auto ended = [done] {
        if (done)
            done();
    };
    const QUrl endpoint(m_qwenTTSEndpoint.trimmed(), QUrl::StrictMode);
    // With an unusable address there is no server to ask, so it is marked offline at once, while
    // `done` still comes later.
    if (!endpoint.isValid() || endpoint.scheme().isEmpty()) {
        setQwenTTSOnline(false);
        later(ended);
        return;
    }
    const QUrl url = healthURL(m_qwenTTSEndpoint);
    if (!url.isValid()) {
        later(ended);
        return;
    }
    QPointer<VoiceTranslatorEngine> self(this);
    auto timedOut = std::make_shared<bool>(false);
    HttpClient::Options options;
    options.redirects = HttpClient::Redirects::SameOrigin;
    QNetworkReply *reply = HttpClient::shared().send(
        QNetworkRequest(url), QByteArrayLiteral("GET"), QByteArray(), options,
        [self, cancel, timedOut, ended](const HttpClient::Response &r) {
            const auto atEnd = qScopeGuard(ended);
            // A cancelled check says nothing about the server.
            if (!self || cancel.isCancelled())
                return;
            // Any answer of the server that is not a server error counts.
            const bool answered = !*timedOut && r.status >= 200 && r.status <= 499;
            // A 404 counts as online, since a server without that path is running all the same.
            // Status 500 and above, no answer or a time-out count as offline.
            self->setQwenTTSOnline(answered);
        });
    bound(reply, kHealthTimeoutMs, cancel, timedOut);
}

// ---------------------------------------------------------------- voice sample

namespace {
// How long after the asked seconds a sample that is not yet full still waits
// for the microphone.
constexpr int kSampleGraceMs = 2000;
} // namespace

// The state of one recording, shared by the main thread, the workers and the stream's thread. The
// atomic flags are those the stream's thread sets while others may read them; `started` and
// `error` are written by a worker and read after it has finished.
struct VoiceTranslatorEngine::SampleRecording {
    // Declared before the stream so the stream (which writes into it) goes first.
    AacM4aWriter writer;
    PulseRecordStream stream;
    QString tempPath;
    double seconds = 0;
    qint64 targetFrames = 0; // seconds × rate: the sample ends when it holds them
    qint64 framesTaken = 0;  // the stream's thread only
    std::atomic<bool> full{false};
    std::function<void()> onFull; // called once, on the stream's thread
    // The value of m_sampleGeneration when this recording began. A successful import raises the
    // engine's number, and the difference shows that this recording is out of date.
    quint64 generation = 0;
    bool started = false;
    bool finishing = false; // main thread
    std::atomic<bool> broken{false};
    std::atomic<bool> writeFailed{false};
    QString error; // Korean description of the failure
    std::function<void(bool)> done;
};

void VoiceTranslatorEngine::recordVoiceSample(double seconds, QObject *context, std::function<void(bool)> done)
{
    auto finish = guarded<bool>(context, std::move(done));
    // One recording at a time: a second request is refused and the running one, with its error
    // text, is left alone.
    if (m_isRecordingSample) {
        later([finish] { finish(false); });
        return;
    }
    setLastError(QString());
    setIsRecordingSample(true);

    auto job = std::make_shared<SampleRecording>();
    job->tempPath = newSampleTempPath(QFileInfo(m_voiceSamplePath).path());
    job->seconds = seconds;
    // The length is counted in frames, not by the clock: at a rate of 48000, 10 seconds are 480000
    // frames.
    job->targetFrames = qint64(std::llround(seconds * kVoiceSampleRate));
    job->generation = ++m_sampleGeneration;
    job->done = finish;
    m_recording = job;

    QPointer<VoiceTranslatorEngine> self(this);
    std::weak_ptr<SampleRecording> weakJob = job;
    // Called on the stream's thread, so the ending is posted to the main thread. The job is held
    // weakly because it owns this function; a strong pointer would form a cycle and keep the job
    // alive for ever.
    job->onFull = [self, weakJob] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, weakJob] {
                if (auto job = weakJob.lock(); job && self)
                    self->finishSampleRecording(job);
            },
            Qt::QueuedConnection);
    };
    // Opening the file and the microphone can wait on the disk and the sound server.
    whenReady(this, QtConcurrent::run([job] {
        AacM4aWriter::Format format;
        format.sampleRate = kVoiceSampleRate;
        format.bitRate = kVoiceSampleBitRate;
        format.fragmented = false;
        QString why;
        // On failure `started` stays false, and finishSampleRecording() reports the text kept
        // here.
        if (!job->writer.open(job->tempPath, format, &why)) {
            job->error = why;
            return;
        }
        // The callbacks belong to the job's own stream, so a plain pointer does; a shared one
        // would be a cycle again.
        auto *raw = job.get();
        const bool ok = job->stream.start(
            QByteArray(), kVoiceSampleRate, 1, 1024,
            [raw](const PcmBlock &block) {
                // The length counts from the first block that arrives, so the
                // sample holds all the seconds asked for, whatever the delay
                // before the sound starts flowing.
                if (raw->full)
                    return;
                // The last block is cut to fit: with a target of 48000 and 47500 taken, a block of
                // 1024 gives 500 frames.
                const qsizetype frames = qsizetype(std::min<qint64>(block.frames, raw->targetFrames - raw->framesTaken));
                // Float mono at the asked rate: the stream was opened so.
                if (block.format != PcmBlock::SampleFormat::Float32 || block.channels != 1
                    || !raw->writer.write(static_cast<const float *>(block.data), frames))
                    raw->writeFailed = true;
                // Counted even after a failed write, so the recording still ends at its target and
                // the failure is reported then.
                raw->framesTaken += frames;
                if (raw->framesTaken >= raw->targetFrames) {
                    // Set before onFull(), so blocks that arrive until the stream is stopped are
                    // ignored and onFull() runs once.
                    raw->full = true;
                    raw->onFull();
                }
            },
            [raw] { raw->broken = true; }, &why);
        // The writer is closed before its file is removed. finishSampleRecording() leaves stream
        // and writer alone in this case.
        if (!ok) {
            job->writer.finish();
            QFile::remove(job->tempPath);
            job->error = QStringLiteral("마이크를 열 수 없습니다 (%1)").arg(why);
            return;
        }
        // Set last: it tells the later steps that writer and stream are both open and have to be
        // closed.
        job->started = true;
    }), [self, job] {
        // A failed start takes the same way out, so the error is shown, the recording flag cleared
        // and `done` called in one place.
        if (!job->started) {
            self->finishSampleRecording(job);
            return;
        }
        // Normally the sample ends when it is full; a microphone that gives
        // less (or nothing) ends it a little after the time asked for.
        Clock::instance()->callAfter(int(job->seconds * 1000) + kSampleGraceMs, self,
                                     [self, job] { self->finishSampleRecording(job); });
    });
}

// Reached by whichever comes first: a full sample, the end of the waiting time or a failed start.
// `finishing` is used on the main thread only and makes the later calls return at once. A worker
// closes the file, then the main thread puts it in place.
void VoiceTranslatorEngine::finishSampleRecording(const std::shared_ptr<SampleRecording> &job)
{
    if (job->finishing)
        return;
    job->finishing = true;
    QPointer<VoiceTranslatorEngine> self(this);
    whenReady(this, QtConcurrent::run([job] {
        if (!job->started)
            return;
        // The stream stops first because its thread writes into the writer; finishing the file
        // while blocks still arrive would have two threads in it.
        job->stream.stop();
        const qint64 frames = job->writer.samplesWritten();
        const bool finished = job->writer.finish();
        // The first cause that applies is named: a lost microphone before a write failure, and
        // silence only if neither happened.
        if (job->broken)
            job->error = QStringLiteral("녹음 중 마이크 연결이 끊겼습니다");
        else if (job->writeFailed || !finished)
            job->error = QStringLiteral("파일을 끝까지 쓰지 못했습니다");
        else if (frames <= 0)
            job->error = QStringLiteral("마이크에서 소리가 들어오지 않았습니다");
        // The sample's bytes are on the disk before it replaces the old one.
        else if (const int e = SecurityGuard::syncFileData(job->tempPath))
            job->error = QStringLiteral("파일을 저장하지 못했습니다: ") + FileErrors::cause(e);
        // A failed recording leaves no file behind, and the sample from before stays in place.
        if (!job->error.isEmpty())
            QFile::remove(job->tempPath);
    }), [self, job] {
        self->m_recording.reset();
        bool stored = false;
        // The import raises the number on the main thread too, so nothing can come between this
        // test and the replacement below. If the recording began as 4 and an import made it 5, the
        // recording is dropped without an error text and `done` gets false.
        if (job->generation != self->m_sampleGeneration) {
            // An import came in while recording: it wins.
            QFile::remove(job->tempPath);
        } else if (job->error.isEmpty()) {
            stored = replaceFile(job->tempPath, self->m_voiceSamplePath);
            if (!stored) {
                QFile::remove(job->tempPath);
                job->error = QStringLiteral("파일을 저장하지 못했습니다");
            }
        }
        if (!job->error.isEmpty())
            self->setLastError(QStringLiteral("음성 샘플 녹음 실패: ") + job->error);
        // Cleared before `done`, so the callback may start a new recording straight away.
        self->setIsRecordingSample(false);
        // Asks the disk instead of using `stored`, because an earlier sample is still there after
        // a failed recording.
        self->setHasVoiceSample(QFileInfo::exists(self->m_voiceSamplePath));
        job->done(stored);
    });
}

// May run while a recording is under way, as the two write to separate files. The one whose import
// succeeds first makes a recording still running give way.
void VoiceTranslatorEngine::importVoiceSample(const QString &path, QObject *context, std::function<void(bool)> done)
{
    auto finish = guarded<bool>(context, std::move(done));
    setLastError(QString());
    const QString temp = newSampleTempPath(QFileInfo(m_voiceSamplePath).path());
    QPointer<VoiceTranslatorEngine> self(this);
    // A byte copy into a new file beside the sample; the sample is replaced only once it is whole.
    whenReady(this, QtConcurrent::run([path, temp]() -> QString {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly) || QFileInfo(path).isDir())
            return QStringLiteral("파일을 읽을 수 없습니다");
        // An early test that spares the copying; the loop below counts again, because the file can
        // grow or report a size smaller than its content.
        if (in.size() > kMaxVoiceSampleBytes)
            return QStringLiteral("파일이 10MB보다 큽니다");
        QFile out(temp);
        // NewOnly fails if the name is already taken, and the owner-only permissions apply from
        // creation, before any of the voice is in the file.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return QStringLiteral("파일을 저장하지 못했습니다");
        QByteArray chunk;
        qint64 total = 0;
        while (!(chunk = in.read(1 << 16)).isEmpty()) {
            total += chunk.size();
            if (total > kMaxVoiceSampleBytes || out.write(chunk) != chunk.size()) {
                out.close();
                QFile::remove(temp);
                return total > kMaxVoiceSampleBytes ? QStringLiteral("파일이 10MB보다 큽니다")
                                                    : QStringLiteral("파일을 저장하지 못했습니다");
            }
        }
        // The loop ends at the end of the file and on a read error alike; this tells a whole copy
        // from a cut-off one.
        const bool readOk = in.error() == QFileDevice::NoError;
        // fsync() covers only what has reached the system, so QFile's own buffer must be flushed
        // first. The error number is kept right away, as close() could overwrite it.
        const bool written = out.flush() && out.error() == QFileDevice::NoError;
        // The copy's bytes are on the disk before it replaces the old sample.
        const int syncError = written && ::fsync(out.handle()) != 0 ? errno : 0;
        out.close();
        // An empty file is refused as well, so it cannot replace a usable sample. The copy is
        // removed in each of these cases.
        if (!readOk || !written || syncError != 0 || total == 0) {
            QFile::remove(temp);
            if (!readOk || total == 0)
                return QStringLiteral("파일을 읽을 수 없습니다");
            return syncError != 0 ? QStringLiteral("파일을 저장하지 못했습니다: ") + FileErrors::cause(syncError)
                                  : QStringLiteral("파일을 저장하지 못했습니다");
        }
        return QString();
    }), [self, temp, finish](const QString &error) {
        QString why = error;
        bool stored = false;
        if (why.isEmpty()) {
            stored = replaceFile(temp, self->m_voiceSamplePath);
            // Raised only after a successful replacement, so a failed import does not cost the
            // user a recording that is still running.
            if (stored)
                ++self->m_sampleGeneration; // a recording still running is dropped
            else {
                QFile::remove(temp);
                why = QStringLiteral("파일을 저장하지 못했습니다");
            }
        }
        if (!why.isEmpty())
            self->setLastError(QStringLiteral("음성 파일 가져오기 실패: ") + why);
        // Follows the file on disk, since a failed import leaves an earlier sample in place.
        self->setHasVoiceSample(QFileInfo::exists(self->m_voiceSamplePath));
        finish(stored);
    });
}

// ---------------------------------------------------------------- output devices

void VoiceTranslatorEngine::refreshAudioDevices(std::function<void()> done)
{
    QPointer<VoiceTranslatorEngine> self(this);
    // Asking the sound server can wait on it: never on the main thread.
    whenReady(this, QtConcurrent::run(&CoreAudioDeviceHelper::listOutputDevices),
              [self, done](const QList<AudioOutputDevice> &list) {
        // The list is set before the selection, so an observer of the selection finds the device
        // in the list.
        self->setAvailableOutputDevices(list);
        // A selection stays even when its device has gone.
        if (self->m_selectedOutputDeviceUID.isEmpty() && !list.isEmpty())
            self->setSelectedOutputDeviceUID(list.first().uid);
        // Called for an empty list too, so a caller that waits for the refresh is not left
        // waiting.
        if (done)
            done();
    });
}
