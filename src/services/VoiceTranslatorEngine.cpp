#include "services/VoiceTranslatorEngine.h"

#include "core/Clock.h"
#include "core/Graphemes.h"
#include "core/HttpClient.h"
#include "core/Json.h"
#include "core/SecurityGuard.h"
#include "platform/KeychainStore.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

#include <memory>

VoiceTranslatorEngine::VoiceTranslatorEngine(QObject *parent) : QObject(parent) {}

// ---------------------------------------------------------------- properties

void VoiceTranslatorEngine::setTargetLanguage(const QString &v)
{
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
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Aborts `reply` when `cancel` fires (from any thread) or after `timeoutMs` on the clock.
void bound(QNetworkReply *reply, int timeoutMs, const CancelToken &cancel, std::shared_ptr<bool> timedOut)
{
    QPointer<QNetworkReply> guarded(reply);
    if (timeoutMs > 0) {
        Clock::instance()->callAfter(timeoutMs, reply, [guarded, timedOut] {
            if (guarded && guarded->isRunning()) {
                *timedOut = true;
                guarded->abort();
            }
        });
    }
    cancel.onCancel([guarded] {
        later([guarded] {
            if (guarded)
                guarded->abort();
        });
    });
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
    const Json::Value &first = choices->value[0];
    const auto message = first.FindMember("message");
    if (message == first.MemberEnd() || !message->value.IsObject())
        return std::nullopt;
    const auto content = message->value.FindMember("content");
    if (content == message->value.MemberEnd() || !content->value.IsString())
        return std::nullopt;
    return Json::toQString(content->value);
}

// The texts of an array whose elements are all texts; empty otherwise.
QStringList stringArray(const Json::Value &obj, const char *key)
{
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
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    auto finish = [ctx, hadContext, done = std::move(done)](const ChatReply &reply) {
        if (hadContext && !ctx)
            return;
        if (done)
            done(reply);
    };

    const QString endpoint = m_llmEndpoint.trimmed();
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!SecurityGuard::isSafeEndpointURL(endpoint) || !url.isValid()) {
        later([finish] { finish(ChatReply{ChatOutcome::EndpointRefused, {}}); });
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
    if (!w.ok()) {
        later([finish] { finish(ChatReply{}); });
        return;
    }
    const QByteArray body = w.bytes();

    // The key comes from the keyring asynchronously; the request is sent in
    // its answer (main thread).
    const int timeoutMs = request.timeoutMs;
    KeychainStore::read(QString::fromLatin1(kLlmKeyAccount), this,
        [url, body, timeoutMs, cancel, finish](const KeychainStore::ReadResult &key) {
            QNetworkRequest req(url);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            if (key.status == KeychainStore::ReadStatus::found && !key.value.isEmpty())
                req.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + key.value.toUtf8());
            if (cancel.isCancelled()) {
                finish(ChatReply{});
                return;
            }
            auto timedOut = std::make_shared<bool>(false);
            HttpClient::Options options;
            options.redirects = HttpClient::Redirects::SameOrigin;
            QNetworkReply *reply = HttpClient::shared().send(
                req, QByteArrayLiteral("POST"), body, options, [finish, cancel, timedOut](const HttpClient::Response &r) {
                    if (*timedOut || cancel.isCancelled()) {
                        finish(ChatReply{});
                        return;
                    }
                    const auto content = chatContent(r);
                    if (!content) {
                        finish(ChatReply{});
                        return;
                    }
                    finish(ChatReply{ChatOutcome::Answered, *content});
                });
            bound(reply, timeoutMs, cancel, timedOut);
        });
}

// ---------------------------------------------------------------- summary

QString VoiceTranslatorEngine::summaryPrompt()
{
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
    const qsizetype n = std::min<qsizetype>(segments.size(), kSummaryMaxLines);
    lines.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        lines.append(QLatin1Char('[') + segments[i].speaker + QStringLiteral("] ") + segments[i].text);
    return lines.join(QLatin1Char('\n'));
}

QString VoiceTranslatorEngine::localSummary(const QList<TranscriptSegment> &segments)
{
    QStringList texts;
    for (qsizetype i = 0; i < std::min<qsizetype>(segments.size(), 3); ++i)
        texts.append(segments[i].text);
    // Cut after the 180th user-perceived character, never inside one.
    return Graphemes::first(texts.join(QLatin1Char(' ')), kLocalSummaryMaxChars);
}

