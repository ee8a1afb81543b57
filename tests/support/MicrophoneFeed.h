#pragma once

// Feeds the test sound server's microphone: plays a tone into the "micfeed"
// sink, which feeds the default microphone "mic" (see scripts/test.sh).

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <cmath>

inline bool feedMicrophone(QProcess &pacat, double seconds, double frequency = 440)
{
    pacat.start(QStringLiteral("pacat"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                          QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                                          QStringLiteral("--device=micfeed")});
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
