#pragma once

// Feeds the test sound server's microphone: plays a tone into the "micfeed"
// sink, which feeds the default microphone "mic" (see scripts/test.sh).

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include "LoadedWait.h"

#include <cmath>

inline bool feedMicrophone(QProcess &pacat, double seconds, double frequency = 440,
                           const QString &program = QStringLiteral("pacat"))
{
    pacat.start(program, {QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                          QStringLiteral("--channels=1"), QStringLiteral("--device=micfeed")});
    if (!pacat.waitForStarted())
        return false;
    QByteArray pcm(int(seconds * 48000) * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < int(seconds * 48000); ++i)
        samples[i] = qint16(8000 * std::sin(2 * M_PI * frequency * i / 48000.0));
    pacat.write(pcm);
    pacat.closeWriteChannel();
    return true;
}

// The same played by paplay, which writes two seconds ahead of what the
// microphone hears.
inline bool playIntoMicrophone(QProcess &paplay, double seconds, double frequency = 440)
{
    return feedMicrophone(paplay, seconds, frequency, QStringLiteral("paplay"));
}

// Keeps the test microphone awake, as one already in use is. Left idle, the
// "micfeed" sink renders up to 2 s ahead, and a new recording of "mic" gets
// its first sound only once the sink has played that out (a source waking
// up late); while a second recorder with a short latency runs, the first
// sound comes at once.
class AwakeMicrophone {
public:
    AwakeMicrophone()
    {
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, &m_parec,
                         [this] { m_bytes += m_parec.readAllStandardOutput().size(); });
    }
    ~AwakeMicrophone()
    {
        m_parec.kill();
        m_parec.waitForFinished(kLoadedWaitMs);
    }

    // Waits until sound flows (within the load-proof deadline); false if it never does.
    bool start()
    {
        m_parec.start(QStringLiteral("parec"),
                      {QStringLiteral("--device=mic"), QStringLiteral("--latency-msec=20"), QStringLiteral("--raw"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                       QStringLiteral("--channels=1")});
        if (!m_parec.waitForStarted(kLoadedWaitMs))
            return false;
        return QTest::qWaitFor([this] { return m_bytes > 0 || m_parec.state() == QProcess::NotRunning; }, kLoadedWaitMs)
            && m_bytes > 0;
    }

private:
    QProcess m_parec;
    qint64 m_bytes = 0;
};
