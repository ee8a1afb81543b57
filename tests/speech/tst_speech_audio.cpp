// Speech that is heard and a voice sample that is recorded, through the real
// sound server: the "sys" null sink is the system output, "micfeed" feeds
// the "mic" microphone; speech-dispatcher speaks the system voice.

#include "SpeechFixtures.h"

#include "support/FileFixtures.h"
#include "support/TestSupport.h"

#include "core/AppPaths.h"
#include "platform/SystemVoice.h"
#include "services/VoiceTranslatorEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <sys/resource.h>

using namespace SpeechFixtures;
using Turn = std::optional<VoiceTranslationTurn>;

namespace {

// Points SPEECHD_ADDRESS at a socket for the life of the object.
class SpeechAddress {
public:
    explicit SpeechAddress(const QString &socket)
        : m_before(qgetenv("SPEECHD_ADDRESS"))
    {
        qputenv("SPEECHD_ADDRESS", "unix_socket:" + QFile::encodeName(socket));
    }
    ~SpeechAddress()
    {
        if (m_before.isEmpty())
            qunsetenv("SPEECHD_ADDRESS");
        else
            qputenv("SPEECHD_ADDRESS", m_before);
    }

private:
    QByteArray m_before;
};

// A speech service of this test's own (speech-dispatcher with its own
// socket and logs), so that no other program's use of a shared one changes
// what is heard here; its log is shown when a test fails.
class OwnSpeechService {
public:
    explicit OwnSpeechService(const QString &dir)
        : m_dir(dir)
    {
        QDir().mkpath(dir);
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.setStandardOutputFile(dir + QStringLiteral("/stdout.log"));
        m_p.start(QStringLiteral("speech-dispatcher"),
            { QStringLiteral("-s"), QStringLiteral("-t"), QStringLiteral("0"), QStringLiteral("-S"), socket(),
                QStringLiteral("-L"), dir, QStringLiteral("-P"), dir + QStringLiteral("/pid") });
    }
    ~OwnSpeechService()
    {
        m_p.terminate();
        if (!m_p.waitForFinished(kLoadedWaitMs))
            m_p.kill();
    }
    QString socket() const { return m_dir + QStringLiteral("/speechd.sock"); }
    bool running() const { return m_p.state() == QProcess::Running; }
    // The service's own log, without its long voice listings.
    QString log() const
    {
        QFile f(m_dir + QStringLiteral("/speech-dispatcher.log"));
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("(no log)");
        QStringList lines;
        for (const QByteArray &l : f.readAll().split('\n')) {
            if (!l.contains("LINE here") && !l.trimmed().isEmpty())
                lines << QString::fromUtf8(l);
        }
        return lines.mid(std::max<qsizetype>(0, lines.size() - 40)).join(u'\n');
    }

private:
    QString m_dir;
    QProcess m_p;
};

// A speech service speaking its real protocol that takes every utterance,
// reports that it has begun, and never that it has ended: what a client
// sees when the service's speech module dies mid-sentence.
class LosingSpeechService : public QObject {
public:
    explicit LosingSpeechService(const QString &socket)
    {
        m_server.listen(socket);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *c = m_server.nextPendingConnection())
                connect(c, &QLocalSocket::readyRead, this, [this, c] { serve(c); });
        });
    }
    bool listening() const { return m_server.isListening(); }
    QStringList spoken() const { return m_spoken; }

