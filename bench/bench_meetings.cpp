// The meetings workspace on a generated store of 1,000 meetings x 500
// segments: the time from one search keystroke to the repainted list, and
// from selecting a 5,000-segment meeting to its painted transcript. Each is
// printed beside a plain pass over the same text in this run (a
// case-insensitive scan of every searchable text; one walk over the
// transcript's characters). Target for a keystroke: under one frame (16 ms).

#include "BenchWidgets.h"
#include "app/AppState.h"
#include "core/RecordJson.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/MeetingListModel.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsSidebarPanel.h"
#include "ui/meetings/TranscriptPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

volatile quint64 g_sink = 0;

const QStringList kWords = {QStringLiteral("출시"),   QStringLiteral("일정"),   QStringLiteral("고객"),
                            QStringLiteral("배포"),   QStringLiteral("예산"),   QStringLiteral("디자인"),
                            QStringLiteral("검토"),   QStringLiteral("회의"),   QStringLiteral("release"),
                            QStringLiteral("Budget"), QStringLiteral("마케팅"), QStringLiteral("계약")};

TranscriptSegment seg(int i, quint32 &rnd)
{
    TranscriptSegment s;
    s.start = i * 4.0;
    s.end = s.start + 3.5;
    s.speaker = QStringLiteral("화자 %1").arg(i % 4 + 1);
    QStringList words;
    for (int w = 0; w < 8; ++w) {
        words << BenchWidgets::nextWord(rnd, kWords);
    }
    s.text = words.join(QLatin1Char(' ')) + QStringLiteral(" 입니다.");
    return s;
}

MeetingRecord makeMeeting(int n, int segments, quint32 &rnd)
{
    MeetingRecord m;
    m.id = QStringLiteral("M-%1").arg(n, 5, 10, QLatin1Char('0'));
    m.title = QStringLiteral("회의 %1").arg(n);
    m.createdAt = Date::fromUnixSeconds(1765000000.0 - n * 3600.0);
    m.duration = segments * 4.0;
    m.audioFileName = m.id + QStringLiteral(".m4a");
    m.status = MeetingStatus::done;
    m.summary = QStringLiteral("요약 %1").arg(n);
    for (int i = 0; i < segments; ++i)
        m.segments.edit().append(seg(i, rnd));
    m.speakers = {QStringLiteral("화자 1"), QStringLiteral("화자 2"), QStringLiteral("화자 3"), QStringLiteral("화자 4")};
    return m;
}

} // namespace

using namespace BenchWidgets;

int main(int argc, char **argv)
{
    App bench(argc, argv);

    quint32 rnd = 12345;
    QList<MeetingRecord> meetings;
    meetings.append(makeMeeting(0, 5000, rnd)); // the long transcript
    for (int n = 1; n < 1000; ++n)
        meetings.append(makeMeeting(n, 500, rnd));
    bench.writeStore(QStringLiteral("meetings.json"), *RecordJson::encodeList(meetings));

    AppState app;
    app.setSelectedMeetingID(meetings.at(1).id);
    QWidget host;
    auto *l = new QHBoxLayout(&host);
    auto *sidebar = new MeetingsSidebarPanel(&app, &host);
    sidebar->setFixedWidth(248);
    l->addWidget(sidebar);
    auto *detail = new MeetingsDetailArea(&app, &host);
    l->addWidget(detail, 1);
    host.resize(1240, 800);
    host.show();
    settle(&host);

    // The list prepares its search text while idle; wait for that as a user would.
    QElapsedTimer idle;
    idle.start();
    while (!sidebar->listModel()->searchIndexReady())
        QApplication::processEvents();
    std::printf("search text prepared while idle in %.0f ms\n", idle.nsecsElapsed() / 1e6);

    // Keystrokes: a query typed one character at a time, then erased.
    auto *search = host.findChild<QLineEdit *>(QStringLiteral("meetingSearch"));
    search->setFocus();
    const QString query = QStringLiteral("배포 마케팅 계약");
    QList<double> keyMs;
    QList<double> plainMs;
    QElapsedTimer t;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < query.size(); ++i) {
            t.start();
            typeChar(search, query.mid(i, 1));
            settle(sidebar);
            keyMs.append(t.nsecsElapsed() / 1e6);

            // The plain pass: every searchable text scanned once for the same query.
            const QString q = query.left(i + 1).trimmed();
            t.start();
            int hits = 0;
            for (const MeetingRecord &m : app.meetings()) {
                bool hit = m.title.contains(q, Qt::CaseInsensitive) || m.summary.contains(q, Qt::CaseInsensitive);
                for (const TranscriptSegment &s : m.segments)
                    hit = hit || s.text.contains(q, Qt::CaseInsensitive) || s.speaker.contains(q, Qt::CaseInsensitive);
                hits += hit;
            }
            plainMs.append(t.nsecsElapsed() / 1e6);
            if (round == 0)
                std::printf("  \"%s\": keystroke %.2f ms, plain scan %.2f ms, %d matches\n", qPrintable(q),
                            keyMs.last(), plainMs.last(), hits);
            if (hits < 0)
                std::printf("?");
        }
        search->clear();
        app.setSearchQuery(QString());
        settle(sidebar);
    }
    const double key = median(keyMs);
    const double plain = median(plainMs);
    std::printf("search keystroke (1,000 meetings x 500 segments): median %.2f ms, worst %.2f ms; plain scan %.2f ms; "
                "ratio %.2f; target 16 ms: %s\n",
                key, *std::max_element(keyMs.begin(), keyMs.end()), plain, plain > 0 ? key / plain : 0.0,
                key < 16.0 ? "met" : "NOT met");

    // Showing the 5,000-segment transcript.
    QList<double> showMs;
    QList<double> walkMs;
    for (int round = 0; round < 3; ++round) {
        app.setSelectedMeetingID(meetings.at(1 + round).id);
        settle(&host);
        t.start();
        app.setSelectedMeetingID(meetings.at(0).id);
        settle(&host);
        showMs.append(t.nsecsElapsed() / 1e6);
        t.start();
        quint64 sum = 0;
        for (const TranscriptSegment &s : app.meetings().at(0).segments)
            for (QChar c : s.text)
                sum = sum * 31 + c.unicode();
        walkMs.append(t.nsecsElapsed() / 1e6);
        g_sink = sum;
    }
    auto *list = detail->transcriptPane()->segmentList();
    // Rows are laid out in batches while idle; the time until the last row
    // can be scrolled to is the full layout.
    QList<double> fullMs;
    for (int round = 0; round < 3; ++round) {
        app.setSelectedMeetingID(meetings.at(1 + round).id);
        settle(&host);
        t.start();
        app.setSelectedMeetingID(meetings.at(0).id);
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        do {
            QApplication::processEvents();
            list->scrollToBottom();
        } while (!list->viewport()->rect().intersects(list->visualRect(last)));
        list->repaint();
        fullMs.append(t.nsecsElapsed() / 1e6);
    }
    std::printf("5,000-segment transcript laid out to its last row: median %.1f ms\n", median(fullMs));
    std::printf("show a 5,000-segment transcript: median %.2f ms (%d rows); plain walk over its text %.3f ms; ratio %.0f\n",
                median(showMs), list->model()->rowCount(), median(walkMs),
                median(walkMs) > 0 ? median(showMs) / median(walkMs) : 0.0);
    return 0;
}
