// The clipboard popover over a history of 60 entries of 200 KB each (copied
// logs): the time from creating the popover to its first paint, and from one
// search keystroke to the repainted list. Each is printed beside plain passes
// over the same texts in this run: a case-insensitive scan of every entry,
// and a scan of texts folded once when taken. Targets: first paint under
// 50 ms, a keystroke under one frame (16 ms).

#include "BenchWidgets.h"
#include "app/AppState.h"
#include "services/BarToolsStore.h"
#include "ui/rail/ClipboardPopoverContent.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>

namespace {

// One copied log of about 200 KB; `n` makes each one different.
QString logText(int n)
{
    QString out;
    out.reserve(210 * 1024);
    for (int i = 0; out.size() < 200 * 1024; ++i)
        out += QStringLiteral("2026-12-16 15:%1:%2 INFO worker-%3 request %4 served in %5 ms 처리 완료\n")
                   .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(n)
                   .arg(i * 7 + n)
                   .arg((i * 13 + n) % 500);
    return out;
}

} // namespace

using namespace BenchWidgets;

int main(int argc, char **argv)
{
    App bench(argc, argv, App::Home::everything);

    AppState app;
    BarToolsStore *store = app.barTools();
    store->setClipboardMonitoringEnabled(true);
    QList<ClipboardItem> items;
    for (int n = 0; n < 60; ++n) {
        ClipboardItem item;
        item.text = logText(n);
        item.searchKey = BarToolsStore::clipboardSearchKey(item.text); // as the monitor does when it takes one
        item.isFavorite = n % 10 == 0;
        items.append(item);
    }
    store->setClipboardItems(items);

    // First paint: a fresh popover content, as each opening makes one.
    QList<double> paintMs;
    QElapsedTimer t;
    for (int round = 0; round < 5; ++round) {
        t.start();
        auto *view = new ClipboardPopoverContent(&app);
        view->setFixedWidth(328);
        view->resize(328, 460);
        view->show();
        QApplication::processEvents();
        view->repaint();
        paintMs.append(t.nsecsElapsed() / 1e6);
        delete view;
    }

    ClipboardPopoverContent view(&app);
    view.setFixedWidth(328);
    view.resize(328, 460);
    view.show();
    QApplication::processEvents();
    auto *search = view.findChild<QLineEdit *>();
    search->setFocus();

    // Keystrokes: a query that matches late in each text, typed and erased.
    const QString query = QStringLiteral("WORKER-59 REQUEST 9");
    QList<double> keyMs;
    QList<double> scanMs;
    QList<double> foldedMs;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < query.size(); ++i) {
            t.start();
            typeChar(search, query.mid(i, 1));
            QApplication::processEvents();
            view.repaint();
            keyMs.append(t.nsecsElapsed() / 1e6);

            const QString q = query.left(i + 1);
            t.start();
            int hits = 0;
            for (const ClipboardItem &item : store->clipboardItems())
                hits += item.text.contains(q, Qt::CaseInsensitive);
            scanMs.append(t.nsecsElapsed() / 1e6);

            const QString fq = q.toCaseFolded();
            t.start();
            int foldedHits = 0;
            for (const ClipboardItem &item : store->clipboardItems())
                foldedHits += item.searchKey.contains(fq);
            foldedMs.append(t.nsecsElapsed() / 1e6);
            if (hits != foldedHits)
                std::printf("  (the two scans disagree on \"%s\": %d vs %d)\n", qPrintable(q), hits, foldedHits);
        }
        search->clear();
        QApplication::processEvents();
    }

    const double paint = median(paintMs);
    const double key = median(keyMs);
    std::printf("clipboard popover, 60 entries x 200 KB:\n");
    std::printf("  first paint: median %.2f ms, worst %.2f ms; target 50 ms: %s\n", paint,
                *std::max_element(paintMs.begin(), paintMs.end()), paint < 50 ? "met" : "NOT met");
    std::printf("  search keystroke: median %.2f ms, worst %.2f ms; target 16 ms: %s\n", key,
                *std::max_element(keyMs.begin(), keyMs.end()), key < 16 ? "met" : "NOT met");
    std::printf("  plain passes: case-insensitive scan %.2f ms (ratio %.2f), scan of folded texts %.2f ms (ratio %.2f)\n",
                median(scanMs), median(scanMs) > 0 ? key / median(scanMs) : 0.0, median(foldedMs),
                median(foldedMs) > 0 ? key / median(foldedMs) : 0.0);
    return 0;
}
