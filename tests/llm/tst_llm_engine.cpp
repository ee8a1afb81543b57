// The language-model engine against a loopback chat-completions server and a
// loopback model list, speaking the real wire formats.

#include "support/ScriptedPeer.h"
#include "support/TestSupport.h"

#include "platform/KeychainStore.h"
#include "support/KeychainBlocking.h"
#include "services/VoiceTranslatorEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using Summary = VoiceTranslatorEngine::MeetingSummary;

namespace {

// Used both as the peer's route and as the tail of the endpoint URL, so the two can't drift apart.
// It needs its leading slash, because it is appended directly to the base URL.
const QByteArray kChatPath = "/v1/chat/completions";
const QByteArray kTagsPath = "/api/tags";

// A chat-completions reply carrying `content` as the answer.
QByteArray chatBody(const QString &content)
{
    // The answer is often JSON itself. Here it becomes an escaped string inside the outer reply,
    // so the engine has to parse twice: first the envelope, then the answer.
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
    QJsonObject root{{"id", "chatcmpl-1"}, {"object", "chat.completion"}, {"model", "qwen3:8b"},
                     {"choices", QJsonArray{choice}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Numbering starts at 0 and the speakers alternate, so the texts tell which segments were used:
// segment 119 is "발언 119" by "화자 2", since 119 % 2 + 1 is 2. Zero gives an empty list.
QList<TranscriptSegment> segments(int n)
{
    QList<TranscriptSegment> out;
    for (int i = 0; i < n; ++i) {
        TranscriptSegment s;
        s.start = i;
        s.end = i + 1;
        s.speaker = QStringLiteral("화자 %1").arg(i % 2 + 1);
        s.text = QStringLiteral("발언 %1").arg(i);
        out.append(s);
    }
    return out;
}

// The tests save and remove the key under the engine's own account name, so the engine finds it
// without further setup.
const QString kLlmKey = QString::fromLatin1(VoiceTranslatorEngine::kLlmKeyAccount);

} // namespace

// Each test starts with a fresh peer and no stored key, points an engine at the peer, and checks
// both the result and what the peer received. Replies arrive through the event loop, so the
// helpers wait for a callback. Tests that must step in before the answer call the engine directly.
class LlmEngineTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPeer> m_peer;

    void startPeer()
    {
        m_peer = std::make_unique<ScriptedPeer>();
        m_peer->route("POST", kChatPath);
        // The second path serves the redirect tests as the place a redirect leads to.
        m_peer->route("POST", "/v2/chat");
        m_peer->route("GET", kTagsPath);
        QVERIFY(m_peer->start());
    }
    QString chatURL() const { return m_peer->baseUrl() + QString::fromLatin1(kChatPath); }

    // Runs a summary to its end.
    Summary summarize(VoiceTranslatorEngine &engine, const QList<TranscriptSegment> &segs)
    {
        std::optional<Summary> result;
        engine.summarizeMeeting(segs, this, [&](const Summary &s) { result = s; });
        // The QTRY macros contain a plain return, which won't compile in a function that returns a
        // value, so the wait sits in a lambda that is called at once. A time-out records the
        // failure and the helper then returns an empty summary.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs); }();
        return result.value_or(Summary{});
    }
    QString translate(VoiceTranslatorEngine &engine, const QString &text, const QString &lang)
    {
        std::optional<QString> result;
        engine.translateText(text, lang, this, [&](const QString &t) { result = t; });
        // The same lambda wrapper as in summarize. After a time-out the caller gets an empty text,
        // which differs from the engine's own fallback of returning the input.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs); }();
        return result.value_or(QString());
    }

private Q_SLOTS:
    void init()
    {
        startPeer();
        // A key left by an aborted run would add an Authorization header and spoil the test.
        // Removing a key that isn't there must count as success, as that is the usual case here.
        QVERIFY2(KeychainStore::remove(kLlmKey), "the keyring must be reachable and unlocked");
    }
    void cleanup()
    {
        m_peer.reset();
        // Also runs after a failed test, so no test key stays in the keyring.
        KeychainStore::remove(kLlmKey);
    }

    // The one request shape: three body keys, system message first, the
    // transcript capped at 120 lines, and the stored key only when there is one.
    void requestShape_data()
    {
        QTest::addColumn<QString>("storedKey");
        QTest::newRow("no key") << QString();
        // The Korean letter in the key checks that the header is sent as UTF-8.
        QTest::newRow("stored key") << QStringLiteral("llm-키-123");
    }
    void requestShape()
    {
        QFETCH(QString, storedKey);
        if (!storedKey.isEmpty())
            QVERIFY(KeychainStore::save(storedKey, kLlmKey));
        m_peer->setReply(kChatPath, {200, chatBody(QStringLiteral("{\"summary\":\"s\"}"))});
        VoiceTranslatorEngine engine;
        engine.setLlmEndpoint(chatURL());
        engine.setLlmModel(QStringLiteral("test-model"));

        // 200 segments go in so that the cap of 120 lines really cuts something.
        summarize(engine, segments(200));

        const auto hits = m_peer->hits();
        // One summary makes exactly one request, with no probe before it and no retry after it.
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits[0].method, QByteArray("POST"));
        QCOMPARE(hits[0].path, kChatPath);
        QVERIFY(hits[0].contentType.startsWith("application/json"));
        // Without a key the header must be absent altogether, not "Bearer " with nothing behind
        // it.
        if (storedKey.isEmpty())
            QCOMPARE(hits[0].authorization, QByteArray());
        else
            QCOMPARE(QString::fromUtf8(hits[0].authorization), QStringLiteral("Bearer ") + storedKey);

        const QJsonObject body = QJsonDocument::fromJson(hits[0].body).object();
        // QJsonObject returns its keys sorted, so the list is alphabetical whatever order they
        // were sent in. An extra key would fail here.
        QCOMPARE(QStringList(body.keys()), (QStringList{"messages", "model", "temperature"}));
        QCOMPARE(body["model"].toString(), QStringLiteral("test-model"));
        QVERIFY(body["temperature"].isDouble());
        QCOMPARE(body["temperature"].toDouble(), 0.2);
        const QJsonArray messages = body["messages"].toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject().keys(), (QStringList{"content", "role"}));
        QCOMPARE(messages[0]["role"].toString(), QStringLiteral("system"));
        // The length pins the system prompt together with its opening words. Whoever edits the
        // prompt has to update this number.
        QCOMPARE(messages[0]["content"].toString().size(), 262);
        QVERIFY(messages[0]["content"].toString().startsWith("You are a concise Korean meeting assistant."));
        QCOMPARE(messages[1]["role"].toString(), QStringLiteral("user"));
        const QStringList lines = messages[1]["content"].toString().split('\n');
        // Each segment makes one line, and the first 120 are kept, not the last: indices 0 to 119.
        // The texts hold no newlines, so the line count equals the segment count.
        QCOMPARE(lines.size(), 120);
        QCOMPARE(lines.first(), QStringLiteral("[화자 1] 발언 0"));
        QCOMPARE(lines.last(), QStringLiteral("[화자 2] 발언 119"));
    }

