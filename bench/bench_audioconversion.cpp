// Converts one hour of 48 kHz stereo speech to the 16 kHz WAV and to the
// compact AAC copy, then runs the ffmpeg command doing the same, and prints
// the time ratio (ours / ffmpeg; below 1 is faster). Then makes the compact
// copy of a one-hour recording written by the app's own writer (AAC-LC,
// 16 kHz mono: its packets are copied) against ffmpeg re-encoding the same
// file; target 0.05.
//
//   bench_audioconversion [seconds]   (default 3600)

#include "BenchMachine.h"

#include "platform/AacM4aWriter.h"
#include "platform/AudioConversion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

// Each measurement runs the in-process conversion and then an ffmpeg child on the same input, one
// after the other, both through timed(), which turns a failure into -1. The steps feed one
// another: the synthesized sentence is looped into the source file, the source goes through both
// conversions, and the WAV from the first conversion supplies the samples for the recording
// measured last. The ffmpeg times include starting the process. Working files live in one
// temporary folder, while the upload copies are removed one by one through the path the conversion
// returns.
static bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    // Only the child's error output reaches the terminal; its standard output stays in the
    // QProcess and does not mix with the report.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    // Waits without a time limit, as an hour of audio can outlast the default 30 seconds. A
    // program that cannot be started also makes the wait return false, so it is reported like a
    // nonzero exit.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

