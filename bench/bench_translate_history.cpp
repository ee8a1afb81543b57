// The studio's translation history with 10,000 turns: the time from one new
// turn at the top to the repainted list (model, layout and paint), beside
// one repaint of the unchanged, fully laid-out list in the same run.
// Medians of 40 runs. The list lays out in batches as the studio's does, so
// the insertion is timed to the first painted frame.
// Target: the insertion takes at most twice the repaint.

#include "BenchWidgets.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/translate/LiveTranslateDetailView.h"
#include "ui/translate/TranslationHistoryModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>

#include <algorithm>
#include <cstdio>

namespace {

VoiceTranslationTurn turn(int i)
{
    VoiceTranslationTurn t;
    t.timestamp = Date::fromUnixSeconds(1765000000.0 + i * 30);
    t.sourceText = QStringLiteral("%1번째 문장입니다. 이번 분기 출시 일정과 예산을 다시 확인해 주세요.").arg(i);
    t.translatedText = QStringLiteral("Sentence %1: please double-check the release schedule and budget for this quarter.").arg(i);
    t.targetLang = i % 2 ? QStringLiteral("en") : QStringLiteral("ja");
    t.usedQwenTTS = i % 3 == 0;
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    BenchWidgets::App bench(argc, argv, BenchWidgets::App::Home::everything);

    VoiceTranslatorEngine engine;
    for (int i = 0; i < 10000; ++i)
        engine.insertTurn(turn(i));
    TranslationHistoryModel model(&engine);
    QListView view;
    view.setModel(&model);
    view.setItemDelegate(new TranslationCardDelegate(&view));
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setResizeMode(QListView::Adjust);
    view.setLayoutMode(QListView::Batched);
    view.setBatchSize(10);
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    view.viewport()->repaint();

    QList<double> repaint, insert;
    QElapsedTimer t;
    const auto settle = [] {
        // The list lays out in batches: let it finish before the next repaint.
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 400)
            QApplication::processEvents();
    };
    settle();
    for (int i = 0; i < 40; ++i) {
        t.start();
        view.viewport()->repaint();
        repaint.append(t.nsecsElapsed() / 1e6);

        t.start();
        engine.insertTurn(turn(10000 + i));
        QApplication::processEvents();
        view.viewport()->repaint();
        insert.append(t.nsecsElapsed() / 1e6);
        settle();
    }
    const double r = BenchWidgets::median(repaint), ins = BenchWidgets::median(insert);
    std::printf("history of %lld turns\n", (long long)engine.history().size());
    std::printf("repaint of the unchanged list: %.3f ms (median)\n", r);
    std::printf("one turn inserted at the top, laid out and painted: %.3f ms (median)\n", ins);
    std::printf("ratio %.2f (target <= 2.00): %s\n", ins / r, ins <= 2 * r ? "met" : "NOT met");
    return 0;
}
