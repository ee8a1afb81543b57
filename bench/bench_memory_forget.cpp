// "잊기" over a memories file of about 100 MB: the longest pause of the main
// thread's 10 ms timer from the press until the rewritten file is on disk,
// with the memory popover open (its list follows the change) and with the
// store alone. Target: every pause under 100 ms (six frames).

#include "BenchMachine.h"
#include "BenchWidgets.h"
#include "app/AppState.h"
#include "services/BarToolsStore.h"
#include "ui/rail/EdgeBarPopoverView.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>
#include <cstdio>

namespace {

// Runs the event loop until `done` holds or `ms` have passed.
template <typename Pred> bool runUntil(Pred done, int ms)
{
    // The condition is tested before the clock and once more on return, so one met by the last
    // batch of events still counts when the time is up. processEvents returns as soon as nothing
    // is pending, so this loop spins instead of sleeping and a due timer is served promptly.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

const QStringList kWords = {QStringLiteral("출시"), QStringLiteral("일정"),   QStringLiteral("고객"),
                            QStringLiteral("배포"), QStringLiteral("예산"),   QStringLiteral("디자인"),
                            QStringLiteral("검토"), QStringLiteral("release"), QStringLiteral("Budget"),
                            QStringLiteral("마케팅"), QStringLiteral("계약"), QStringLiteral("온보딩")};

struct Round {
    double pressMs = 0;   // the forgetMemory call itself
    double longestMs = 0; // the longest pause between timer ticks
    double writtenMs = 0; // press to the write's outcome
};

// Forgets the memory at `row` and waits for the file's outcome while a 10 ms
// timer ticks.
Round forgetOnce(BarToolsStore *store, int row)
{
    // Stays empty until the store reports, which keeps "no outcome yet" apart from "the write
    // failed".
    std::optional<std::pair<QString, bool>> saved;
    // Context object of the connection: its destruction on return cuts the connection, so a later
    // round on the same store can't call a lambda whose captured locals are gone.
    QObject receiver;
    QObject::connect(store, &BarToolsStore::memoriesSaveFinished, &receiver,
                     [&](const QString &file, bool ok) { saved = std::make_pair(file, ok); });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer frame;
    // The gap includes the timer's own interval, so even an idle loop gives about 10 ms, not 0.
    QObject::connect(&frame, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    frame.start(10);
    // Lets the timer tick before the press, so that `last` is recent and the pause isn't measured
    // from the timer's start.
    runUntil([] { return false; }, 50);
    Round r;
    const qint64 pressed = clock.nsecsElapsed();
    store->forgetMemory(store->memories().at(row).id);
    r.pressMs = (clock.nsecsElapsed() - pressed) / 1e6;
    // Counts the time blocked inside the call without waiting for a tick. With the last tick at 48
    // ms, the press at 50 ms and a 30 ms call, the pause is already 32 ms.
    longest = std::max(longest, clock.nsecsElapsed() - last);
    if (!runUntil([&] { return saved.has_value(); }, 120000))
        std::printf("  the write did not end\n");
    r.writtenMs = (clock.nsecsElapsed() - pressed) / 1e6;
    // Keeps ticking after the outcome, so a pause that was still open when the signal came is
    // closed by a tick and counted.
    runUntil([] { return false; }, 30);
    r.longestMs = longest / 1e6;
    if (saved && !saved->second)
        std::printf("  the write failed: %s\n", qPrintable(saved->first));
    return r;
}

} // namespace

using namespace BenchWidgets;

int main(int argc, char **argv)
{
    benchPrintMachine();
    App bench(argc, argv);

    quint32 rnd = 777;
    QList<MemoryEntry> memories;
    QByteArray bytes;
    // The size is checked only after a full batch of 50,000 is added and the whole list encoded
    // again, so the file ends somewhat above 100 MB.
    for (int batch = 0; bytes.size() < 100'000'000; ++batch) {
        for (int i = 0; i < 50000; ++i) {
            QStringList words;
            // Gives 8 to 31 words; the first memory gets 17, as 777 % 24 is 9.
            const int count = 8 + int(rnd % 24);
            for (int w = 0; w < count; ++w)
                words << nextWord(rnd, kWords);
            MemoryEntry e;
            // Four memories in a row share a source: the first four get number 0, and the second
            // batch starts at 12500.
            e.source = QStringLiteral("회의 %1").arg((batch * 50000 + i) / 4);
            e.text = words.join(QLatin1Char(' '));
            // Each memory is one second older than the one before it, so the list runs from newest
            // to oldest.
            e.createdAt = Date::fromUnixSeconds(1765000000.0 - (batch * 50000 + i));
            memories.append(e);
        }
        bytes = *BarToolsStore::encodeMemories(memories);
    }
    // Must come before AppState is constructed, since the count check below expects the memories
    // to be there right after construction.
    bench.writeStore(QStringLiteral("memories.json"), bytes);
    QElapsedTimer t;
    t.start();
    AppState app;
    BarToolsStore *store = app.barTools();
    std::printf("memories file: %.1f MB, %lld memories, loaded in %.0f ms\n", bytes.size() / 1e6,
                qint64(store->memories().size()), t.nsecsElapsed() / 1e6);
    if (store->memories().size() != memories.size()) {
        std::printf("the memories did not load\n");
        return 1;
    }

    auto report = [](const char *what, const QList<Round> &rounds) {
        double worst = 0;
        for (const Round &r : rounds) {
            std::printf("  %s: press %.1f ms, written after %.0f ms, longest pause %.1f ms\n", what, r.pressMs,
                        r.writtenMs, r.longestMs);
            worst = std::max(worst, r.longestMs);
        }
        std::printf("%s: longest main-thread pause while 100 MB of memories are rewritten %.1f ms; target 100 ms: %s\n",
                    what, worst, worst < 100.0 ? "met" : "NOT met");
    };

    QList<Round> alone;
    // Rows 1, 1001 and 2001, each looked up in the list as the earlier rounds left it.
    for (int round = 0; round < 3; ++round)
        alone.append(forgetOnce(store, 1000 * round + 1));
    report("store alone", alone);

    QWidget host;
    host.setFixedSize(356, 500);
    auto *l = new QVBoxLayout(&host);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new EdgeBarPopoverView(EdgeBarTool::memory, &app, [] {}, &host));
    host.show();
    // The popover's first layout and paint are done here, so they don't count as a pause of the
    // first round.
    settle(&host);
    QList<Round> shown;
    for (int round = 0; round < 3; ++round)
        shown.append(forgetOnce(store, 0));
    report("memory popover open", shown);
    return 0;
}