// Wall time in whole milliseconds, or -1 when fn fails. A run shorter than 1 ms gives 0, so
// callers test for < 0 and raise a divisor to at least 1.
static qint64 timed(const std::function<bool()> &fn)
{
    QElapsedTimer t;
    t.start();
    if (!fn())
        return -1;
    return t.elapsed();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchPrintMachine();
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    const QString source = dir.filePath(QStringLiteral("source.m4a"));
    // Holds just the option's name; each command puts its value, "error", right after it.
    const QString quiet = QStringLiteral("-loglevel");

    std::printf("preparing %d s of 48 kHz stereo speech...\n", seconds);
    // Pushes the line out before the long child runs, since stdout may be buffered when
    // redirected.
    std::fflush(stdout);
    if (!run(QStringLiteral("espeak-ng"),
             {QStringLiteral("-v"), QStringLiteral("en"), QStringLiteral("-w"), speech,
              QStringLiteral("The meeting starts at ten. We review the budget, the schedule and the open questions, "
                             "then agree on the next steps and who takes each action item.")}))
        return 1;
    // The input repeats endlessly with -stream_loop -1, so -t is what ends the file at the
    // requested length.
    if (!run(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), quiet, QStringLiteral("error"), QStringLiteral("-y"),
                                        QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), speech,
                                        QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-ar"),
                                        QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("2"),
                                        QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                        QStringLiteral("128k"), source}))
        return 1;

    const QString ourWav = dir.filePath(QStringLiteral("ours.wav"));
    const QString ffWav = dir.filePath(QStringLiteral("ffmpeg.wav"));
    const QString ffAac = dir.filePath(QStringLiteral("ffmpeg.m4a"));
    QString uploadPath;

    const qint64 oursWav = timed([&] {
        TranscriptionError e;
        auto r = AudioConversion::makeWav16k(source, ourWav, CancelToken(), &e);
        if (!r)
            std::fprintf(stderr, "WAV: %s\n", qPrintable(e.message));
        return bool(r);
    });
    // Asks for the same result as above: one channel, 16 kHz, 16-bit PCM.
    const qint64 theirsWav = timed([&] {
        return run(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), quiet, QStringLiteral("error"), QStringLiteral("-y"),
                                              QStringLiteral("-i"), source, QStringLiteral("-vn"), QStringLiteral("-ac"),
                                              QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                              QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), ffWav});
    });
    // The path is kept for later so that deleting the copy is not part of the measured time.
    const qint64 oursAac = timed([&] {
        TranscriptionError e;
        auto r = AudioConversion::makeUploadCopy(source, true, CancelToken(), &e);
        if (!r)
            std::fprintf(stderr, "AAC: %s\n", qPrintable(e.message));
        else
            uploadPath = r->path;
        return bool(r);
    });
    const qint64 theirsAac = timed([&] {
        return run(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), quiet, QStringLiteral("error"), QStringLiteral("-y"),
                                              QStringLiteral("-i"), source, QStringLiteral("-vn"), QStringLiteral("-ac"),
                                              QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                              QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                              QStringLiteral("32k"), ffAac});
    });
    // Comes before the failure check, so the copy is removed even when another conversion failed.
    if (!uploadPath.isEmpty())
        QFile::remove(uploadPath);
    if (oursWav < 0 || theirsWav < 0 || oursAac < 0 || theirsAac < 0)
        return 1;

    // For example, 1200 ms against 1500 ms prints 0.80.
    std::printf("16 kHz WAV:  ours %lld ms, ffmpeg %lld ms, ratio %.2f\n", oursWav, theirsWav,
                double(oursWav) / double(std::max<qint64>(theirsWav, 1)));
    std::printf("AAC copy:    ours %lld ms, ffmpeg %lld ms, ratio %.2f\n", oursAac, theirsAac,
                double(oursAac) / double(std::max<qint64>(theirsAac, 1)));
    std::printf("target: ratio <= 1.00 (no slower than ffmpeg)\n");

    // A recording as the app writes it, from the 16 kHz speech above.
    const QString recording = dir.filePath(QStringLiteral("recording.m4a"));
    {
        QFile wav(ourWav);
        // Sample data is taken to start at byte 44; header bytes beyond that would be encoded as
        // sound.
        if (!wav.open(QIODevice::ReadOnly) || !wav.seek(44))
            return 1;
        AacM4aWriter writer;
        if (!writer.open(recording, true))
            return 1;
        std::vector<float> block;
        for (;;) {
            // Two bytes per mono sample, so one read holds at most kBlockFrames samples. An empty
            // read ends the loop.
            const QByteArray pcm = wav.read(2 * AudioConversion::kBlockFrames);
            if (pcm.size() < 2)
                break;
            // The division drops an odd last byte: 4095 bytes give 2047 samples.
            block.resize(size_t(pcm.size() / 2));
            const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
            // Scales to -1.0 up to just below 1.0: -32768 becomes -1.0 and 16384 becomes 0.5.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = float(samples[i]) / 32768.0f;
            if (!writer.write(block.data(), qsizetype(block.size())))
                return 1;
        }
        if (!writer.finish())
            return 1;
    }
    const qint64 oursCopy = timed([&] {
        TranscriptionError e;
        auto r = AudioConversion::makeUploadCopy(recording, true, CancelToken(), &e);
        if (!r)
            std::fprintf(stderr, "copy: %s\n", qPrintable(e.message));
        else
            QFile::remove(r->path);
        return bool(r);
    });
    // Writes over the earlier ffmpeg copy, which -y permits.
    const qint64 theirsCopy = timed([&] {
        return run(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), quiet, QStringLiteral("error"), QStringLiteral("-y"),
                                              QStringLiteral("-i"), recording, QStringLiteral("-ac"), QStringLiteral("1"),
                                              QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-c:a"),
                                              QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k"), ffAac});
    });
    if (oursCopy < 0 || theirsCopy < 0)
        return 1;
    const double copyRatio = double(oursCopy) / double(std::max<qint64>(theirsCopy, 1));
    std::printf("app recording copy: ours %lld ms, ffmpeg re-encode %lld ms, ratio %.3f (target <= 0.05) %s\n",
                oursCopy, theirsCopy, copyRatio, copyRatio <= 0.05 ? "within target" : "OUTSIDE target");
    // A missed target changes just the printed text; the exit code is nonzero when a step fails.
    return 0;
}