QString VoiceTranslatorEngine::withoutReasoning(const QString &answer)
{
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    qsizetype i = 0;
    while (i < answer.size() && answer.at(i).isSpace())
        ++i;
    if (answer.mid(i, open.size()).compare(open, Qt::CaseInsensitive) != 0)
        return answer;
    const qsizetype end = answer.indexOf(close, i + open.size(), Qt::CaseInsensitive);
    if (end < 0)
        return answer;
    return answer.mid(end + close.size());
}

VoiceTranslatorEngine::MeetingSummary VoiceTranslatorEngine::parseSummaryAnswer(const QString &answer,
                                                                                const QString &local)
{
    const QString trimmed = withoutReasoning(answer).trimmed();
    if (trimmed.isEmpty())
        return {local, {}, {}, true};
    const qsizetype open = trimmed.indexOf(QLatin1Char('{'));
    const qsizetype close = trimmed.lastIndexOf(QLatin1Char('}'));
    if (open >= 0 && close > open) {
        const auto doc = Json::parse(trimmed.mid(open, close - open + 1).toUtf8());
        if (doc && doc->IsObject()) {
            MeetingSummary out;
            const auto s = doc->FindMember("summary");
            if (s != doc->MemberEnd() && s->value.IsString())
                out.summary = Json::toQString(s->value).trimmed();
            if (out.summary.isEmpty())
                out.summary = local;
            out.decisions = stringArray(*doc, "decisions");
            out.actionItems = stringArray(*doc, "action_items");
            return out;
        }
    }
    // Plain prose (or an unreadable object): the whole answer is the summary.
    return {trimmed, {}, {}};
}

void VoiceTranslatorEngine::summarizeMeeting(const QList<TranscriptSegment> &segments, QObject *context,
                                             std::function<void(const MeetingSummary &)> done)
{
    const QString local = localSummary(segments);
    ChatRequest req;
    req.systemPrompt = summaryPrompt();
    req.userText = summaryTranscript(segments);
    req.temperature = 0.2;
    req.timeoutMs = kSummaryTimeoutMs;
    sendChatCompletion(req, context, [local, done = std::move(done)](const ChatReply &reply) {
        if (!done)
            return;
        if (reply.outcome != ChatOutcome::Answered)
            done(MeetingSummary{local, {}, {}, true});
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
    return QStringLiteral("Korean");
}

QString VoiceTranslatorEngine::translationPrompt(const QString &lang)
{
    return QStringLiteral("Translate the user's spoken meeting utterance naturally into ") + languageName(lang)
        + QStringLiteral(". Return only the translated sentence.");
}

void VoiceTranslatorEngine::translateText(const QString &text, const QString &lang, QObject *context,
                                          std::function<void(const QString &)> done)
{
    ChatRequest req;
    req.systemPrompt = translationPrompt(lang);
    req.userText = text;
    req.temperature = 0.1;
    req.timeoutMs = kTranslationTimeoutMs;
    sendChatCompletion(req, context, [text, done = std::move(done)](const ChatReply &reply) {
        if (!done)
            return;
        if (reply.outcome != ChatOutcome::Answered) {
            done(text);
            return;
        }
        const QString answer = withoutReasoning(reply.content).trimmed();
        done(answer.isEmpty() ? text : answer);
    });
}

// ---------------------------------------------------------------- model discovery

void VoiceTranslatorEngine::discoverOllamaModels(const CancelToken &cancel, std::function<void()> done)
{
    QPointer<VoiceTranslatorEngine> self(this);
    auto timedOut = std::make_shared<bool>(false);
    QNetworkRequest req(m_modelListURL);
    HttpClient::Options options;
    options.redirects = HttpClient::Redirects::SameOrigin;
    QNetworkReply *reply = HttpClient::shared().send(
        req, QByteArrayLiteral("GET"), QByteArray(), options,
        [self, cancel, timedOut, done = std::move(done)](const HttpClient::Response &r) {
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
            if (noServer) {
                self->setDiscoveredOllamaModels({});
                return;
            }
            if (r.status != 200)
                return;
            const auto doc = Json::parse(r.body);
            if (!doc || !doc->IsObject())
                return;
            const auto models = doc->FindMember("models");
            if (models == doc->MemberEnd() || !models->value.IsArray())
                return;
            QStringList names;
            for (const auto &m : models->value.GetArray()) {
                if (!m.IsObject())
                    return;
                const auto name = m.FindMember("name");
                if (name != m.MemberEnd() && name->value.IsString())
                    names.append(Json::toQString(name->value));
            }
            self->setDiscoveredOllamaModels(names);
            if (!names.isEmpty() && !names.contains(self->m_llmModel))
                self->setLlmModel(names.first());
        });
    bound(reply, kModelListTimeoutMs, cancel, timedOut);
}
