// Loads and saves a heavy user's meetings file (1,000 meetings x 500
// segments, about 100 MB) through the record codec, and times a bare Qt JSON
// parse and compact write of the same bytes in the same run for reference.
// Target: load and save each at most 0.5x of Qt's bare parse and write.
//
// The same figures follow with the whole bench pinned to one CPU (it runs
// itself again under `taskset -c 0`), against the targets load <= 0.6x and
// save <= 0.4x of Qt's bare parse and compact write there.
//   bench_store [meetings=1000] [segments=500] [runs=3]

#include "BenchMachine.h"

#include "core/RecordJson.h"
#include "core/SecurityGuard.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

static QList<MeetingRecord> makeMeetings(int meetings, int segments)
{
    QList<MeetingRecord> out;
    out.reserve(meetings);
    for (int i = 0; i < meetings; ++i) {
        MeetingRecord m;
        m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        m.title = QStringLiteral("회의 %1월 %2일 10:00").arg(i % 12 + 1).arg(i % 28 + 1);
        m.createdAt = Date{ 700000000.0 + i * 3600.25 };
        m.duration = 1800.5 + i;
        m.audioFileName = m.id + QStringLiteral(".m4a");
        m.status = MeetingStatus::done;
        m.progress = 1;
        m.language = QStringLiteral("ko");
        m.engineLabel = QStringLiteral("Whisper Large v3 Turbo");
        m.speakers = { QStringLiteral("화자 1"), QStringLiteral("화자 2") };
        m.summary = QStringLiteral("이번 회의에서는 다음 분기 로드맵과 예산을 논의했습니다.");
        m.decisions = { QStringLiteral("출시일을 3주 미룬다") };
        m.actionItems = { QStringLiteral("예산안 정리해서 공유") };
        m.source = QStringLiteral("mac");
        m.segments.edit().reserve(segments);
        for (int s = 0; s < segments; ++s) {
            const double start = s * 3.6;
            m.segments.edit().append(TranscriptSegment{ QUuid::createUuid(), start, start + 3.4,
                s % 2 ? QStringLiteral("화자 2") : QStringLiteral("화자 1"),
                QStringLiteral("네 그 부분은 다음 주까지 정리해서 공유드리겠습니다 (%1)").arg(s) });
        }
        out.append(std::move(m));
    }
    return out;
}

template <typename F> static double bestOf(int runs, F f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool pinnedChild = qEnvironmentVariableIsSet("BENCH_STORE_PINNED");
    benchPrintMachine();
    const int meetings = argc > 1 ? atoi(argv[1]) : 1000;
    const int segments = argc > 2 ? atoi(argv[2]) : 500;
    const int runs = argc > 3 ? atoi(argv[3]) : 3;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("meetings.json"));

    const QByteArray bytes = *RecordJson::encodeList(makeMeetings(meetings, segments));
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    std::printf("meetings.json: %d meetings x %d segments, %.1f MB\n", meetings, segments, bytes.size() / 1048576.0);

    QList<MeetingRecord> loaded;
    const double load = bestOf(runs, [&] { loaded = *RecordJson::readMeetingsFile(path); });
    const double save = bestOf(runs, [&] { RecordJson::writeListFile(loaded, path); });

    QJsonDocument doc;
    const double qtParse = bestOf(runs, [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        doc = QJsonDocument::fromJson(f.readAll());
    });
    const double qtWrite = bestOf(runs, [&] {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(doc.toJson(QJsonDocument::Compact));
    });

    const double loadTarget = pinnedChild ? 0.6 : 0.5;
    const double saveTarget = pinnedChild ? 0.4 : 0.5;
    std::printf("load  (read + decode into records): %.3f s   Qt bare parse: %.3f s   ratio %.2f (target <= %.2f)\n",
        load, qtParse, load / qtParse, loadTarget);
    std::printf("save  (encode + private atomic write): %.3f s   Qt bare write: %.3f s   ratio %.2f (target <= %.2f)\n",
        save, qtWrite, save / qtWrite, saveTarget);
    const bool ok = load / qtParse <= loadTarget && save / qtWrite <= saveTarget;
    std::printf("%s\n", ok ? "within target" : "OUTSIDE target");
    std::fflush(stdout);

    if (!pinnedChild && benchAllowedCpuCount() > 1) {
        // The same run again with the whole process on one CPU.
        std::printf("\n--- pinned to one CPU (taskset -c 0) ---\n");
        if (!benchRunPinned(argc, argv, "0", "BENCH_STORE_PINNED"))
            return 1;
    }
    return 0;
}
