#pragma once

// Helpers of the recording tests: real sound through the sound server and
// real decoding with the ffmpeg tools.

#include "support/LoadedWait.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace AudioCheck {

struct Probe {
    bool ok = false;
    QString codec;
    int sampleRate = 0;
    int channels = 0;
};

inline QByteArray run(const QString &program, const QStringList &args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

inline Probe probe(const QString &file)
{
    Probe r;
    const QByteArray out = run(QStringLiteral("ffprobe"),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                QStringLiteral("stream=codec_name,sample_rate,channels"), QStringLiteral("-of"),
                                QStringLiteral("default=noprint_wrappers=1"), file});
    for (const QByteArray &line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray k = line.left(eq), v = line.mid(eq + 1).trimmed();
        if (k == "codec_name")
            r.codec = QString::fromUtf8(v);
        else if (k == "sample_rate")
            r.sampleRate = v.toInt();
        else if (k == "channels")
            r.channels = v.toInt();
    }
    r.ok = !r.codec.isEmpty();
    return r;
}

// Decodes the whole file to 16 kHz mono floats; empty when it does not decode.
inline std::vector<float> decode(const QString &file)
{
    const QByteArray raw = run(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-i"), file,
                                QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-ac"),
                                QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                QStringLiteral("-")});
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

// What ffmpeg reports while decoding the whole file: empty when it decodes
// to its end without an error.
inline QString decodeErrors(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                       QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("ffmpeg did not finish");
    const QString errors = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitCode() != 0 && errors.isEmpty())
        return QStringLiteral("ffmpeg exited with %1").arg(p.exitCode());
    return errors;
}

inline double rms(const std::vector<float> &s, size_t from = 0, size_t to = size_t(-1))
{
    to = std::min(to, s.size());
    if (from >= to)
        return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// Amplitude of one frequency (a multiple of 20 Hz) in the samples: the
// Goertzel measure over windows of 50 ms, averaged, comparable to the
// amplitude of a sine of that frequency.
inline double toneAmplitude(const std::vector<float> &s, double hz, double rate = 16000)
{
    const size_t window = size_t(rate / 20);
    if (s.size() < window)
        return 0;
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double total = 0;
    size_t windows = 0;
    for (size_t start = 0; start + window <= s.size(); start += window, ++windows) {
        double s1 = 0, s2 = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double s0 = s[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        total += 2 * std::sqrt(std::max(power, 0.0)) / double(window);
    }
    return total / double(windows);
}

// Seconds of each of the tones `hz` in the samples: every 10 ms window
// counts for the tone loudest in it, if that one is louder than `floor`
// (the amplitude of a sine); windows with none of them count for none.
inline std::vector<double> toneSeconds(const std::vector<float> &s, const std::vector<double> &hz, double floor = 0.05,
                                       double rate = 16000)
{
    const size_t window = size_t(rate / 100);
    std::vector<double> seconds(hz.size(), 0);
    for (size_t start = 0; start + window <= s.size(); start += window) {
        int best = -1;
        double bestAmp = floor;
        for (size_t k = 0; k < hz.size(); ++k) {
            const double w = 2 * M_PI * hz[k] / rate, c = 2 * std::cos(w);
            double s1 = 0, s2 = 0;
            for (size_t i = start; i < start + window; ++i) {
                const double s0 = s[i] + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double amp = 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / double(window);
            if (amp > bestAmp) {
                bestAmp = amp;
                best = int(k);
            }
        }
        if (best >= 0)
            seconds[size_t(best)] += double(window) / rate;
    }
    return seconds;
}

// A sine tone written by sox.
inline bool makeTone(const QString &file, double seconds, int hz, double volume = 0.5)
{
    QProcess p;
    p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                    QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                    QStringLiteral("16"), file, QStringLiteral("synth"), QString::number(seconds),
                                    QStringLiteral("sine"), QString::number(hz), QStringLiteral("vol"),
                                    QString::number(volume)});
    return p.waitForFinished(kLoadedWaitMs) && p.exitCode() == 0;
}

// Plays a file into a sink of the sound server ("sys" is the system output,
// "micfeed" feeds the microphone); the caller waits for the process.
inline QProcess *play(const QString &file, const QString &sink, QObject *parent)
{
    auto *p = new QProcess(parent);
    p->start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sink, file});
    return p;
}

} // namespace AudioCheck
