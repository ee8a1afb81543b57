// The speech half of the engine against a loopback speech server and chat
// server speaking their real wire formats, the real keyring and the real
// sound server: request bodies, replies, health, voice-sample imports,
// output devices and the history model.

#include "SpeechFixtures.h"

#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "platform/KeychainStore.h"
#include "support/KeychainBlocking.h"
#include "platform/SystemVoice.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/translate/TranslationHistoryModel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace SpeechFixtures;
using Turn = std::optional<VoiceTranslationTurn>;

namespace {
// The keyring account that the engine reads its speech key from. Tests save under it, and init()
// and cleanup() clear it, so all three must use the same name.
const QString kTtsKey = QString::fromLatin1(VoiceTranslatorEngine::kTtsKeyAccount);
}

// Each test scripts replies on the peer, builds its own engine against it, drives one call to its
// callback and then compares the requests the peer recorded with the engine's state. Replies, and
// any key or sample a test needs, are put in place before the call that uses them. Data-driven
// tests run once per row, with init() and cleanup() around each row.
class SpeechEngineTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer so that every test and every data row gets a fresh home and peer, instead of
    // files, hits or replies left by the one before.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<ScriptedPeer> m_peer;
    // Unlike the home, this directory lasts as long as the test object. It holds source files and
    // generated audio, so a file name used by two rows is simply used again.
    QTemporaryDir m_tmp;

    // An engine whose speech and chat servers are the test's peer.
    std::unique_ptr<VoiceTranslatorEngine> makeEngine() { return engineAt(*m_peer); }
    // Translation and speech requests arrive at the same peer, so a count of speech requests has
    // to filter by path. The result keeps the order in which the peer lists its hits.
    QList<ScriptedPeer::Hit> hitsOn(const QByteArray &path) const
    {
        QList<ScriptedPeer::Hit> out;
        for (const auto &h : m_peer->hits())
            if (h.path == path)
                out.append(h);
        return out;
    }
    // Runs one health check to its end and returns the online state it leaves. It shares its name
    // with the health() test slot; the engine argument selects this overload.
    bool health(VoiceTranslatorEngine &e, const CancelToken &cancel = CancelToken())
    {
        bool ended = false;
        e.checkQwenTTSHealth(cancel, [&] { ended = true; });
        // QTRY_VERIFY expands to a plain return on failure, which does not compile in a function
        // returning bool. The void lambda takes that return; after a time-out the failure is
        // recorded and the helper still carries on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(ended, kLoadedWaitMs); }();
        return e.qwenTTSOnline();
    }
    // Waits for the import callback and returns what it reported. A callback that never came also
    // yields false, but the wait has by then marked the test as failed.
    bool import(VoiceTranslatorEngine &e, const QString &path)
    {
        std::optional<bool> stored;
        // The optional separates "not called yet" from "called with false"; a plain bool could not
        // tell the wait when to stop.
        e.importVoiceSample(path, this, [&](bool s) { stored = s; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), kLoadedWaitMs); }();
        return stored.value_or(false);
    }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row. The key is removed here as well as in
    // cleanup(), so a run that was cut short cannot leave a key that adds an Authorization header
    // to the next one.
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_peer = startServers();
        QVERIFY(m_peer);
        // There is normally no key at this point, so remove() has to report success for a missing
        // entry too; false is taken to mean that the keyring itself did not work.
        QVERIFY2(KeychainStore::remove(kTtsKey), "the keyring must be reachable and unlocked");
    }
    // Qt Test runs this after a failed test as well, so a key saved by a row that stopped halfway
    // does not reach the next row.
    void cleanup()
    {
        m_peer.reset();
        KeychainStore::remove(kTtsKey);
        m_home.reset();
    }

    // The six body keys; the voice follows the toggle and the sample, the
    // reference is the file's exact bytes and is left out when it cannot be
    // read or is too large; the stored key adds the header, an empty one none.
    void speechBody_data()
    {
        QTest::addColumn<bool>("cloneOn");
        // The state of the sample path before the engine is built. The voice column follows
        // whether something exists there, while the attached column follows whether its bytes
        // could be used.
        QTest::addColumn<QString>("sample"); // none, file, directory, oversize
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<bool>("attached");
        QTest::newRow("clone, readable sample, key") << true << "file" << "tts-비밀-1" << "clone" << true;
        QTest::newRow("clone, no sample") << true << "none" << "" << "default" << false;
        // The voice stays "clone" although no reference goes out: the path exists, only reading it
        // fails. The oversize row below expects the same.
        QTest::newRow("clone, unreadable sample") << true << "directory" << "" << "clone" << false;
        QTest::newRow("clone, oversize sample") << true << "oversize" << "" << "clone" << false;
        QTest::newRow("clone off, readable sample") << false << "file" << "" << "default" << false;
        QTest::newRow("clone off, no sample") << false << "none" << "" << "default" << false;
    }
    void speechBody()
    {
        QFETCH(bool, cloneOn);
        QFETCH(QString, sample);
        QFETCH(QString, storedKey);
        QFETCH(QString, voice);
        QFETCH(bool, attached);
        QVERIFY(AppPaths::ensureDir(AppPaths::voiceCloneDir()));
        QByteArray bytes;
        if (sample == QLatin1String("file")) {
            // The pattern runs through all 256 byte values, zero and those above 127 included,
            // because 7 and 256 share no factor. For example i = 37 gives 259 % 256 = 3. Text
            // handling anywhere on the way would change it.
            for (int i = 0; i < 5000; ++i)
                bytes.append(char(i * 7 % 256));
            QVERIFY(writeBytes(samplePath(), bytes));
        } else if (sample == QLatin1String("directory")) {
            // A directory in place of the file exists but cannot be read as one, whatever rights
            // the test runs with; removing read permission would not stop root.
            QVERIFY(QDir().mkpath(samplePath()));
        } else if (sample == QLatin1String("oversize")) {
            // One byte above the limit, the smallest size that must be left out.
            QVERIFY(writeBytes(samplePath(), QByteArray(VoiceTranslatorEngine::kMaxVoiceSampleBytes + 1, 'x')));
        }
        // Rows without a key still save an empty string, so they cover an entry that exists but is
        // empty, not a missing one.
        QVERIFY(KeychainStore::save(storedKey, kTtsKey));
        // The translation differs from the Korean input, so the check on "input" below proves that
        // the translated text is what gets spoken.
        m_peer->setReply(kChatPath, {200, chatBody(QStringLiteral("Good morning"))});
        // The request is recorded before the reply matters, so an error is enough here and no
        // audio has to be made or played.
        m_peer->setReply(kSpeechPath, {500, "busy"});

        auto e = makeEngine();
        e->setVoiceCloneEnabled(cloneOn);
        e->setTargetLanguage(QStringLiteral("ja"));
        speak(*e, QStringLiteral("  좋은 아침입니다 \n"));

        const auto hits = hitsOn(kSpeechPath);
        // Exactly one request also means that the 500 reply was not retried.
        QCOMPARE(hits.size(), 1);
        QVERIFY(hits[0].contentType.startsWith("application/json"));
        // The key contains Hangul, so this also fixes the encoding: the header carries the key's
        // raw UTF-8 bytes after "Bearer ".
        QCOMPARE(hits[0].authorization, storedKey.isEmpty() ? QByteArray() : "Bearer " + storedKey.toUtf8());
        const QJsonObject body = QJsonDocument::fromJson(hits[0].body).object();
        QStringList expectedKeys{"input", "language", "model", "response_format", "voice"};
        if (attached)
            expectedKeys.append("reference_audio_b64");
        // QJsonObject::keys() returns sorted names, so the expected list must be sorted too:
        // "reference_audio_b64" is appended last but belongs between "model" and
        // "response_format".
        expectedKeys.sort();
        QCOMPARE(body.keys(), expectedKeys);
        QCOMPARE(body["model"].toString(), e->qwenTTSModel());
        QCOMPARE(body["input"].toString(), QStringLiteral("Good morning"));
        QCOMPARE(body["language"].toString(), QStringLiteral("ja"));
        QCOMPARE(body["response_format"].toString(), QStringLiteral("wav"));
        QCOMPARE(body["voice"].toString(), voice);
        if (attached) {
            // 5000 bytes encode to 6668 characters, long enough for an encoder that wraps lines to
            // show a newline. With the abort option a stray character gives an empty result, which
            // fails the comparison, where the default would skip it.
            const QByteArray b64 = body["reference_audio_b64"].toString().toLatin1();
            QVERIFY(!b64.contains('\n'));
            QCOMPARE(QByteArray::fromBase64(b64, QByteArray::AbortOnBase64DecodingErrors), bytes);
        }
    }

    // Each reply gives (usedQwenTTS, qwenTTSOnline); a failure falls back to
    // the system voice and never turns the server offline. The audio file
    // kinds a speech server sends play; any other container is refused
    // whole, and a playlist fetches nothing.
    void speechReplies_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("used");
        QTest::newRow("valid WAV") << "wav" << true;
        QTest::newRow("MP3") << "mp3" << true;
        QTest::newRow("Ogg Vorbis") << "ogg" << true;
        QTest::newRow("Ogg Opus") << "opus" << true;
        QTest::newRow("FLAC") << "flac" << true;
        QTest::newRow("M4A (AAC)") << "m4a" << true;
        QTest::newRow("raw AAC") << "aac" << true;
        QTest::newRow("HLS playlist of a WAV") << "hls" << false;
        QTest::newRow("Matroska audio") << "mka" << false;
        QTest::newRow("200, empty body") << "empty" << false;
        QTest::newRow("garbage") << "garbage" << false;
        QTest::newRow("WAV without frames") << "noframes" << false;
        QTest::newRow("500") << "500" << false;
        QTest::newRow("time-out") << "timeout" << false;
        QTest::newRow("cross-origin redirect") << "redirect" << false;
    }
    void speechReplies()
    {
        QFETCH(QString, kind);
        QFETCH(bool, used);
        // A key is stored in every row so that the redirect row has something that could leak and
        // the others can check the header.
        QVERIFY(KeychainStore::save(QStringLiteral("tts-key"), kTtsKey));
        // Started in each row, but only the playlist and redirect rows point at it. Its hit count
        // must still be zero at the end.
        auto other = startServers(); // the redirect's target
        QVERIFY(other);
        // Stays null except in the time-out row; the other rows run on real time. Being declared
        // before the engine, it is destroyed after it.
        std::unique_ptr<ManualClock> clock;
        ScriptedPeer::Reply reply(200, {});
        reply.contentType = "audio/wav";
        // Maps a kind to a file name and encoder options. An empty list leaves the codec to the
        // file extension. Vorbis and Opus share the .ogg name, so only the -c:a option tells them
        // apart.
        const QMap<QString, std::pair<QString, QStringList>> encoded{
            {"mp3", {"t.mp3", {}}},
            {"ogg", {"t.ogg", {"-c:a", "libvorbis"}}},
            {"opus", {"t.ogg", {"-c:a", "libopus"}}},
            {"flac", {"t.flac", {}}},
            {"m4a", {"t.m4a", {"-c:a", "aac"}}},
            {"aac", {"t.aac", {"-c:a", "aac"}}},
            {"mka", {"t.mka", {}}},
        };
        if (kind == QLatin1String("wav"))
            reply.body = toneWav(m_tmp.path(), 0.3);
        else if (encoded.contains(kind)) {
            // An empty result means the tone could not be encoded. Without the check below, such a
            // row would send an empty body and blame the player for a missing encoder.
            reply.body = encodedTone(m_tmp.path(), encoded[kind].first, encoded[kind].second);
            QVERIFY(!reply.body.isEmpty());
        } else if (kind == QLatin1String("hls")) {
            // The playlist's target is a WAV that would play, so a player that followed the link
            // would both succeed and leave a hit on the other server.
            other->setReply(kMediaPath, ScriptedPeer::Reply(200, toneWav(m_tmp.path(), 0.3)));
            reply.body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.3,\n"
                + (other->baseUrl() + QString::fromLatin1(kMediaPath)).toUtf8() + "\n#EXT-X-ENDLIST\n";
        } else if (kind == QLatin1String("garbage"))
            reply.body = QByteArray(4000, '\x5a');
        else if (kind == QLatin1String("noframes"))
            reply.body = emptyWav();
        else if (kind == QLatin1String("500"))
            reply = ScriptedPeer::Reply(500, "{}");
        else if (kind == QLatin1String("timeout")) {
            // The held reply is valid audio, so only the deadline can make this row fall back.
            reply.body = toneWav(m_tmp.path(), 0.3);
            reply.hold = true;
        } else if (kind == QLatin1String("redirect")) {
            // A 307 keeps the method and body, so following it would post the whole speech request
            // again to the other server, which is ready to answer with playable audio.
            reply = ScriptedPeer::Reply(307, {});
            reply.location = (other->baseUrl() + QString::fromLatin1(kSpeechPath)).toUtf8();
            other->setReply(kSpeechPath, ScriptedPeer::Reply(200, toneWav(m_tmp.path(), 0.3)));
        }
        m_peer->setReply(kSpeechPath, reply);

        auto e = makeEngine();
        // The translation fails in every row, which is why the checks below expect the source text
        // as the translated text and translationFailed set.
        e->setLlmEndpoint(QStringLiteral("http://192.168.1.5/v1/chat/completions")); // no translation: input spoken
        if (kind == QLatin1String("timeout"))
            clock = std::make_unique<ManualClock>();
        std::optional<Turn> result;
        bool systemVoiceSpoke = false;
        // The system voice queue is read inside the callback, at the moment the turn is reported.
        // Read later, it might already have finished and look as if it had never been used.
        e->translateAndSpeak(QStringLiteral("시험 문장"), this, [&](const Turn &t) {
            result = t;
            systemVoiceSpoke = e->systemVoice()->pending() > 0;
        });
        // Checked before the event loop runs again, so the speaking state must be set by the call
        // itself, not by a later reply.
        QVERIFY(e->isSpeaking());
        if (clock) {
            // The clock may move only once the request is held at the peer. Moved earlier, the
            // advance could pass before the deadline had been set.
            QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
            // Checks the deadline from both sides: one millisecond short must leave the turn open,
            // and the last one must end it. The short real wait lets the event loop deliver a
            // time-out that came too early.
            clock->advance(VoiceTranslatorEngine::kSpeechTimeoutMs - 1);
            QTest::qWait(50);
            QVERIFY(!result.has_value());
            clock->advance(1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs);
        m_peer->release();
        // Two optionals are nested here: the outer one says that the callback ran, the inner one
        // that it carried a turn. Blank input gives an empty inner one.
        QVERIFY(result->has_value());
        const VoiceTranslationTurn turn = **result;
        QCOMPARE(turn.usedQwenTTS, used);
        QCOMPARE(systemVoiceSpoke, !used);
        // No health check has run, so the server starts as offline. A successful speech reply
        // alone turns it online, and a failed one leaves it as it was.
        QCOMPARE(e->qwenTTSOnline(), used);
        QCOMPARE(turn.sourceText, QStringLiteral("시험 문장"));
        QCOMPARE(turn.translatedText, QStringLiteral("시험 문장"));
        QVERIFY(turn.translationFailed);
        QCOMPARE(turn.targetLang, QStringLiteral("en"));
        QVERIFY(!e->isSpeaking());
        QCOMPARE(e->history().size(), 1);
        QCOMPARE(e->history().first(), turn);
        // A sink is named only when the server's audio was played; the system voice fallback
        // leaves it empty.
        QCOMPARE(e->playingSink().isEmpty(), !used);
        if (kind == QLatin1String("redirect") || kind == QLatin1String("hls"))
            QCOMPARE(other->hitCount(), 0); // neither the key nor the voice went there, nothing was fetched
        else
            QCOMPARE(hitsOn(kSpeechPath).first().authorization, QByteArray("Bearer tts-key"));
    }

    // A failed speech request keeps an online server online; blank input
    // changes nothing at all.
    void failureKeepsOnlineAndBlankIsNothing()
    {
        m_peer->setReply(kHealthPath, {200, "ok"});
        m_peer->setReply(kSpeechPath, {503, "{}"});
        // The health check comes first because the claim is about a server already known to be
        // online; a fresh engine would be offline anyway.
        auto e = makeEngine();
        QVERIFY(health(*e));
        QSignalSpy speaking(e.get(), &VoiceTranslatorEngine::isSpeakingChanged);
        QSignalSpy inserted(e.get(), &VoiceTranslatorEngine::historyInserted);
        const Turn blank = speak(*e, QStringLiteral(" \n\t "));
        QVERIFY(!blank.has_value());
        QCOMPARE(speaking.count(), 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(m_peer->hitCount(), 1); // the health request only

        const Turn t = speak(*e, QStringLiteral("안녕"));
        QVERIFY(t && !t->usedQwenTTS);
        QVERIFY(e->qwenTTSOnline());
        QCOMPARE(inserted.count(), 1);
        // The signal's argument is the row of the new turn, and 0 is the newest place.
        QCOMPARE(inserted.first().first().toInt(), 0);
    }

    // 200 and 404 are online; 503, a refused connection and a time-out are
    // offline; the query of the endpoint is kept; a cancelled check changes nothing.
    void health_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("online");
        QTest::newRow("200") << "200" << true;
        QTest::newRow("404") << "404" << true;
        QTest::newRow("503") << "503" << false;
        QTest::newRow("refused") << "refused" << false;
        QTest::newRow("time-out") << "timeout" << false;
    }
    void health()
    {
        QFETCH(QString, kind);
        QFETCH(bool, online);
        auto e = makeEngine();
        // The health address is derived from this one: the path is replaced by /health and the
        // query is kept as written, so "a%20b" must arrive still encoded, not as a space.
        e->setQwenTTSEndpoint(m_peer->baseUrl() + QStringLiteral("/v1/audio/speech?tenant=a%20b"));
        // Start from the opposite state so the check must change it.
        {
            // A row that expects online first gets a 503, and one that expects offline first gets
            // a 200. Otherwise a check that did nothing would pass half of the rows.
            m_peer->setReply(kHealthPath, {online ? 503 : 200, {}});
            QCOMPARE(health(*e), !online);
        }
        std::unique_ptr<ManualClock> clock;
        ScriptedPeer::Reply reply(200, "ok");
        if (kind == QLatin1String("404"))
            reply = ScriptedPeer::Reply(404, {});
        else if (kind == QLatin1String("503"))
            reply = ScriptedPeer::Reply(503, {});
        else if (kind == QLatin1String("timeout"))
            reply.hold = true;
        m_peer->setReply(kHealthPath, reply);
        // Forgets the request of the preparing check, so that the count of one below covers only
        // the check under test.
        m_peer->clearHits();
        // Stopping the peer after the engine has its address makes the next connection fail. No
        // request can arrive then, so the request checks at the end skip this row.
        if (kind == QLatin1String("refused"))
            m_peer->stop();
        if (kind == QLatin1String("timeout")) {
            // The manual clock starts only now, because the preparing check above ran on real
            // time.
            clock = std::make_unique<ManualClock>();
            bool ended = false;
            e->checkQwenTTSHealth(CancelToken(), [&] { ended = true; });
            QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
            clock->advance(VoiceTranslatorEngine::kHealthTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(ended, kLoadedWaitMs);
            m_peer->release();
        } else {
            health(*e);
        }
        QCOMPARE(e->qwenTTSOnline(), online);
        if (kind != QLatin1String("refused")) {
            const auto hits = m_peer->hits();
            QCOMPARE(hits.size(), 1);
            QCOMPARE(hits[0].method, QByteArray("GET"));
            QCOMPARE(hits[0].target, QByteArray("/health?tenant=a%20b"));
            QVERIFY(hits[0].authorization.isEmpty());
        }
    }

    void cancelledHealthChangesNothing()
    {
        m_peer->setReply(kHealthPath, {200, "ok"});
        auto e = makeEngine();
        QVERIFY(health(*e));
        // The held reply is a 503, which would turn the server offline if it counted. Starting
        // from online makes such a change visible.
        ScriptedPeer::Reply held(503, {});
        held.hold = true;
        m_peer->setReply(kHealthPath, held);
        CancelToken cancel;
        bool ended = false;
        e->checkQwenTTSHealth(cancel, [&] { ended = true; });
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        cancel.cancel();
        // Cancelling still runs the completion callback, so a caller waiting for it is released.
        QTRY_VERIFY_WITH_TIMEOUT(ended, kLoadedWaitMs);
        m_peer->release();
        QVERIFY(e->qwenTTSOnline());
    }

    // Imports are byte copies; oversize and unreadable files are refused
    // with a Korean error and the old sample stays; importing the sample
    // onto itself is harmless; stale half-written files go at start-up.
    void importSample()
    {
        QVERIFY(AppPaths::ensureDir(AppPaths::voiceCloneDir()));
        // Qt's permission flags use one hex digit each for owner, user, group and others, so
        // 0x7755 is mode 0755. The folder starts out readable by others, which the later check for
        // 0700 needs.
        QVERIFY(QFile::setPermissions(AppPaths::voiceCloneDir(), QFileDevice::Permissions(0x7755)));
        // Must exist before makeEngine(), since building the engine is what clears it. The check
        // straight after shows that this happens without waiting, and that a partial file never
        // counts as a sample.
        const QString stale = AppPaths::voiceCloneDir() + QStringLiteral("/.my_voice_ref.m4a.0123.part");
        QVERIFY(writeBytes(stale, "half"));
        auto e = makeEngine();
        QVERIFY(!QFile::exists(stale));
        QVERIFY(!e->hasVoiceSample());

        const QString first = m_tmp.filePath(QStringLiteral("first.ogg"));
        QByteArray firstBytes;
        // 251 is prime, so the pattern does not line up with power-of-two blocks. Byte 65536 is
        // 65536 % 251 = 25, not 0, so a copy that repeated or restarted a 64 KiB block would not
        // match.
        for (int i = 0; i < 70000; ++i)
            firstBytes.append(char(i % 251));
        QVERIFY(writeBytes(first, firstBytes));
        QSignalSpy has(e.get(), &VoiceTranslatorEngine::hasVoiceSampleChanged);
        QVERIFY(import(*e, first));
        QVERIFY(e->hasVoiceSample());
        QCOMPARE(has.count(), 1);
        QCOMPARE(readAll(samplePath()), firstBytes);
        QVERIFY(e->lastError().isEmpty());
        // The voice is private, whatever the umask and the folder's old mode.
        QCOMPARE(fileMode(AppPaths::voiceCloneDir()), 0700);
        QCOMPARE(fileMode(samplePath()), 0600);

        const QString big = m_tmp.filePath(QStringLiteral("big.wav"));
        QVERIFY(writeBytes(big, QByteArray(VoiceTranslatorEngine::kMaxVoiceSampleBytes + 1, 'b')));
        QVERIFY(!import(*e, big));
        QVERIFY(e->lastError().startsWith(QStringLiteral("음성 파일 가져오기 실패: ")));
        QVERIFY(e->lastError().contains(QStringLiteral("10MB")));
        // A missing file and a folder fail differently from the oversize one, yet all three must
        // leave the stored sample untouched, as the checks below show.
        QVERIFY(!import(*e, m_tmp.filePath(QStringLiteral("missing.wav"))));
        QVERIFY(!import(*e, m_tmp.path())); // a folder
        QVERIFY(e->hasVoiceSample());
        QCOMPARE(readAll(samplePath()), firstBytes);

        // Source and destination are the same file here, so a copy that emptied the destination
        // before reading would lose the only sample. The success must also clear the error left by
        // the refused imports.
        QVERIFY(import(*e, samplePath()));
        QCOMPARE(readAll(samplePath()), firstBytes);
        QVERIFY(e->lastError().isEmpty());
        // Hidden files are included because partial files start with a dot; a plain listing would
        // miss one left by a refused import.
        QCOMPARE(QDir(AppPaths::voiceCloneDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // A null sink loaded with pactl appears after a refresh; the selection
    // stays when its sink goes; an empty selection takes the default output.
    void outputDevices()
    {
        // Returns void for the same reason as the lambdas in the helpers above: the waiting macro
        // needs a plain return.
        auto refresh = [](VoiceTranslatorEngine &e) {
            bool done = false;
            e.refreshAudioDevices([&] { done = true; });
            QTRY_VERIFY_WITH_TIMEOUT(done, kLoadedWaitMs);
        };
        auto e = makeEngine();
        // The device list fills in some time after the engine is built, so the first read has to
        // wait. The default sink then leads the list and, with nothing chosen yet, is also the
        // selection.
        QTRY_VERIFY_WITH_TIMEOUT(!e->availableOutputDevices().isEmpty(), kLoadedWaitMs);
        const QString defaultSink = QString::fromUtf8(pactl({QStringLiteral("get-default-sink")}));
        QCOMPARE(e->availableOutputDevices().first().uid, defaultSink);
        QCOMPARE(e->selectedOutputDeviceUID(), defaultSink);

        // On success pactl prints the index of the loaded module. That index is the only handle
        // for unloading it later, and empty output means that loading failed.
        const QByteArray module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=speechtest"),
                                         QStringLiteral("sink_properties=device.description=SpeechTest")});
        QVERIFY(!module.isEmpty());
        // The null sink lives in the sound server, not in this process, so a check that returns
        // early must still unload it. Once the test has unloaded it by hand, the guard is
        // dismissed so that it does not happen twice.
        auto cleanupModule = qScopeGuard([&] { pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)}); });
        refresh(*e);
        const auto devices = e->availableOutputDevices();
        auto it = std::find_if(devices.begin(), devices.end(),
                               [](const AudioOutputDevice &d) { return d.uid == QLatin1String("speechtest"); });
        QVERIFY(it != devices.end());
        // The uid is the sink_name and the shown name is the device.description, so the two are
        // given different spellings to catch a mix-up.
        QCOMPARE(it->name, QStringLiteral("SpeechTest"));
        QVERIFY(it->id > 0);

        e->setSelectedOutputDeviceUID(QStringLiteral("speechtest"));
        pactl({QStringLiteral("unload-module"), QString::fromUtf8(module)});
        cleanupModule.dismiss();
        refresh(*e);
        // The selection still names a sink that is no longer listed, so code using it cannot
        // assume to find it among the available devices.
        QCOMPARE(e->selectedOutputDeviceUID(), QStringLiteral("speechtest"));
        for (const auto &d : e->availableOutputDevices())
            QVERIFY(d.uid != QLatin1String("speechtest"));
    }

    // The history model shows every turn, newest first, and a new turn
    // arrives as exactly one inserted row at the top.
    void historyModel()
    {
        // Speech fails for both turns, so they end on the system voice and UsedQwenTTSRole must
        // read false.
        m_peer->setReply(kSpeechPath, {500, {}});
        m_peer->setReply(kChatPath, {200, chatBody(QStringLiteral("first"))});
        auto e = makeEngine();
        // Spoken before the model exists, so the model has to pick up turns already in the history
        // and not only the ones signalled later.
        speak(*e, QStringLiteral("하나"));
        TranslationHistoryModel model(e.get());
        QCOMPARE(model.rowCount(), 1);
        QSignalSpy about(&model, &QAbstractItemModel::rowsAboutToBeInserted);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // The view must still see the old count when it hears of the insertion.
        connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this, [&] { QCOMPARE(model.rowCount(), 1); });

        m_peer->setReply(kChatPath, {200, chatBody(QStringLiteral("second"))});
        // The language changes between the turns to show that each turn keeps its own: the older
        // one still reads "en" at the end.
        e->setTargetLanguage(QStringLiteral("zh"));
        speak(*e, QStringLiteral("둘"));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(about.count(), 1);
        QCOMPARE(reset.count(), 0);
        // The arguments of rowsInserted are parent, first and last. Both being 0 means one single
        // row at the top.
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 0);
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex top = model.index(0);
        QCOMPARE(top.data(TranslationHistoryModel::SourceTextRole).toString(), QStringLiteral("둘"));
        QCOMPARE(top.data(TranslationHistoryModel::TranslatedTextRole).toString(), QStringLiteral("second"));
        QCOMPARE(top.data(TranslationHistoryModel::TargetLangRole).toString(), QStringLiteral("zh"));
        QCOMPARE(top.data(TranslationHistoryModel::UsedQwenTTSRole).toBool(), false);
        QCOMPARE(model.turn(1).translatedText, QStringLiteral("first"));
        QCOMPARE(model.turn(1).targetLang, QStringLiteral("en"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_GUILESS_MAIN(SpeechEngineTest)
#include "tst_speech_engine.moc"
