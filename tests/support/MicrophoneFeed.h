#pragma once

// Sound for the recording tests: a tone played into the sound server's
// "micfeed" sink, which feeds the default microphone "mic" (scripts/test.sh).

#include <QByteArray>
#include <QProcess>

#include <cmath>

// Starts `pacat` playing `seconds` of a 440 Hz tone; false when pacat
// (pulseaudio-utils) cannot start. The caller ends the process.
inline bool feedMicrophone(QProcess &pacat, double seconds)
{
    pacat.start(QStringLiteral("pacat"), {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                          QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"),
                                          QStringLiteral("--device=micfeed")});
    if (!pacat.waitForStarted())
        return false;
    QByteArray pcm(int(seconds * 48000) * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < int(seconds * 48000); ++i)
        samples[i] = qint16(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
    pacat.write(pcm);
    pacat.closeWriteChannel();
    return true;
}
