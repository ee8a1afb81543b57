// Runs whisper-cli on one WAV file with one generated model, directly and
// through the local backend (conversion to the work WAV, the watched child
// process, reading its JSON), and prints the ratio of the wall times
// (backend / direct). Target: below 1.05.
//
//   bench_whisper_backend [seconds] [runs]   (default 60 s of speech, 3 runs each)
//
// The tool is $WHISPER_CLI, else <build>/whisper-cli; it is linked beside this
// binary, where the backend looks first.

#include "WhisperTestModel.h"

#include "core/AppPaths.h"
#include "services/WhisperLocalBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>

// Blocks with no time limit until the child ends. Only a normal exit with code 0 counts as true,
// so a program that can't be started, a crash and an error code all give false.
static bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    // Nothing here reads the child's output, so it is discarded instead of piling up in this
    // process during a timed run.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Sorts its own copy, so the caller's run order stays as it was, and needs at least one value.
// With an even count it gives the upper of the two middle values: {10, 20, 30, 40} gives v[2] =
// 30.
static qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // The lower bound of 1 keeps median() from indexing an empty vector; "0" and text that is no
    // number both end up as one run.
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 3);

    const QString tool = WhisperTestModel::toolPath();
    if (tool.isEmpty()) {
        std::fprintf(stderr, "whisper-cli not found: set WHISPER_CLI or run scripts/build-whisper.sh\n");
        return 1;
    }
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/whisper-cli");
    // A link left by an earlier run resolves to the tool's own path and is kept. Anything else
    // under that name is removed first, because QFile::link does not replace an existing file.
    if (QFileInfo(beside).canonicalFilePath() != QFileInfo(tool).canonicalFilePath()) {
        QFile::remove(beside);
        if (!QFile::link(tool, beside)) {
            std::fprintf(stderr, "cannot place the tool beside %s\n", qPrintable(beside));
            return 1;
        }
    }

    QTemporaryDir dir;
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    const QString wav = dir.filePath(QStringLiteral("input.wav"));
    const QString model = dir.filePath(QStringLiteral("model.bin"));
    std::printf("preparing %d s of 16 kHz speech and a generated model...\n", seconds);
    std::fflush(stdout);
    // One short sentence is spoken once, then ffmpeg loops it endlessly and cuts it at the
    // requested length. The chain stops at the first step that fails.
    if (!run(QStringLiteral("espeak-ng"),
             {QStringLiteral("-v"), QStringLiteral("ko"), QStringLiteral("-w"), speech,
              QStringLiteral("회의를 시작하겠습니다. 예산과 일정을 검토하고 다음 할 일을 정합니다.")})
        || !run(QStringLiteral("ffmpeg"),
                {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                 QStringLiteral("-stream_loop"), QStringLiteral("-1"), QStringLiteral("-i"), speech,
                 QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-ar"), QStringLiteral("16000"),
                 QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), wav})
        || !WhisperTestModel::writeRandom(model)) {
        std::fprintf(stderr, "preparation failed\n");
        return 1;
    }

    const int threads = QThread::idealThreadCount();
    // The arguments come from the backend's own builder, so both sides pass the tool the same kind
    // of command line. A failed run gives -1.
    const auto direct = [&]() -> qint64 {
        const QString base = dir.filePath(QStringLiteral("direct-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        QElapsedTimer t;
        t.start();
        if (!run(tool, WhisperLocalBackend::arguments(model, wav, base, QStringLiteral("ko"), threads)))
            return -1;
        // The time is taken before the JSON is deleted, so the cleanup is not measured.
        const qint64 ms = t.elapsed();
        QFile::remove(base + QStringLiteral(".json"));
        return ms;
    };
    // Turns the backend's callback into a blocking call with a local event loop. The lambdas may
    // capture locals by reference because this frame stays alive until the loop ends. quit() only
    // affects a running loop, so the result has to arrive after exec() has started.
    const auto backend = [&]() -> qint64 {
        bool ok = false;
        QEventLoop loop;
        QElapsedTimer t;
        t.start();
        WhisperLocalBackend::run(
            wav, model, QStringLiteral("ko"), QStringLiteral("bench"), CancelToken(), [](double) {},
            [&](TranscriptionEngine::Result r) {
                ok = r.has_value();
                if (!ok)
                    std::fprintf(stderr, "backend: %s\n", qPrintable(r.error().message));
                loop.quit();
            });
        loop.exec();
        return ok ? t.elapsed() : -1;
    };

    std::vector<qint64> d, b;
    // The two kinds of run alternate, so a slow change in machine load touches both medians. A
    // single failure ends the bench, which keeps -1 out of the figures.
    for (int i = 0; i < runs; ++i) {
        const qint64 x = direct();
        const qint64 y = backend();
        if (x < 0 || y < 0)
            return 1;
        d.push_back(x);
        b.push_back(y);
        std::printf("run %d: whisper-cli %lld ms, backend %lld ms\n", i + 1, (long long)x, (long long)y);
        std::fflush(stdout);
    }
    // The floor of 1 ms avoids a division by zero. Medians of 2000 ms direct and 2060 ms backend
    // give 1.030, within the target.
    const double ratio = double(median(b)) / double(std::max<qint64>(1, median(d)));
    std::printf("median: whisper-cli %lld ms, backend %lld ms (%d threads)\n", (long long)median(d),
                (long long)median(b), threads);
    // The target is only printed; a higher ratio still exits with 0.
    std::printf("ratio backend / whisper-cli: %.3f (target below 1.05)\n", ratio);
    return 0;
}
