#pragma once

// Helpers of the speech tests: a loopback speech server and chat server,
// small WAV files, and a recorder of a sound-server source.

#include "core/AppPaths.h"
#include "recording/AudioCheck.h"
#include "services/VoiceTranslatorEngine.h"
#include "support/ScriptedPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace SpeechFixtures {

inline const QByteArray kSpeechPath = "/v1/audio/speech";
inline const QByteArray kHealthPath = "/health";
inline const QByteArray kChatPath = "/v1/chat/completions";
inline const QByteArray kTagsPath = "/api/tags";
inline const QByteArray kMediaPath = "/media/clip.wav"; // a file a reply may point at

// One peer that is both the speech server and the chat server.
inline std::unique_ptr<ScriptedPeer> startServers()
{
    auto peer = std::make_unique<ScriptedPeer>();
    peer->route("POST", kSpeechPath);
    peer->route("GET", kHealthPath);
    peer->route("POST", kChatPath);
    peer->route("GET", kTagsPath);
    peer->route("GET", kMediaPath);
    if (!peer->start())
        return nullptr;
    return peer;
}

// Points an engine's speech server, chat server and model list at `peer`.
template <typename Engine>
void pointAt(Engine &engine, const ScriptedPeer &peer)
{
    engine.setQwenTTSEndpoint(peer.baseUrl() + QString::fromLatin1(kSpeechPath));
    engine.setLlmEndpoint(peer.baseUrl() + QString::fromLatin1(kChatPath));
    engine.setModelListURL(QUrl(peer.baseUrl() + QString::fromLatin1(kTagsPath)));
}

// An engine whose speech server, chat server and model list are `peer`.
inline std::unique_ptr<VoiceTranslatorEngine> engineAt(const ScriptedPeer &peer)
{
    auto e = std::make_unique<VoiceTranslatorEngine>();
    pointAt(*e, peer);
    return e;
}

// Where the engine keeps the voice sample.
inline QString samplePath()
{
    return AppPaths::voiceCloneDir() + QStringLiteral("/") + QLatin1String(VoiceTranslatorEngine::kVoiceSampleFileName);
}

// Translates and speaks `text`, waiting up to 20 s for the engine to finish;
// the turn it reports, none where it reports none.
inline std::optional<VoiceTranslationTurn> speak(VoiceTranslatorEngine &e, const QString &text)
{
    // A reply after the wait finds the context gone and is dropped.
    QObject context;
    std::optional<std::optional<VoiceTranslationTurn>> result;
    e.translateAndSpeak(text, &context, [&](const std::optional<VoiceTranslationTurn> &t) { result = t; });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), kLoadedWaitMs); }();
    return result.value_or(std::nullopt);
}

inline QByteArray chatBody(const QString &content)
{
    QJsonObject message{{"role", "assistant"}, {"content", content}};
    QJsonObject choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

inline QByteArray tagsBody(const QStringList &names)
{
    QJsonArray models;
    for (const QString &n : names)
        models.append(QJsonObject{{"name", n}});
    return QJsonDocument(QJsonObject{{"models", models}}).toJson(QJsonDocument::Compact);
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A WAV file with the RIFF header only: valid, but no frame to play.
inline QByteArray emptyWav()
{
    QByteArray h;
    auto u32 = [&h](quint32 v) { for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&h](quint16 v) { h.append(char(v & 0xff)); h.append(char(v >> 8)); };
    h.append("RIFF");
    u32(36);
    h.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    h.append("data");
    u32(0);
    return h;
}

// A 1 kHz tone of `seconds` as WAV bytes (sox).
inline QByteArray toneWav(const QString &dir, double seconds = 1.0)
{
    const QString path = dir + QStringLiteral("/tone.wav");
    if (!AudioCheck::makeTone(path, seconds, 1000, 0.5))
        return {};
    return readAll(path);
}

// The tone of toneWav() of `seconds` encoded by ffmpeg with `args` into a
// file named `name` (its extension picks the container).
inline QByteArray encodedTone(const QString &dir, const QString &name, const QStringList &args, double seconds = 0.3)
{
    const QString wav = dir + QStringLiteral("/tone.wav");
    const QString out = dir + QLatin1Char('/') + name;
    QFile::remove(out);
    if (!AudioCheck::makeTone(wav, seconds, 1000, 0.5))
        return {};
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                  QStringLiteral("-i"), wav}
                                          + args + QStringList{out});
    if (!p.waitForFinished(kLoadedWaitMs) || p.exitCode() != 0)
        return {};
    return readAll(out);
}

// Records a source of the sound server ("sys.monitor", "mic") into a WAV
// file until stop(); the samples come back at 16 kHz mono.
class SourceRecorder {
public:
    SourceRecorder(const QString &source, const QString &file) : m_file(file)
    {
        m_before = streams();
        m_p.start(QStringLiteral("parecord"),
                  {QStringLiteral("--device=") + source, QStringLiteral("--file-format=wav"),
                   QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"), file});
        m_p.waitForStarted(kLoadedWaitMs);
        // Until the stream is connected (a loaded machine takes a while).
        QTest::qWaitFor([&] { return connected(source); }, kLoadedWaitMs);
        QTest::qWait(200);
    }
    ~SourceRecorder() { stop(); }
    std::vector<float> stop()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.terminate();
            m_p.waitForFinished(kLoadedWaitMs);
        }
        return AudioCheck::decode(m_file);
    }

private:
    static int streams()
    {
        QProcess p;
        p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
        p.waitForFinished(kLoadedWaitMs);
        return int(p.readAllStandardOutput().count('\n'));
    }
    bool connected(const QString &) const { return streams() > m_before; }
    QString m_file;
    QProcess m_p;
    int m_before = 0;
};

// Seconds in which the samples (16 kHz) are clearly not silent, in 50 ms windows.
inline double audibleSeconds(const std::vector<float> &s, double threshold = 0.01)
{
    const size_t w = 800;
    int loud = 0;
    for (size_t i = 0; i + w <= s.size(); i += w)
        loud += AudioCheck::rms(s, i, i + w) > threshold ? 1 : 0;
    return loud * 0.05;
}

inline QByteArray pactl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(kLoadedWaitMs);
    return p.readAllStandardOutput().trimmed();
}

} // namespace SpeechFixtures
