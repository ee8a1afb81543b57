// CPU cost of writing one hour of recording (16 kHz mono, mixed microphone
// and system audio, fragmented AAC) compared with the ffmpeg command encoding
// the same samples to the same format, in the same run.
//
// Usage: bench_recording_writer [minutes]   (default 60)

#include "services/AudioFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace {

// User plus system time in seconds. RUSAGE_SELF covers all threads of this process;
// RUSAGE_CHILDREN covers only children that have ended and been waited for.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Zero, negative or non-numeric arguments become one minute, as atoi gives 0 for text without
    // a leading number.
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    // Widened before multiplying, as an int product would overflow beyond 2,236 minutes. The
    // default hour is 57,600,000 frames, about 230 MB for each float buffer.
    const qint64 frames = qint64(minutes) * 60 * 16000;
    constexpr int kBlock = 2048;

    QTemporaryDir dir;
    // Speech-like input: a few tones with a slow envelope and some noise.
    const size_t count = static_cast<size_t>(frames);
    std::vector<float> mic(count), system(count);
    // The fixed seed repeats the same noise in each run, so runs encode equal input.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / 16000;
        const float env = float(0.5 + 0.5 * std::sin(2 * M_PI * 0.7 * t));
        mic[size_t(i)] = env * float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 660 * t)) + noise(rng);
        system[size_t(i)] = float(0.2 * std::sin(2 * M_PI * 1200 * t)) + noise(rng);
    }
    // Mixed ahead of the first CPU reading, so this loop is charged to neither side. The clamp
    // keeps samples within -1 to 1 when noise adds to the tones.
    std::vector<float> mixed(count);
    for (qint64 i = 0; i < frames; ++i)
        mixed[size_t(i)] = std::min(std::max(mic[size_t(i)] + system[size_t(i)], -1.0f), 1.0f);

    // The writer, fed as the capture streams feed it.
    QString error;
    const double before = cpuSeconds(RUSAGE_SELF);
    {
        auto writer = AudioFileWriter::create(dir.filePath(QStringLiteral("writer.m4a")), &error);
        if (!writer) {
            fprintf(stderr, "writer: %s\n", qPrintable(error));
            return 1;
        }
        // Both sources advance by the same block, so they stay aligned. The last block may be
        // shorter: one minute is 960,000 frames, 468 full blocks and one of 1,536.
        for (qint64 at = 0; at < frames; at += kBlock) {
            const qsizetype n = qsizetype(std::min<qint64>(kBlock, frames - at));
            writer->appendSystem(system.data() + at, n);
            PcmBlock b;
            b.sampleRate = 16000;
            b.channels = 1;
            // Points into `mic` without copying, so that vector must stay alive and unchanged
            // while the block is in use.
            b.data = mic.data() + at;
            b.frames = n;
            writer->appendMic(b);
        }
        // Finishing, and destroying the writer at the end of this scope, come before the second
        // CPU reading, so the closing work is part of the writer's cost.
        writer->finish();
    }
    const double writerCpu = cpuSeconds(RUSAGE_SELF) - before;

    // The ffmpeg command on the already mixed samples.
    const QString raw = dir.filePath(QStringLiteral("mixed.f32"));
    QFile f(raw);
    // A short write ends the run, as ffmpeg would otherwise encode less audio than the writer did.
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char *>(mixed.data()), qint64(mixed.size() * sizeof(float))) !=
            qint64(mixed.size() * sizeof(float)))
        return 1;
    f.close();
    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    // The raw file has no header, so the sample format, rate and channel count given before the
    // input must match how `mixed` was written.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("f32le"), QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-ac"),
                  QStringLiteral("1"), QStringLiteral("-i"), raw, QStringLiteral("-c:a"), QStringLiteral("aac"),
                  QStringLiteral("-b:a"), QStringLiteral("32k"), QStringLiteral("-movflags"),
                  QStringLiteral("+empty_moov+default_base_moof"), QStringLiteral("-frag_duration"),
                  QStringLiteral("1000000"), dir.filePath(QStringLiteral("ffmpeg.m4a"))});
    // Waits without a time limit, and also fails when ffmpeg can't be started. The wait has to
    // come before the next reading, because a running child adds nothing to RUSAGE_CHILDREN.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return 1;
    }
    const double ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;

    printf("audio: %d min at 16 kHz mono\n", minutes);
    printf("writer (mix + fragmented AAC): %.2f s CPU\n", writerCpu);
    printf("ffmpeg command (AAC, same format): %.2f s CPU\n", ffmpegCpu);
    printf("ratio writer/ffmpeg: %.2f (target: <= 1.00)\n", ffmpegCpu > 0 ? writerCpu / ffmpegCpu : 0.0);
    return 0;
}