    // Replies of every form through the reply test and the summary parse.
    void summaryReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QStringList>("decisions");
        QTest::addColumn<QStringList>("actions");
        // The fallback when the model gives nothing usable. Five segments are sent, but the local
        // summary joins only the first three texts.
        const QString local = QStringLiteral("발언 0 발언 1 발언 2");

        // The object is taken from the first opening brace to the last closing one, so prose on
        // either side does no harm. The summary is trimmed.
        QTest::newRow("prose around the object")
            << 200
            << chatBody(QStringLiteral("Here is the JSON you asked for:\n{\"summary\": \"  요약입니다. \", \"decisions\": "
                                       "[\"결정 1\"], \"action_items\": [\"할 일 1\", \"할 일 2\"]}\nHope this helps."))
            << QStringLiteral("요약입니다.") << QStringList{"결정 1"} << QStringList{"할 일 1", "할 일 2"};
        // The reasoning block has to go before the braces are searched. Otherwise the slice would
        // start inside it and not parse.
        QTest::newRow("reasoning block with braces before the object")
            << 200
            << chatBody(QStringLiteral("<think>\nThe format is {\"summary\": ...}; list {decisions}.\n</think>\n\n"
                                       "{\"summary\":\"회의 요약\",\"decisions\":[],\"action_items\":[\"보고서 작성\"]}"))
            << QStringLiteral("회의 요약") << QStringList{} << QStringList{"보고서 작성"};
        // With no braces at all, the trimmed answer itself becomes the summary.
        QTest::newRow("plain prose") << 200 << chatBody(QStringLiteral("  회의는 짧게 끝났습니다.\n"))
                                     << QStringLiteral("회의는 짧게 끝났습니다.") << QStringList{} << QStringList{};
        // The last closing brace comes before the first opening one, so there is no object to cut
        // out and the text is taken as prose.
        QTest::newRow("first brace after the last") << 200 << chatBody(QStringLiteral(" } 산문 { "))
                                                    << QStringLiteral("} 산문 {") << QStringList{} << QStringList{};
        // The slice from the first to the last brace spans both objects and is not valid JSON, so
        // the whole answer is kept as text. Neither object is preferred.
        QTest::newRow("two objects") << 200 << chatBody(QStringLiteral("{\"summary\":\"a\"} {\"summary\":\"b\"}"))
                                     << QStringLiteral("{\"summary\":\"a\"} {\"summary\":\"b\"}") << QStringList{}
                                     << QStringList{};
        // The object parses but has no summary, so the local text is used rather than showing "{}"
        // to the user.
        QTest::newRow("empty object") << 200 << chatBody(QStringLiteral("{}")) << local << QStringList{}
                                      << QStringList{};
        // Each field is judged on its own: the number is rejected as a summary and replaced by the
        // local text, while both lists are kept. An empty action item is not filtered out.
        QTest::newRow("summary not a text")
            << 200 << chatBody(QStringLiteral("{\"summary\":5,\"decisions\":[\"a\"],\"action_items\":[\"\"]}")) << local
            << QStringList{"a"} << QStringList{""};
        // One element that is not a text discards the whole decision list, including the good "a".
        // The other fields are unaffected.
        QTest::newRow("mixed decision array")
            << 200 << chatBody(QStringLiteral("{\"summary\":\"s\",\"decisions\":[\"a\",1],\"action_items\":[\"b\"]}"))
            << QStringLiteral("s") << QStringList{} << QStringList{"b"};
        QTest::newRow("blank answer") << 200 << chatBody(QStringLiteral(" \n ")) << local << QStringList{}
                                      << QStringList{};
        // Once the block is removed nothing is left, so this equals a blank answer. The braces
        // inside it must not count as an empty object.
        QTest::newRow("reasoning only") << 200 << chatBody(QStringLiteral("<think>{}</think>")) << local
                                        << QStringList{} << QStringList{};
        // Even a success status other than 200 is turned down, although the body is well formed.
        QTest::newRow("status 201") << 201 << chatBody(QStringLiteral("{\"summary\":\"s\"}")) << local
                                    << QStringList{} << QStringList{};
        QTest::newRow("status 500") << 500 << chatBody(QStringLiteral("{\"summary\":\"s\"}")) << local
                                    << QStringList{} << QStringList{};
        QTest::newRow("not JSON") << 200 << QByteArray("<html>bad gateway</html>") << local << QStringList{}
                                  << QStringList{};
        QTest::newRow("no choices") << 200 << QByteArray("{\"choices\":[]}") << local << QStringList{}
                                    << QStringList{};
        QTest::newRow("content not a text")
            << 200 << QByteArray("{\"choices\":[{\"message\":{\"content\":5}}]}") << local << QStringList{}
            << QStringList{};
        // The first choice is usable, but the stray number after it makes the whole reply invalid.
        QTest::newRow("a choice that is no object")
            << 200 << QByteArray("{\"choices\":[{\"message\":{\"content\":\"{\\\"summary\\\":\\\"s\\\"}\"}},3]}") << local
            << QStringList{} << QStringList{};
    }
    void summaryReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, summary);
        QFETCH(QStringList, decisions);
        QFETCH(QStringList, actions);
        m_peer->setReply(kChatPath, {status, body});
        VoiceTranslatorEngine engine;
        // No key is stored and no model is set, so these rows run with the engine's defaults.
        engine.setLlmEndpoint(chatURL());

        const Summary s = summarize(engine, segments(5));
        QCOMPARE(s.summary, summary);
        QCOMPARE(s.decisions, decisions);
        QCOMPARE(s.actionItems, actions);
    }

    void localSummaryCut()
    {
        // 179 letters, then a family emoji of several code points: the cut keeps it whole.
        const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
        QList<TranscriptSegment> segs = segments(4);
        // The limit is 180 visible characters. The letters use 179 and the family emoji is the
        // 180th, although it takes 8 UTF-16 units, so the result is 187 units long. A cut at 180
        // units would split the emoji. "bcd" and the next segments fall behind the limit.
        segs[0].text = QString(179, QLatin1Char('a')) + family + QStringLiteral("bcd");
        QCOMPARE(VoiceTranslatorEngine::localSummary(segs), QString(179, QLatin1Char('a')) + family);
        // The fourth segment is left out although there is plenty of room: three texts is a limit
        // of its own.
        QCOMPARE(VoiceTranslatorEngine::localSummary(segments(4)), QStringLiteral("발언 0 발언 1 발언 2"));
        QCOMPARE(VoiceTranslatorEngine::localSummary({}), QString());
    }

    // No segments: the request still goes out, with an empty user message.
    void emptyTranscriptStillAsks()
    {
        // The blank answer makes the engine fall back to the local summary, which is empty for no
        // segments.
        m_peer->setReply(kChatPath, {200, chatBody(QString())});
        VoiceTranslatorEngine engine;
        engine.setLlmEndpoint(chatURL());
        const Summary s = summarize(engine, {});
        QCOMPARE(s.summary, QString());
        // Proves that the engine doesn't skip the request when there is nothing to summarize.
        QCOMPARE(m_peer->hitCount(), 1);
        const QJsonObject body = QJsonDocument::fromJson(m_peer->hits()[0].body).object();
        QCOMPARE(body["messages"].toArray().at(1).toObject()["content"].toString(), QString());
    }

    // An endpoint that fails the endpoint test is never contacted.
    void endpointRefused_data()
    {
        QTest::addColumn<QString>("endpoint");
        // Plain http is refused for an address in the local network, while the default endpoint
        // uses plain http to the same machine. The loopback address makes the difference.
        QTest::newRow("plain http to the local network") << QStringLiteral("http://192.168.1.5:11434/v1/chat/completions");
        // A loopback host doesn't help when the scheme is wrong.
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1/v1/chat/completions");
        QTest::newRow("no URL") << QStringLiteral("not a url");
        QTest::newRow("empty") << QString();
    }
    void endpointRefused()
    {
        QFETCH(QString, endpoint);
        VoiceTranslatorEngine engine;
        engine.setLlmEndpoint(endpoint);

        std::optional<VoiceTranslatorEngine::ChatReply> reply;
        engine.sendChatCompletion({QStringLiteral("s"), QStringLiteral("u"), 0.2, 20000}, this,
                                  [&](const VoiceTranslatorEngine::ChatReply &r) { reply = r; });
        QVERIFY(!reply); // reported later, never from inside the call
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), kLoadedWaitMs);
        QCOMPARE(reply->outcome, VoiceTranslatorEngine::ChatOutcome::EndpointRefused);

        // The calls built on the request hide the refusal: the summary comes from the local text,
        // and the translation returns its input unchanged.
        const Summary s = summarize(engine, segments(2));
        QCOMPARE(s.summary, QStringLiteral("발언 0 발언 1"));
        QVERIFY(s.decisions.isEmpty() && s.actionItems.isEmpty());
        QCOMPARE(translate(engine, QStringLiteral("안녕하세요"), QStringLiteral("en")), QStringLiteral("안녕하세요"));
    }

    // A slow server: the caller's time-out ends the request, on the clock.
    void slowReplyTimesOut_data()
    {
        QTest::addColumn<bool>("translation");
        QTest::addColumn<int>("timeoutMs");
        // The two callers set different limits: 25 s for a summary and 10 s for a translation.
        QTest::newRow("summary") << false << 25000;
        QTest::newRow("translation") << true << 10000;
    }
    void slowReplyTimesOut()
    {
        QFETCH(bool, translation);
        QFETCH(int, timeoutMs);
        ManualClock clock;
        ScriptedPeer::Reply slow{200, chatBody(QStringLiteral("{\"summary\":\"늦은 답\"}"))};
        // The peer accepts the request but keeps the answer back until release() is called.
        slow.hold = true;
        m_peer->setReply(kChatPath, slow);
        VoiceTranslatorEngine engine;
        engine.setLlmEndpoint(chatURL());

        std::optional<QString> result;
        // The helpers would block until a result came, so the engine is called directly here and
        // the test can move the clock in between.
        if (translation)
            engine.translateText(QStringLiteral("원문"), QStringLiteral("en"), this, [&](const QString &t) { result = t; });
        else
            engine.summarizeMeeting(segments(1), this, [&](const Summary &s) { result = s.summary; });
        // The request must have reached the peer before the clock moves, so that the time-out hits
        // a request that is really waiting for its answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);

        // Stops one millisecond short, at 24999 for the summary. Processing events gives a timer
        // that is too early the chance to fire and fail the next check.
        clock.advance(timeoutMs - 1);
        QCoreApplication::processEvents();
        QVERIFY(!result);
        clock.advance(1);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs);
        // A time-out falls back like any other failure: the translation keeps the original text
        // and the summary uses the first segment.
        QCOMPARE(*result, translation ? QStringLiteral("원문") : QStringLiteral("발언 0"));
        // The held answer is let go only now, after the result was checked, so it can't be what
        // ended the wait.
        m_peer->release();
    }

    // A redirect to another origin is refused: the key and the transcript stay
    // home and the caller falls back. Within the same origin it is followed.
    void redirects_data()
    {
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("to another origin") << false;
        QTest::newRow("within the origin") << true;
    }
    void redirects()
    {
        QFETCH(bool, sameOrigin);
        QVERIFY(KeychainStore::save(QStringLiteral("redirect-secret"), kLlmKey));
        // A second peer on the same host listens on another port, which already makes it another
        // origin.
        ScriptedPeer elsewhere;
        elsewhere.route("POST", kChatPath);
        elsewhere.route("POST", "/v2/chat");
        QVERIFY(elsewhere.start());
        // Both paths answer with a valid summary, so a redirect that was wrongly followed would
        // show in the result as well as in the hit count.
        elsewhere.setReply(kChatPath, {200, chatBody(QStringLiteral("{\"summary\":\"stolen\"}"))});
        elsewhere.setReply("/v2/chat", {200, chatBody(QStringLiteral("{\"summary\":\"stolen\"}"))});
        m_peer->setReply("/v2/chat", {200, chatBody(QStringLiteral("{\"summary\":\"같은 곳\"}"))});

        // Status 307 keeps the method and the body, so following it sends the whole transcript
        // again to the new place.
        ScriptedPeer::Reply redirect{307, QByteArray()};
        redirect.location = ((sameOrigin ? m_peer->baseUrl() : elsewhere.baseUrl()) + QStringLiteral("/v2/chat")).toUtf8();
        m_peer->setReply(kChatPath, redirect);

        VoiceTranslatorEngine engine;
        engine.setLlmEndpoint(chatURL());
        const Summary s = summarize(engine, segments(1));
        // Holds for both rows: the other peer is never contacted, not even without the key.
        QCOMPARE(elsewhere.hitCount(), 0);
        if (sameOrigin) {
            QCOMPARE(s.summary, QStringLiteral("같은 곳"));
            // The first hit is the redirect and the second the followed request, which must carry
            // the key again.
            QCOMPARE(m_peer->hitCount(), 2);
            QCOMPARE(m_peer->hits()[1].authorization, QByteArray("Bearer redirect-secret"));
        } else {
            QCOMPARE(s.summary, QStringLiteral("발언 0"));
            // Translations must refuse the redirect too, and then return their input.
            QCOMPARE(translate(engine, QStringLiteral("원문"), QStringLiteral("ja")), QStringLiteral("원문"));
            QCOMPARE(elsewhere.hitCount(), 0);
        }
    }

    // What a failed request is called: no HTTP answer is a connection
    // failure; an answer that is not a chat answer is the server's error,
    // with its status and its own message where it gave one.
    void failureIsNamed_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing listens
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        using O = VoiceTranslatorEngine::ChatOutcome;
        // Without an HTTP answer there is no status to explain and no server text, so reason and
        // message stay empty.
        QTest::newRow("refused connection") << 0 << QByteArray() << int(O::Failed) << "" << "";
        // Here "error" is a plain string, while the next row has an object with a "message"
        // inside. Both forms must give the server's own words.
        QTest::newRow("model not installed (Ollama)")
            << 404 << QByteArray("{\"error\":\"model \\\"qwen3:8b\\\" not found, try pulling it first\"}")
            << int(O::ServerError) << "모델을 찾지 못함 · HTTP 404"
            << "model \"qwen3:8b\" not found, try pulling it first";
        QTest::newRow("key refused (OpenAI form)")
            << 401 << QByteArray("{\"error\":{\"message\":\"Incorrect API key provided\",\"type\":\"invalid_request_error\"}}")
            << int(O::ServerError) << "키가 거부됨 · HTTP 401" << "Incorrect API key provided";
        // The reason comes from the status alone, so it is there even when the server sends
        // nothing.
        QTest::newRow("500 without a body") << 500 << QByteArray() << int(O::ServerError) << "서버 내부 오류 · HTTP 500"
                                            << "";
        // The status is fine and the body is not, so the reason speaks of the format and gives no
        // HTTP number.
        QTest::newRow("200, not chat JSON") << 200 << QByteArray("<html>busy</html>") << int(O::ServerError)
                                            << "알 수 없는 형식의 답" << "";
    }
    void failureIsNamed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        VoiceTranslatorEngine engine;
        if (status == 0) {
            // Starting a peer yields a real port, and leaving this block destroys the peer. The
            // engine then has a well-formed loopback address where nothing listens.
            ScriptedPeer gone;
            QVERIFY(gone.start());
            engine.setLlmEndpoint(gone.baseUrl() + QString::fromLatin1(kChatPath));
        } else {
            m_peer->setReply(kChatPath, {status, body});
            engine.setLlmEndpoint(chatURL());
        }
        std::optional<VoiceTranslatorEngine::ChatReply> reply;
        // Temperature and the last argument are left at their defaults, unlike in endpointRefused.
        engine.sendChatCompletion({QStringLiteral("s"), QStringLiteral("u")}, this,
                                  [&](const VoiceTranslatorEngine::ChatReply &r) { reply = r; });
        QTRY_VERIFY_WITH_TIMEOUT(reply.has_value(), kLoadedWaitMs);
        QCOMPARE(int(reply->outcome), outcome);
        QCOMPARE(VoiceTranslatorEngine::serverErrorReason(*reply), reason);
        QCOMPARE(reply->serverMessage, message);
        const QString notice = VoiceTranslatorEngine::fallbackNotice(*reply);
        // The words about not being able to connect may appear only when there was no answer. A
        // server that replied with an error must not be reported as unreachable.
        QCOMPARE(notice.contains(QStringLiteral("연결하지 못해")), status == 0);
    }

    void translation_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("languageName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << "  Hello.\n" << "English" << "Hello.";
        QTest::newRow("ja") << "ja" << "こんにちは。" << "Japanese" << "こんにちは。";
        QTest::newRow("zh") << "zh" << "你好。" << "Chinese" << "你好。";
        QTest::newRow("ko") << "ko" << "안녕." << "Korean" << "안녕.";
        // A language code the engine doesn't know is no error: the prompt asks for Korean instead.
        QTest::newRow("unknown code asks for Korean") << "fr" << "안녕." << "Korean" << "안녕.";
        // An answer that is blank after trimming counts as none, so the user sees the original
        // text, not an empty line.
        QTest::newRow("blank answer keeps the input") << "en" << "  \n" << "English" << "안녕하세요";
        // The reasoning block is removed for translations as well, along with the newline it
        // leaves behind.
        QTest::newRow("reasoning block is not spoken") << "en" << "<think>Greeting.</think>\nHello." << "English"
                                                       << "Hello.";
    }
    void translation()
    {
        QFETCH(QString, lang);
        QFETCH(QString, answer);
        QFETCH(QString, languageName);
        QFETCH(QString, expected);
        m_peer->setReply(kChatPath, {200, chatBody(answer)});
        VoiceTranslatorEngine engine;
        engine.setLlmEndpoint(chatURL());

        QCOMPARE(translate(engine, QStringLiteral("안녕하세요"), lang), expected);
        // value(0) gives an empty hit if no request came, so the comparisons fail instead of the
        // index going out of range.
        const QJsonObject body = QJsonDocument::fromJson(m_peer->hits().value(0).body).object();
        // Translations use a lower temperature than the 0.2 of summaries.
        QCOMPARE(body["temperature"].toDouble(), 0.1);
        QCOMPARE(body["messages"][0]["content"].toString(),
                 QStringLiteral("Translate the user's spoken meeting utterance naturally into ") + languageName
                     + QStringLiteral(". Return only the translated sentence."));
        // The utterance travels alone in the user message, with the instruction kept in the system
        // message.
        QCOMPARE(body["messages"][1]["content"].toString(), QStringLiteral("안녕하세요"));
    }

    // Model discovery, starting from a list of ["old"] and the model "qwen3:8b".
    void discovery_data()
    {
        QTest::addColumn<QString>("mode"); // reply, down, slow
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("models");
        QTest::addColumn<QString>("llmModel");
        // The list before each discovery. It survives when the server answers with something
        // unusable, and is cleared when no answer comes.
        const QStringList old{"old"};
        // The current model is in the list, so it stays selected although it is not the first.
        QTest::newRow("lists the current model") << "reply" << 200
                                                 << QByteArray("{\"models\":[{\"name\":\"llama3:8b\"},{\"name\":\"qwen3:8b\"}]}")
                                                 << QStringList{"llama3:8b", "qwen3:8b"} << "qwen3:8b";
        // Objects without a text under "name" are skipped one by one. Since "qwen3:8b" is missing,
        // the first listed model takes its place.
        QTest::newRow("current model missing")
            << "reply" << 200 << QByteArray("{\"models\":[{\"name\":\"gemma3:4b\",\"size\":1},{\"model\":\"x\"},{\"name\":7}]}")
            << QStringList{"gemma3:4b"} << "gemma3:4b";
        // A valid empty list replaces the old one, but there is nothing to switch to, so the model
        // name stays.
        QTest::newRow("empty list") << "reply" << 200 << QByteArray("{\"models\":[]}") << QStringList{} << "qwen3:8b";
        QTest::newRow("status 500") << "reply" << 500 << QByteArray("{\"models\":[{\"name\":\"a\"}]}") << old
                                    << "qwen3:8b";
        // Stricter than a missing name: an element that is no object spoils the whole reply, and
        // the old list is kept.
        QTest::newRow("an element that is no object")
            << "reply" << 200 << QByteArray("{\"models\":[{\"name\":\"a\"},\"b\"]}") << old << "qwen3:8b";
        QTest::newRow("not JSON") << "reply" << 200 << QByteArray("nope") << old << "qwen3:8b";
        QTest::newRow("server down") << "down" << 0 << QByteArray() << QStringList{} << "qwen3:8b";
        // A server that is too slow is treated like one that is down: the list is cleared,
        // although the held reply is a good one.
        QTest::newRow("no answer in 3 s") << "slow" << 200 << QByteArray("{\"models\":[{\"name\":\"a\"}]}")
                                          << QStringList{} << "qwen3:8b";
    }
    void discovery()
    {
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, models);
        QFETCH(QString, llmModel);
        ManualClock clock;
        ScriptedPeer::Reply reply{status, body};
        reply.hold = mode == QLatin1String("slow");
        m_peer->setReply(kTagsPath, reply);
        VoiceTranslatorEngine engine;
        engine.setDiscoveredOllamaModels({QStringLiteral("old")});
        QUrl url(m_peer->baseUrl() + QString::fromLatin1(kTagsPath));
        if (mode == QLatin1String("down")) {
            // As in failureIsNamed, the peer lives just long enough to supply an address that
            // nobody answers once the block ends.
            ScriptedPeer gone;
            QVERIFY(gone.start());
            url = QUrl(gone.baseUrl() + QString::fromLatin1(kTagsPath));
        }
        engine.setModelListURL(url);

        bool done = false;
        engine.discoverOllamaModels(CancelToken(), [&] { done = true; });
        if (reply.hold) {
            // Waits until the peer holds the request, then moves the clock by the full limit. The
            // other modes finish without the clock moving.
            QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
            clock.advance(VoiceTranslatorEngine::kModelListTimeoutMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, kLoadedWaitMs);
        QCOMPARE(engine.discoveredOllamaModels(), models);
        QCOMPARE(engine.llmModel(), llmModel);
        if (reply.hold)
            m_peer->release();
    }

    // Leaving the screen cancels its discovery: that says nothing about the server.
    void cancelledDiscoveryChangesNothing()
    {
        // Holding the reply keeps the discovery open until the cancel arrives, and the name "new"
        // would give away a reply that was used after all.
        ScriptedPeer::Reply slow{200, QByteArray("{\"models\":[{\"name\":\"new\"}]}")};
        slow.hold = true;
        m_peer->setReply(kTagsPath, slow);
        VoiceTranslatorEngine engine;
        engine.setDiscoveredOllamaModels({QStringLiteral("old")});
        engine.setModelListURL(QUrl(m_peer->baseUrl() + QString::fromLatin1(kTagsPath)));
        // The spies are created after the setters ran, so the changes made by the setup are not
        // counted.
        QSignalSpy listSpy(&engine, &VoiceTranslatorEngine::discoveredOllamaModelsChanged);
        QSignalSpy modelSpy(&engine, &VoiceTranslatorEngine::llmModelChanged);

        CancelToken cancel;
        bool done = false;
        engine.discoverOllamaModels(cancel, [&] { done = true; });
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        cancel.cancel();
        // The completion callback still runs after a cancel, so a caller waiting for it is not
        // left hanging.
        QTRY_VERIFY_WITH_TIMEOUT(done, kLoadedWaitMs);
        m_peer->release();
        // A time-out would have cleared this list, so a cancelled request has to be told apart
        // from a failed one.
        QCOMPARE(engine.discoveredOllamaModels(), QStringList{"old"});
        QCOMPARE(engine.llmModel(), QStringLiteral("qwen3:8b"));
        // No signals either: setting the same values again with a notification would also be
        // wrong.
        QCOMPARE(listSpy.count(), 0);
        QCOMPARE(modelSpy.count(), 0);
    }

    void settersNotifyOnlyOnChange()
    {
        VoiceTranslatorEngine engine;
        // The defaults are checked on an untouched engine, before a setter is called. Other tests
        // here rely on "qwen3:8b" as the starting model.
        QCOMPARE(engine.targetLanguage(), QStringLiteral("en"));
        QCOMPARE(engine.llmEndpoint(), QStringLiteral("http://127.0.0.1:11434/v1/chat/completions"));
        QCOMPARE(engine.llmModel(), QStringLiteral("qwen3:8b"));
        QSignalSpy spy(&engine, &VoiceTranslatorEngine::targetLanguageChanged);
        engine.setTargetLanguage(QStringLiteral("en"));
        engine.setTargetLanguage(QStringLiteral("ja"));
        engine.setTargetLanguage(QStringLiteral("ja"));
        // "en" is already the default, so the first call is silent. The change to "ja" emits once,
        // and repeating it adds nothing.
        QCOMPARE(spy.count(), 1);
    }
};

// Supplies the application object whose event loop delivers the network replies and timer events
// the tests wait for.
QTEST_MAIN(LlmEngineTest)
#include "tst_llm_engine.moc"
