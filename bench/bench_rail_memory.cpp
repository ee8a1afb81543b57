// The rail's memory popover over 5,000 memories: the time from opening the
// popover to its first painted list, and from one search keystroke to the
// repainted list. Targets: under 100 ms to open, under one frame (16 ms)
// for a keystroke.

#include "BenchWidgets.h"
#include "app/AppState.h"
#include "services/BarToolsStore.h"
#include "ui/TalvikTheme.h"
#include "ui/rail/EdgeBarPopoverView.h"
#include "ui/rail/MemoryPopoverContent.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace {

const QStringList kWords = {QStringLiteral("출시"), QStringLiteral("일정"),   QStringLiteral("고객"),
                            QStringLiteral("배포"), QStringLiteral("예산"),   QStringLiteral("디자인"),
                            QStringLiteral("검토"), QStringLiteral("release"), QStringLiteral("Budget"),
                            QStringLiteral("마케팅"), QStringLiteral("계약"), QStringLiteral("온보딩")};

} // namespace

using namespace BenchWidgets;

int main(int argc, char **argv)
{
    App bench(argc, argv);

    // 5,000 memories; a few long enough to wrap over several lines.
    quint32 rnd = 4242;
    QList<MemoryEntry> memories;
    for (int i = 0; i < 5000; ++i) {
        QStringList words;
        const int count = 4 + int(rnd % 24);
        for (int w = 0; w < count; ++w) {
            words << nextWord(rnd, kWords);
        }
        MemoryEntry e;
        e.source = QStringLiteral("회의 %1").arg(i / 4);
        e.text = (i % 3 == 0 ? QStringLiteral("할 일: ") : QString()) + words.join(QLatin1Char(' '));
        e.createdAt = Date::fromUnixSeconds(1765000000.0 - i * 60.0);
        memories.append(e);
    }
    bench.writeStore(QStringLiteral("memories.json"), *BarToolsStore::encodeMemories(memories));
    AppState app;
    if (app.barTools()->memories().size() != 5000) {
        std::printf("the memories did not load\n");
        return 1;
    }

    // The application has painted its main window before a popover opens:
    // fonts and icons are loaded once here, with another tool's popover.
    QElapsedTimer t;
    {
        QWidget host;
        host.setFixedSize(490, 500);
        auto *l = new QVBoxLayout(&host);
        t.start();
        l->addWidget(new EdgeBarPopoverView(EdgeBarTool::settings, &app, [] {}, &host));
        host.show();
        settle(&host);
        std::printf("  warm-up (settings popover, fonts and icons loaded): %.1f ms\n", t.nsecsElapsed() / 1e6);
    }

    // Opening: a new frame with its content, shown and painted.
    QList<double> openMs;
    for (int round = 0; round < 5; ++round) {
        QWidget host;
        host.setFixedSize(356, 500);
        auto *l = new QVBoxLayout(&host);
        l->setContentsMargins(0, 0, 0, 0);
        host.show();
        settle(&host);
        t.start();
        auto *view = new EdgeBarPopoverView(EdgeBarTool::memory, &app, [] {}, &host);
        l->addWidget(view);
        settle(&host);
        openMs.append(t.nsecsElapsed() / 1e6);
        if (round == 0) {
            auto *content = qobject_cast<MemoryPopoverContent *>(view->content());
            std::printf("  first opening: %.1f ms, %d rows listed\n", openMs.last(), content->model()->rowCount());
        }
    }
    std::printf("memory popover first paint (5,000 memories): median %.1f ms, worst %.1f ms; target 100 ms: %s\n",
                median(openMs), *std::max_element(openMs.begin(), openMs.end()),
                median(openMs) < 100.0 ? "met" : "NOT met");

    // Keystrokes, one character at a time.
    QWidget host;
    host.setFixedSize(356, 500);
    auto *l = new QVBoxLayout(&host);
    l->setContentsMargins(0, 0, 0, 0);
    auto *view = new EdgeBarPopoverView(EdgeBarTool::memory, &app, [] {}, &host);
    l->addWidget(view);
    host.show();
    settle(&host);
    auto *content = qobject_cast<MemoryPopoverContent *>(view->content());
    QLineEdit *search = content->searchField();
    search->setFocus();
    const QString query = QStringLiteral("배포 마케팅");
    QList<double> keyMs;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < query.size(); ++i) {
            t.start();
            typeChar(search, query.mid(i, 1));
            settle(&host);
            keyMs.append(t.nsecsElapsed() / 1e6);
            if (round == 0)
                std::printf("  \"%s\": %.2f ms, %d matches\n", qPrintable(search->text()), keyMs.last(),
                            content->model()->rowCount());
        }
        search->clear();
        settle(&host);
    }
    std::printf("memory search keystroke (5,000 memories): median %.2f ms, worst %.2f ms; target 16 ms: %s\n",
                median(keyMs), *std::max_element(keyMs.begin(), keyMs.end()), median(keyMs) < 16.0 ? "met" : "NOT met");
    return 0;
}