private:
    void serve(QLocalSocket *c)
    {
        while (c->canReadLine()) {
            const QByteArray line = c->readLine().trimmed();
            if (m_text) {
                if (line == ".") {
                    m_text = false;
                    m_spoken << QString::fromUtf8(m_body.join('\n'));
                    m_body.clear();
                    const QByteArray id = QByteArray::number(m_spoken.size());
                    c->write("225-" + id + "\r\n225 OK MESSAGE QUEUED\r\n");
                    c->write("701-" + id + "\r\n701-1\r\n701 BEGIN\r\n");
                } else {
                    m_body << line;
                }
                continue;
            }
            const QByteArray cmd = line.toUpper();
            if (cmd.startsWith("SPEAK")) {
                m_text = true;
                c->write("230 OK RECEIVING DATA\r\n");
            } else if (cmd.startsWith("LIST OUTPUT_MODULES")) {
                c->write("250-espeak-ng\r\n250 OK MODULE LIST SENT\r\n");
            } else if (cmd.startsWith("LIST SYNTHESIS_VOICES")) {
                // The Mandarin voice is the one a process without a locale (C) starts with.
                c->write("249-Korean\tko\tnone\r\n249-Chinese (Mandarin, latin as English)\tcmn-latn-pinyin\tnone\r\n"
                         "249 OK VOICE LIST SENT\r\n");
            } else if (cmd.startsWith("GET OUTPUT_MODULE")) {
                c->write("251-espeak-ng\r\n251 OK GET RETURNED\r\n");
            } else if (cmd.startsWith("QUIT")) {
                c->write("231 HAPPY HACKING\r\n");
            } else {
                c->write("200 OK\r\n");
            }
        }
    }

    QLocalServer m_server;
    QStringList m_spoken;
    bool m_text = false;
    QByteArrayList m_body;
};

} // namespace

class SpeechAudioTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<ScriptedPeer> m_peer;
    QTemporaryDir m_tmp;
    std::unique_ptr<OwnSpeechService> m_speech;
    std::unique_ptr<SpeechAddress> m_speechAddress;

    std::unique_ptr<VoiceTranslatorEngine> makeEngine()
    {
        auto e = engineAt(*m_peer);
        // No language model: the input is spoken as it stands.
        e->setLlmEndpoint(QStringLiteral("http://192.168.1.5/v1/chat/completions"));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!e->selectedOutputDeviceUID().isEmpty(), kLoadedWaitMs); }();
        return e;
    }
    // Waits until the system voice has spoken everything.
    void waitSystemVoice(VoiceTranslatorEngine &e)
    {
        QTRY_VERIFY_WITH_TIMEOUT(e.systemVoice()->pending() == 0, kLoadedWaitMs);
        QTest::qWait(400); // the tail leaves the sink
    }
    std::optional<bool> record(VoiceTranslatorEngine &e, double seconds)
    {
        std::optional<bool> stored;
        e.recordVoiceSample(seconds, this, [&](bool s) { stored = s; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), kLoadedWaitMs); }();
        return stored;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_speech = std::make_unique<OwnSpeechService>(m_tmp.filePath(QStringLiteral("speechd")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_speech->socket()), kLoadedWaitMs);
        m_speechAddress = std::make_unique<SpeechAddress>(m_speech->socket());
        // The service's speech module starts and loads its Korean voice
        // before the first test listens for it.
        QProcess warm;
        warm.start(QStringLiteral("spd-say"),
            { QStringLiteral("-w"), QStringLiteral("-l"), QStringLiteral("ko"), QStringLiteral("준비") });
        warm.waitForFinished(60000);
    }
    void cleanupTestCase()
    {
        m_speechAddress.reset();
        m_speech.reset();
    }
    void init()
    {
        m_home = std::make_unique<TempHome>();
        m_peer = startServers();
        QVERIFY(m_peer);
    }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "speech service" << (m_speech->running() ? "running" : "ended") << "; its log:\n"
                                 << m_speech->log();
        m_peer.reset();
        m_home.reset();
    }

    // The speech server's tone is heard on the system output and marks the
    // server online.
    void serverSpeechIsHeard()
    {
        ScriptedPeer::Reply wav(200, toneWav(m_tmp.path(), 2.0));
        wav.contentType = "audio/wav";
        m_peer->setReply(kSpeechPath, wav);
        auto e = makeEngine();
        SourceRecorder sys(QStringLiteral("sys.monitor"), m_tmp.filePath(QStringLiteral("sys.wav")));
        const Turn t = speak(*e, QStringLiteral("hello"));
        QVERIFY(t && t->usedQwenTTS);
        QVERIFY(e->qwenTTSOnline());
        QTest::qWait(2500);
        const auto captured = sys.stop();
        QVERIFY2(AudioCheck::toneAmplitude(captured, 1000) > 0.1,
            qPrintable(QString::number(AudioCheck::toneAmplitude(captured, 1000))));
    }

    // With the output "micfeed" chosen, the tone reaches the microphone and
    // not the system output.
    void serverSpeechFollowsChosenOutput()
    {
        ScriptedPeer::Reply wav(200, toneWav(m_tmp.path(), 2.0));
        wav.contentType = "audio/wav";
        m_peer->setReply(kSpeechPath, wav);
        auto e = makeEngine();
        e->setSelectedOutputDeviceUID(QStringLiteral("micfeed"));
        SourceRecorder sys(QStringLiteral("sys.monitor"), m_tmp.filePath(QStringLiteral("sys.wav")));
        SourceRecorder mic(QStringLiteral("mic"), m_tmp.filePath(QStringLiteral("mic.wav")));
        const Turn t = speak(*e, QStringLiteral("hello"));
        QVERIFY(t && t->usedQwenTTS);
        QCOMPARE(e->playingSink(), QStringLiteral("micfeed"));
        QTest::qWait(2500);
        const auto onMic = mic.stop();
        const auto onSys = sys.stop();
        QVERIFY(AudioCheck::toneAmplitude(onMic, 1000) > 0.1);
        QVERIFY(AudioCheck::toneAmplitude(onSys, 1000) < 0.01);
    }

    // Without the server the Korean system voice speaks, the turn says so,
    // and the server's online state is left as it was.
    void systemVoiceSpeaksWhenServerIsGone()
    {
        m_peer->setReply(kHealthPath, { 200, "ok" });
        auto e = makeEngine();
        bool checked = false;
        e->checkQwenTTSHealth(CancelToken(), [&] { checked = true; });
        QTRY_VERIFY_WITH_TIMEOUT(checked, kLoadedWaitMs);
        QVERIFY(e->qwenTTSOnline());
        m_peer->stop();
        e->setTargetLanguage(QStringLiteral("ko"));

        SourceRecorder sys(QStringLiteral("sys.monitor"), m_tmp.filePath(QStringLiteral("sys.wav")));
        const Turn t = speak(*e, QStringLiteral("안녕하세요, 회의를 시작하겠습니다."));
        QVERIFY(t && !t->usedQwenTTS);
        QVERIFY(e->qwenTTSOnline());
        // Made on its own thread, the synthesizer lists its voices first: slow on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(e->systemVoice()->voiceInUse(), QStringLiteral("Korean"), kLoadedWaitMs);
        waitSystemVoice(*e);
        const auto captured = sys.stop();
        QVERIFY2(AudioCheck::rms(captured) > 0.01, qPrintable(QString::number(AudioCheck::rms(captured))));
    }

    // Of two runs whose speech overlaps, the newer one's reply plays: the
    // older reply, arriving last, never plays over it.
    void newestSpeechWins()
    {
        const QString olderFile = m_tmp.filePath(QStringLiteral("older.wav"));
        QVERIFY(AudioCheck::makeTone(olderFile, 3.0, 500, 0.5));
        ScriptedPeer::Reply older(200, readAll(olderFile));
        older.contentType = "audio/wav";
        older.hold = true;
        ScriptedPeer::Reply newer(200, toneWav(m_tmp.path(), 3.0));
        newer.contentType = "audio/wav";
        auto e = makeEngine();
        SourceRecorder sys(QStringLiteral("sys.monitor"), m_tmp.filePath(QStringLiteral("sys.wav")));

        m_peer->setReply(kSpeechPath, older);
        std::optional<Turn> first;
        e->translateAndSpeak(QStringLiteral("먼저"), this, [&](const Turn &t) { first = t; });
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->waiting(), 1, kLoadedWaitMs);
        m_peer->setReply(kSpeechPath, newer);
        const Turn second = speak(*e, QStringLiteral("나중"));
        QVERIFY(second && second->usedQwenTTS);
        m_peer->release();
        QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), kLoadedWaitMs);
        QVERIFY(*first);
        QTest::qWait(1500);
        const auto captured = sys.stop();
        QVERIFY2(AudioCheck::toneAmplitude(captured, 1000) > 0.1,
            qPrintable(QString::number(AudioCheck::toneAmplitude(captured, 1000))));
        QVERIFY2(AudioCheck::toneAmplitude(captured, 500) < 0.01,
            qPrintable(QString::number(AudioCheck::toneAmplitude(captured, 500))));
        // Neither turn spoke through the system voice.
        QCOMPARE(e->systemVoice()->pending(), 0);
        QVERIFY((*first)->usedQwenTTS);
    }

    // Two utterances in a row are both spoken in full: the audible time is
    // about the sum of each alone.
    void systemVoiceQueues()
    {
        SystemVoice voice;
        const QString a = QStringLiteral("첫 번째 문장입니다. 회의를 시작합니다.");
        const QString b = QStringLiteral("두 번째 문장입니다. 오늘 안건은 세 가지입니다.");
        auto audible = [&](const QStringList &texts, const QString &file) {
            SourceRecorder sys(QStringLiteral("sys.monitor"), m_tmp.filePath(file));
            for (const QString &t : texts)
                voice.speak(t, QStringLiteral("ko"));
            [&] { QTRY_VERIFY_WITH_TIMEOUT(voice.pending() == 0, kLoadedWaitMs); }();
            QTest::qWait(400);
            return audibleSeconds(sys.stop());
        };
        const double aliceA = audible({ a }, QStringLiteral("a.wav"));
        const double aloneB = audible({ b }, QStringLiteral("b.wav"));
        const double both = audible({ a, b }, QStringLiteral("ab.wav"));
        QVERIFY(aliceA > 0.5 && aloneB > 0.5);
        const double sum = aliceA + aloneB;
        QVERIFY2(both > 0.85 * sum && both < 1.15 * sum,
            qPrintable(QStringLiteral("a %1 b %2 both %3").arg(aliceA).arg(aloneB).arg(both)));
    }

    // A speech service that takes the connection and never answers holds
    // neither the window nor the queue: the synthesizer is made, and its
    // voices listed, on the voice's own thread. Once the service drops the
    // connection the utterance ends unheard and the queue runs empty.
    void silentSpeechServiceHoldsNothing()
    {
        QLocalServer service;
        const QString socket = m_tmp.filePath(QStringLiteral("silent-speechd.sock"));
        QVERIFY(service.listen(socket));
        auto address = std::make_unique<SpeechAddress>(socket);
        SystemVoice voice;
        qint64 longest = 0;
        {
            QElapsedTimer clock;
            clock.start();
            qint64 last = 0;
            QTimer tick;
            connect(&tick, &QTimer::timeout, this, [&] {
                longest = std::max(longest, clock.elapsed() - last);
                last = clock.elapsed();
            });
            tick.start(10);
            voice.speak(QStringLiteral("안녕하세요"), QStringLiteral("ko"));
            QTRY_VERIFY_WITH_TIMEOUT(
                service.hasPendingConnections(), kLoadedWaitMs); // the synthesizer is waiting for its answer
            address.reset();
            QTest::qWait(500);
            longest = std::max(longest, clock.elapsed() - last);
        }
        // A wait on the speech service stops the loop for seconds (until the
        // service lets go, or for good); a busy shared test machine stalls it
        // for a few hundred milliseconds at most. 2 s tells the two apart.
        QVERIFY2(longest < 2000, qPrintable(QString::number(longest)));
        QCOMPARE(voice.pending(), 1);
        QLocalSocket *connection = service.nextPendingConnection();
        QVERIFY(connection);
        connection->abort();
        QTRY_COMPARE_WITH_TIMEOUT(voice.pending(), 0, kLoadedWaitMs);
    }

    // An utterance the service began and then lost (no end is ever
    // reported) holds the queue for a while, not for good: the next one is
    // handed over.
    void lostUtteranceLetsTheQueueGoOn()
    {
        LosingSpeechService service(m_tmp.filePath(QStringLiteral("losing-speechd.sock")));
        QVERIFY(service.listening());
        SpeechAddress address(m_tmp.filePath(QStringLiteral("losing-speechd.sock")));
        ManualClock clock;
        SystemVoice voice;
        voice.speak(QStringLiteral("안녕하세요"), QStringLiteral("ko"));
        voice.speak(QStringLiteral("두 번째입니다"), QStringLiteral("ko"));
        QTRY_COMPARE_WITH_TIMEOUT(service.spoken(), QStringList{QStringLiteral("안녕하세요")}, kLoadedWaitMs);
        // Heard to begin: the start's grace and the end's ceiling are both waiting.
        QTRY_COMPARE_WITH_TIMEOUT(clock.pendingCount(), 2, kLoadedWaitMs);
        clock.advance(16000); // past the start's grace: a begun utterance is not cut short
        QCOMPARE(voice.pending(), 2);
        clock.advance(120000);
        QCOMPARE(voice.pending(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(service.spoken().size(), 2, kLoadedWaitMs);
        QCOMPARE(service.spoken().last(), QStringLiteral("두 번째입니다"));
    }

    // The voice asked for each language code, by name.
    void systemVoiceByLanguage_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("voice");
        QTest::newRow("en") << "en"
                            << "English (America)";
        QTest::newRow("ja") << "ja"
                            << "Japanese";
        QTest::newRow("ko") << "ko"
                            << "Korean";
        QTest::newRow("zh") << "zh"
                            << "Chinese (Mandarin, latin as English)";
        QTest::newRow("other") << "fr"
                               << "Korean";
    }
    void systemVoiceByLanguage()
    {
        QFETCH(QString, lang);
        QFETCH(QString, voice);
        QCOMPARE(SystemVoice::voiceNameFor(lang), voice);
        SystemVoice sv;
        sv.speak(QStringLiteral("1"), lang);
        QTRY_COMPARE_WITH_TIMEOUT(sv.voiceInUse(), voice, kLoadedWaitMs); // the synthesizer has it and took it
        QTRY_VERIFY_WITH_TIMEOUT(sv.pending() == 0, kLoadedWaitMs);
    }

    // Speech fed to the microphone becomes a plain AAC file at 24 kHz mono
    // that is not silent; a second call while recording returns at once.
    void recordsVoiceSample()
    {
        const QString speech = m_tmp.filePath(QStringLiteral("speech.wav"));
        AudioCheck::run(QStringLiteral("espeak-ng"),
            { QStringLiteral("-v"), QStringLiteral("ko"), QStringLiteral("-w"), speech,
                QStringLiteral("안녕하세요, 제 목소리 샘플입니다. 잘 들리시나요?") });
        QVERIFY(QFileInfo(speech).size() > 10000);
        auto e = makeEngine();
        QVERIFY(!e->hasVoiceSample());
        QProcess feed;
        feed.start(QStringLiteral("paplay"), { QStringLiteral("--device=micfeed"), speech });
        std::optional<bool> stored;
        e->recordVoiceSample(3.5, this, [&](bool s) { stored = s; });
        QVERIFY(e->isRecordingSample());
        std::optional<bool> second;
        e->recordVoiceSample(3.5, this, [&](bool s) { second = s; });
        QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), kLoadedWaitMs);
        QVERIFY(!*second);
        QVERIFY(!stored.has_value());
        QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), kLoadedWaitMs);
        feed.waitForFinished(kLoadedWaitMs);
        QVERIFY(*stored);
        QVERIFY(e->hasVoiceSample());
        QVERIFY(!e->isRecordingSample());
        QVERIFY(e->lastError().isEmpty());
        const auto probe = AudioCheck::probe(samplePath());
        QCOMPARE(probe.codec, QStringLiteral("aac"));
        QCOMPARE(probe.sampleRate, 24000);
        QCOMPARE(probe.channels, 1);
        const auto samples = AudioCheck::decode(samplePath());
        // The sample holds the 3.5 s asked for, counted from the first sound
        // that arrived (decoded at 16 kHz).
        const double seconds = double(samples.size()) / 16000;
        QVERIFY2(std::abs(seconds - 3.5) <= 0.2, qPrintable(QString::number(seconds)));
        QVERIFY(AudioCheck::rms(samples) > 0.01);
        QCOMPARE(QDir(AppPaths::voiceCloneDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        QCOMPARE(fileMode(samplePath()), 0600);
    }

    // A failed recording keeps the old sample byte for byte and says why:
    // the source removed mid-way, or the disk refusing the file.
    void failedRecordingKeepsOldSample_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("source removed") << "source";
        QTest::newRow("disk refuses") << "disk";
    }
    void failedRecordingKeepsOldSample()
    {
        QFETCH(QString, fault);
        QVERIFY(AppPaths::ensureDir(AppPaths::voiceCloneDir()));
        const QByteArray old = QByteArray("old voice sample ").repeated(100);
        QVERIFY(writeBytes(samplePath(), old));
        auto e = makeEngine();
        QVERIFY(e->hasVoiceSample());

        std::optional<bool> stored;
        if (fault == QLatin1String("source")) {
            const QByteArray module = pactl({ QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=gone") });
            QVERIFY(!module.isEmpty());
            const QByteArray before = pactl({ QStringLiteral("get-default-source") });
            pactl({ QStringLiteral("set-default-source"), QStringLiteral("gone.monitor") });
            e->recordVoiceSample(3.5, this, [&](bool s) { stored = s; });
            QTRY_VERIFY_WITH_TIMEOUT(e->isRecordingSample(), kLoadedWaitMs);
            QTest::qWait(800);
            pactl({ QStringLiteral("unload-module"), QString::fromUtf8(module) });
            pactl({ QStringLiteral("set-default-source"), QString::fromUtf8(before) });
            QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), kLoadedWaitMs);
        } else {
            QVERIFY(AudioCheck::makeTone(m_tmp.filePath(QStringLiteral("tone.wav")), 3, 440));
            QProcess feed;
            feed.start(QStringLiteral("paplay"),
                { QStringLiteral("--device=micfeed"), m_tmp.filePath(QStringLiteral("tone.wav")) });
            e->recordVoiceSample(2.0, this, [&](bool s) { stored = s; });
            QTRY_VERIFY_WITH_TIMEOUT(e->isRecordingSample(), kLoadedWaitMs);
            QTest::qWait(300); // the microphone runs
            // From now on files may grow to 1 kB only: the sample cannot be written.
            const auto previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit saved{};
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            small.rlim_cur = 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            const auto restoreLimit = [&] {
                setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, previous);
            };
            auto restore = qScopeGuard(restoreLimit);
            QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), kLoadedWaitMs);
            restore.dismiss();
            restoreLimit();
            feed.waitForFinished(kLoadedWaitMs);
        }
        QVERIFY(stored.has_value());
        QVERIFY(!*stored);
        QVERIFY(e->hasVoiceSample());
        QVERIFY(!e->isRecordingSample());
        QVERIFY2(e->lastError().startsWith(QStringLiteral("음성 샘플 녹음 실패: ")), qPrintable(e->lastError()));
        QCOMPARE(readAll(samplePath()), old);
        QCOMPARE(QDir(AppPaths::voiceCloneDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // An import while a recording runs wins; the recording is dropped.
    void importDuringRecordingWins()
    {
        auto e = makeEngine();
        const QString chosen = m_tmp.filePath(QStringLiteral("chosen.mp3"));
        QVERIFY(writeBytes(chosen, QByteArray("chosen file ").repeated(50)));
        std::optional<bool> recorded;
        e->recordVoiceSample(2.0, this, [&](bool s) { recorded = s; });
        QTRY_VERIFY_WITH_TIMEOUT(e->isRecordingSample(), kLoadedWaitMs);
        std::optional<bool> imported;
        e->importVoiceSample(chosen, this, [&](bool s) { imported = s; });
        QTRY_VERIFY_WITH_TIMEOUT(imported.has_value(), kLoadedWaitMs);
        QVERIFY(*imported);
        QTRY_VERIFY_WITH_TIMEOUT(recorded.has_value(), kLoadedWaitMs);
        QVERIFY(!*recorded);
        QCOMPARE(readAll(samplePath()), readAll(chosen));
        QVERIFY(e->hasVoiceSample());
    }
};

QTEST_GUILESS_MAIN(SpeechAudioTest)
#include "tst_speech_audio.moc"
