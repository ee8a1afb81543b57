// Segmented choices by keyboard and what a screen reader is told: the
// transcription language, the notes popover's tabs and the workspace rail
// are one Tab stop each whose arrow keys move and choose, reported as radio
// buttons with their checked state; an announcement reaches the reader as a
// notification that appears. The command palette's rows are a list whose
// highlighted row is the current item, and the focus goes back where it was
// when the palette closes.

#include "support/LoadedWait.h"
#include "shell/ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "core/Settings.h"
#include "services/ModelHubStore.h"
#include "services/AudioCaptureEngine.h"
#include "ui/Announcer.h"
#include "ui/FlatButton.h"
#include "ui/HoverHint.h"
#include "ui/TalvikTheme.h"
#include "ui/shell/MenuBarExtra.h"
#include "ui/meetings/LiveRecordingBanner.h"
#include "ui/meetings/MeetingListModel.h"
#include "ui/meetings/MeetingsSidebarPanel.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsInspector.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/modelhub/ModelHubSidebarPanel.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/panels/LiveTranslatePanelView.h"
#include "ui/rail/BarSettingsPopoverContent.h"
#include "ui/rail/RailContentParts.h"
#include "ui/rail/RecordPopoverContent.h"
#include "ui/settings/SettingsDetailView.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/SpacesRail.h"
#include "ui/translate/LiveTranslateSidebarPanel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QClipboard>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

struct Heard {
    QAccessible::Event type;
    QObject *object;
    QAccessible::Role role;
    QString name;
};
QList<Heard> g_heard;

void recordEvent(QAccessibleEvent *e)
{
    QAccessibleInterface *iface = e->accessibleInterface();
    g_heard.append({e->type(), e->object(), iface ? iface->role() : QAccessible::NoRole,
                    iface ? iface->text(QAccessible::Name) : QString()});
}

QAccessibleInterface *iface(QObject *o)
{
    return QAccessible::queryAccessibleInterface(o);
}

// The texts of the notifications that appeared, in order.
QStringList notifications()
{
    QStringList out;
    for (const Heard &h : std::as_const(g_heard)) {
        if (h.type == QAccessible::ObjectShow && h.role == QAccessible::Notification)
            out.append(h.name);
    }
    return out;
}

// Where the first event of `type` on `o` was heard; -1 if none was.
qsizetype heardAt(QAccessible::Event type, QObject *o)
{
    for (qsizetype i = 0; i < g_heard.size(); ++i) {
        if (g_heard[i].type == type && g_heard[i].object == o)
            return i;
    }
    return -1;
}

// The object of the last focus event, and the row it names (a list's child).
const Heard *lastFocus()
{
    for (qsizetype i = g_heard.size() - 1; i >= 0; --i) {
        if (g_heard[i].type == QAccessible::Focus)
            return &g_heard[i];
    }
    return nullptr;
}

// The window system's word that the pointer is over `w` at `global`.
void pointerEnters(QWidget *w, QPoint global)
{
    QCursor::setPos(global);
    const QPointF local = w->mapFromGlobal(QPointF(global));
    QEnterEvent enter(local, local, QPointF(global));
    QApplication::sendEvent(w, &enter);
}

// The buttons of `parent` that Tab reaches, in the chain's order.
QList<QWidget *> tabStops(QWidget *window)
{
    QList<QWidget *> out;
    QWidget *w = window;
    do {
        w = w->nextInFocusChain();
        if (w != window && w->isVisibleTo(window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            out.append(w);
    } while (w != window);
    return out;
}

} // namespace

class tst_KeyboardChoices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TalvikTheme::applyApplicationLook(*qApp);
        // Accessibility on, as a screen reader turns it on; the events go
        // to the handler.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        QAccessible::installUpdateHandler(recordEvent);
        QVERIFY(QAccessible::isActive());
    }
    void init() { g_heard.clear(); }

    // The four languages: one Tab stop, moved and chosen by the arrow keys,
    // Home and End, around the ends; every move changes the stored setting.
    void languageByArrowKeys()
    {
        TempHome home;
        Settings::setValue(QString::fromLatin1(ModelHubStore::kSelectedLanguageKey), QStringLiteral("en"));
        AppState app;
        ModelHubSidebarPanel panel(&app);
        panel.show();
        QApplication::setActiveWindow(&panel);
        QVERIFY(QTest::qWaitForWindowActive(&panel));

        auto segment = [&](const QString &value) {
            return panel.findChild<QAbstractButton *>(QStringLiteral("language:") + value);
        };
        const QList<QWidget *> stops = tabStops(&panel);
        QCOMPARE(stops.count(segment(QStringLiteral("en"))), 1);
        for (const QString &other : {QStringLiteral("ko"), QStringLiteral("ja"), QStringLiteral("auto")})
            QVERIFY2(!stops.contains(segment(other)), qPrintable(other));

        // Each segment is a radio button; only the chosen one is checked.
        for (const auto &[text, value] : ModelHubSidebarPanel::languages()) {
            QAccessibleInterface *i = iface(segment(value));
            QCOMPARE(i->role(), QAccessible::RadioButton);
            QCOMPARE(i->text(QAccessible::Name), text);
            QVERIFY(i->state().checkable);
            QCOMPARE(bool(i->state().checked), value == QLatin1String("en"));
        }

        segment(QStringLiteral("en"))->setFocus(Qt::TabFocusReason);
        const QList<std::pair<Qt::Key, QString>> steps = {
            {Qt::Key_Right, QStringLiteral("ja")}, {Qt::Key_Down, QStringLiteral("auto")},
            {Qt::Key_Right, QStringLiteral("ko")}, // around the end
            {Qt::Key_Left, QStringLiteral("auto")}, {Qt::Key_Up, QStringLiteral("ja")},
            {Qt::Key_Home, QStringLiteral("ko")},  {Qt::Key_End, QStringLiteral("auto")},
        };
        for (const auto &[key, value] : steps) {
            g_heard.clear();
            QTest::keyClick(QApplication::focusWidget(), key);
            QCOMPARE(app.modelHub()->selectedLanguage(), value);
            QCOMPARE(Settings::value(QString::fromLatin1(ModelHubStore::kSelectedLanguageKey)).toString(), value);
            QCOMPARE(QApplication::focusWidget(), segment(value));
            QCOMPARE(panel.checkedLanguage(), value);
            QVERIFY(tabStops(&panel).contains(segment(value)));
            // The reader is told of the new checked state.
            const bool told = std::any_of(g_heard.cbegin(), g_heard.cend(), [&](const Heard &h) {
                return h.type == QAccessible::StateChanged && h.object == segment(value);
            });
            QVERIFY(told);
        }

        // A stored value outside the four checks none; the first is the Tab stop.
        app.modelHub()->setSelectedLanguage(QStringLiteral("fr"));
        QCOMPARE(panel.checkedLanguage(), QString());
        QVERIFY(tabStops(&panel).contains(segment(QStringLiteral("ko"))));
        QVERIFY(!tabStops(&panel).contains(segment(QStringLiteral("auto"))));
    }

    // The notes popover's tabs (the shared segmented control) and the
    // workspace rail: radio buttons, the current one checked.
    void tabsAndWorkspacesReportTheCurrentOne()
    {
        SegmentedControl tabs({QStringLiteral("메모 · 결정"), QStringLiteral("원본 전사문"), QStringLiteral("회의에 질문")},
                              QStringLiteral("회의 메모 탭"));
        tabs.show();
        QApplication::setActiveWindow(&tabs);
        QVERIFY(QTest::qWaitForWindowActive(&tabs));
        int changed = -1;
        connect(&tabs, &SegmentedControl::currentChanged, this, [&](int i) { changed = i; });
        tabs.segment(0)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tabs.segment(0), Qt::Key_Left); // around to the last
        QCOMPARE(changed, 2);
        QCOMPARE(tabs.current(), 2);
        QCOMPARE(QApplication::focusWidget(), tabs.segment(2));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(iface(tabs.segment(i))->role(), QAccessible::RadioButton);
            QCOMPARE(bool(iface(tabs.segment(i))->state().checked), i == 2);
        }

        TempHome home;
        AppState app;
        SpacesRail rail(&app);
        rail.show();
        app.setActiveSpace(WorkspaceSpace::people);
        auto *people = rail.findChild<QAbstractButton *>(QStringLiteral("rail.people"));
        auto *meetings = rail.findChild<QAbstractButton *>(QStringLiteral("rail.meetings"));
        QCOMPARE(iface(people)->role(), QAccessible::RadioButton);
        QVERIFY(iface(people)->state().checked);
        QVERIFY(!iface(meetings)->state().checked);
        // A click on the current one keeps it current.
        QTest::mouseClick(people, Qt::LeftButton);
        QVERIFY(iface(people)->state().checked);
        QCOMPARE(app.activeSpace(), WorkspaceSpace::people);
        QTest::mouseClick(meetings, Qt::LeftButton);
        QCOMPARE(app.activeSpace(), WorkspaceSpace::meetings);
        QVERIFY(iface(meetings)->state().checked);
        QVERIFY(!iface(people)->state().checked);
    }

    // The palette: a named field; ↓ makes a row the list's current item
    // (selected, focused, and a focus event as a list view sends); Escape and
    // Return give the focus back to the control it came from.
    void paletteRowsHeardAndFocusReturns()
    {
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{}});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        f.state->setActiveSpace(WorkspaceSpace::models);
        auto *origin = f.window->findChild<QAbstractButton *>(QStringLiteral("rail.models"));
        origin->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), origin);

        QTest::keyClick(f.window, Qt::Key_K, Qt::ControlModifier);
        CommandPaletteOverlay *p = f.window->shell()->palette();
        QVERIFY(p);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), p->searchField(), kLoadedWaitMs);
        QCOMPARE(iface(p->searchField())->text(QAccessible::Name), QStringLiteral("명령 검색"));
        QCOMPARE(iface(p->findChild<QWidget *>(QStringLiteral("palette.resultsBody")))->role(), QAccessible::List);

        g_heard.clear();
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QAbstractButton *first = p->highlightedRow();
        QVERIFY(first);
        QAccessibleInterface *item = iface(first);
        QCOMPARE(item->role(), QAccessible::ListItem);
        QCOMPARE(item->text(QAccessible::Name), first->text());
        QVERIFY(item->state().selected && item->state().focused);
        auto focusedOn = [](QObject *o) {
            return std::any_of(g_heard.cbegin(), g_heard.cend(),
                               [o](const Heard &h) { return h.type == QAccessible::Focus && h.object == o; });
        };
        QVERIFY(focusedOn(first));
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QVERIFY(focusedOn(p->highlightedRow()));
        QVERIFY(!item->state().selected && !item->state().focused);
        QCOMPARE(QApplication::focusWidget(), p->searchField()); // the field keeps the keys

        QTest::keyClick(p->searchField(), Qt::Key_Escape);
        QVERIFY(!f.state->showCommandPalette());
        QCOMPARE(QApplication::focusWidget(), origin);

        // Return runs the highlighted row ("Model Hub 열기", already the
        // workspace shown) and the focus comes back too.
        QTest::keyClick(f.window, Qt::Key_K, Qt::ControlModifier);
        p = f.window->shell()->palette();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), p->searchField(), kLoadedWaitMs);
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QCOMPARE(p->highlightedRow()->objectName(), QStringLiteral("palette.models"));
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QVERIFY(!f.state->showCommandPalette());
        QCOMPARE(QApplication::focusWidget(), origin);
    }

    // A palette opened under a resting pointer highlights nothing: the first
    // ↓ reports the first row (selection first, then focus) and Return runs
    // the row last reported. A pointer that moves does highlight, told the
    // same way. A row that shows another view hands the focus to a named
    // control there, below panes with short names, and the sample says
    // what it did once.
    void paletteRunsTheRowItReports()
    {
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{ShellFixtures::meeting(QStringLiteral("주간 회의"), 60)}});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        auto open = [&] {
            QTest::keyClick(f.window, Qt::Key_K, Qt::ControlModifier);
            CommandPaletteOverlay *p = f.window->shell()->palette();
            if (p && !QTest::qWaitFor([p] { return QApplication::focusWidget() == p->searchField(); }, kLoadedWaitMs))
                return static_cast<CommandPaletteOverlay *>(nullptr);
            return p;
        };
        auto row = [](CommandPaletteOverlay *p, const QString &name) {
            return p->findChild<QAbstractButton *>(name);
        };
        auto centre = [](QWidget *w) { return w->mapToGlobal(w->rect().center()); };
        auto landsOnNamedControl = [&] {
            QWidget *now = QApplication::focusWidget();
            QVERIFY(now);
            QVERIFY2(f.window->shell()->mainAreaView()->isAncestorOf(now), qPrintable(now->objectName()));
            QVERIFY2(!iface(now)->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(now->objectName()));
            for (QAccessibleInterface *up = iface(now)->parent(); up && up->object() != f.window; up = up->parent())
                QVERIFY2(up->text(QAccessible::Name).size() < 40, qPrintable(up->text(QAccessible::Name)));
        };

        // Where the model hub row shows; the pointer comes to rest there.
        CommandPaletteOverlay *p = open();
        QVERIFY(p);
        const QPoint resting = centre(row(p, QStringLiteral("palette.models")));
        QTest::keyClick(p->searchField(), Qt::Key_Escape);
        QVERIFY(!f.window->shell()->palette());
        QCursor::setPos(resting);

        p = open();
        QVERIFY(p);
        QAbstractButton *models = row(p, QStringLiteral("palette.models"));
        QCOMPARE(centre(models), resting);
        pointerEnters(models, resting);
        QCOMPARE(p->highlightedRow(), nullptr);

        g_heard.clear();
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QAbstractButton *record = row(p, QStringLiteral("palette.record"));
        QCOMPARE(p->highlightedRow(), record);
        const qsizetype selected = heardAt(QAccessible::SelectionAdd, record);
        QVERIFY(selected >= 0);
        QVERIFY(heardAt(QAccessible::Focus, record) > selected);
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QVERIFY(lastFocus() && lastFocus()->object == models);
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QCOMPARE(f.state->activeSpace(), WorkspaceSpace::models);
        landsOnNamedControl();
        QCOMPARE(notifications(), QStringList{QStringLiteral("Model Hub를 열었습니다")});
        if (QTest::currentTestFailed())
            return;

        // A pointer that moves onto a row highlights it.
        p = open();
        QVERIFY(p);
        QAbstractButton *sample = row(p, QStringLiteral("palette.sample"));
        g_heard.clear();
        pointerEnters(sample, centre(sample) + QPoint(3, 0));
        QCOMPARE(p->highlightedRow(), sample);
        QVERIFY(heardAt(QAccessible::SelectionAdd, sample) >= 0);
        QVERIFY(heardAt(QAccessible::Focus, sample) > heardAt(QAccessible::SelectionAdd, sample));

        g_heard.clear();
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QCOMPARE(f.state->activeSpace(), WorkspaceSpace::meetings);
        QCOMPARE(f.state->meetings().size(), 2);
        landsOnNamedControl();
        QCOMPARE(notifications().count(QStringLiteral("샘플 회의록을 불러왔습니다")), 1);
    }

    // A key that leaves the highlight on the entry it was on tells nothing:
    // ↓ held at the last row, ↑ held at the first (auto-repeated), and a
    // letter typed that keeps the highlighted entry listed.
    void paletteKeyThatMovesNothingTellsNothing_data()
    {
        QTest::addColumn<int>("start"); // the row highlighted first, from the end when negative
        QTest::addColumn<int>("key");
        QTest::newRow("down held at the last row") << -1 << int(Qt::Key_Down);
        QTest::newRow("up held at the first row") << 0 << int(Qt::Key_Up);
        QTest::newRow("a letter that keeps the row") << 0 << int(Qt::Key_X);
    }
    void paletteKeyThatMovesNothingTellsNothing()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{ShellFixtures::meeting(QStringLiteral("주간 회의"), 60)}});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        QTest::keyClick(f.window, Qt::Key_K, Qt::ControlModifier);
        CommandPaletteOverlay *p = f.window->shell()->palette();
        QVERIFY(p);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), p->searchField(), kLoadedWaitMs);
        QTest::keyClick(p->searchField(), start < 0 ? Qt::Key_Up : Qt::Key_Down);
        QAbstractButton *row = p->highlightedRow();
        QVERIFY(row);
        QCOMPARE(row->objectName(), start < 0 ? QStringLiteral("palette.meeting") : QStringLiteral("palette.record"));
        QCOMPARE(lastFocus() ? lastFocus()->object : nullptr, row);

        g_heard.clear();
        const QString text = key == Qt::Key_X ? QStringLiteral("x") : QString();
        for (int i = 0; i < 8; ++i) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, i > 0);
            QApplication::sendEvent(p->searchField(), &press);
            if (key == Qt::Key_X) {
                QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
                QApplication::sendEvent(p->searchField(), &back);
            }
        }
        QCOMPARE(p->highlightedRow()->objectName(), row->objectName());
        // The rows the letter made anew appear, but none is told as the
        // current one again.
        const QList<QAccessible::Event> current{QAccessible::Focus, QAccessible::SelectionAdd,
                                                QAccessible::SelectionRemove, QAccessible::SelectionWithin,
                                                QAccessible::Selection, QAccessible::StateChanged};
        QStringList told;
        for (const Heard &h : std::as_const(g_heard)) {
            if (current.contains(h.type) && (h.role == QAccessible::ListItem || h.role == QAccessible::List))
                told.append(QString::number(int(h.type), 16) + QLatin1Char(':') + h.name);
        }
        QVERIFY2(told.isEmpty(), qPrintable(told.join(QStringLiteral(", "))));
        if (key != Qt::Key_X)
            QVERIFY2(g_heard.isEmpty(), qPrintable(QString::number(g_heard.size()) + QStringLiteral(" events")));
    }

    // Entered by the keyboard, the meeting list says its current row (the
    // selected meeting), also when it has only one.
    void listSaysItsRowOnEntry_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("selected");
        QTest::newRow("one meeting") << 1 << 0;
        QTest::newRow("three, the second selected") << 3 << 1;
    }
    void listSaysItsRowOnEntry()
    {
        QFETCH(int, rows);
        QFETCH(int, selected);
        const QList<MeetingRecord> meetings = ShellFixtures::sampleMeetings().mid(0, rows);
        ShellFixtures::AppWindow f({.meetings = meetings});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        f.state->setSelectedMeetingID(meetings[selected].id);
        auto *list = f.window->findChild<QListView *>(QStringLiteral("meetingList"));
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), rows, kLoadedWaitMs);
        const QString expected = iface(list)->child(selected)->text(QAccessible::Name);
        QVERIFY(!expected.isEmpty());

        g_heard.clear();
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(lastFocus() && lastFocus()->role == QAccessible::ListItem, kLoadedWaitMs);
        QCOMPARE(lastFocus()->object, list);
        QCOMPARE(lastFocus()->name, expected);
    }

    // The recording clock is a Tab stop whose name says the time as it is
    // said aloud, made when a screen reader asks: nothing is told as it
    // runs; reached by the keyboard it tells its name anew, before the
    // focus, and not again while the time stands.
    void clockIsReadWhenAsked_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("name");
        QTest::newRow("seconds") << 9.6 << QStringLiteral("녹음 시간 9초");
        QTest::newRow("minutes") << 72.0 << QStringLiteral("녹음 시간 1분 12초");
        QTest::newRow("hours") << 3723.0 << QStringLiteral("녹음 시간 1시간 2분 3초");
    }
    void clockIsReadWhenAsked()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, name);
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *before = new QLineEdit(&window);
        column->addWidget(before);
        auto *banner = new LiveRecordingBanner(&window);
        column->addWidget(banner);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::TabFocusReason);
        QLabel *clock = banner->clock();
        QVERIFY(clock->focusPolicy() & Qt::TabFocus);

        // Two minutes of ticks, ten a second, up to `elapsed`.
        g_heard.clear();
        for (int left = int(std::min(elapsed, 120.0) * 10); left >= 0; --left)
            banner->setState({.elapsed = elapsed - left / 10.0, .micLevel = float(left % 10) / 10.0f});
        QCOMPARE(clock->text(), Formatters::clock(elapsed));
        QStringList toldAsItRan;
        for (const Heard &h : std::as_const(g_heard)) {
            if (h.object == clock)
                toldAsItRan.append(QString::number(int(h.type), 16));
        }
        QVERIFY2(toldAsItRan.isEmpty(), qPrintable(toldAsItRan.join(QLatin1Char(','))));
        QCOMPARE(iface(clock)->text(QAccessible::Name), name);

        clock->setFocus(Qt::TabFocusReason);
        const qsizetype renamed = heardAt(QAccessible::NameChanged, clock);
        QVERIFY(renamed >= 0);
        QVERIFY(heardAt(QAccessible::Focus, clock) > renamed);
        QCOMPARE(g_heard[renamed].name, name);
        before->setFocus(Qt::TabFocusReason);
        g_heard.clear();
        clock->setFocus(Qt::TabFocusReason);
        QCOMPARE(heardAt(QAccessible::NameChanged, clock), qsizetype(-1));
        QVERIFY(heardAt(QAccessible::Focus, clock) >= 0);
    }

    // Ctrl+R from the main area: "녹음을 시작했습니다" is said once and the
    // focus is on "종료". The clock is a named value Tab reaches, and
    // neither it nor the side panel's stop button is told anew as it runs;
    // a memo stored is said once.
    void recordCommandSaysItAndStopIsAtHand()
    {
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{}});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        auto *start = f.window->findChild<QWidget *>(QStringLiteral("welcomeRecordButton"));
        QVERIFY(start);
        start->setFocus(Qt::TabFocusReason);
        g_heard.clear();
        QTest::keyClick(f.window, Qt::Key_R, Qt::ControlModifier);
        (void)QTest::qWaitFor(
            [&] { return f.state->recorder()->isRecording() || f.state->toastMessage(); }, kLoadedWaitMs);
        if (!f.state->recorder()->isRecording())
            QSKIP("no recording could start on this machine (sound server missing)");
        auto *area = f.window->findChild<MeetingsDetailArea *>();
        LiveRecordingBanner *banner = area->recordingBanner();
        QTRY_COMPARE_WITH_TIMEOUT(
            QApplication::focusWidget(), static_cast<QWidget *>(banner->stopButton()), kLoadedWaitMs);
        QCOMPARE(iface(banner->stopButton())->text(QAccessible::Name), QStringLiteral("종료"));
        QTRY_COMPARE_WITH_TIMEOUT(notifications().count(QStringLiteral("녹음을 시작했습니다")), 1, kLoadedWaitMs);

        QLabel *clock = banner->clock();
        QVERIFY(clock->focusPolicy() & Qt::TabFocus);
        auto *stopInPanel = f.window->findChild<FlatButton *>(QStringLiteral("recordButton"));
        QVERIFY(stopInPanel);
        // The record popover's state and time, one Tab stop.
        RecordPopoverContent popover(f.state.get());
        auto *popoverTime = popover.findChild<QLabel *>(QStringLiteral("record.time"));
        QVERIFY(popoverTime && (popoverTime->focusPolicy() & Qt::TabFocus));
        // The tray menu, open: its clock is the time it opened with.
        MenuBarExtra tray(f.state.get());
        tray.menu()->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(tray.menu()));
        QAction *trayClock = tray.menu()->findChild<QAction *>(QStringLiteral("tray.record.status"));
        QVERIFY(trayClock);
        const QString trayOpenedWith = trayClock->text();
        QVERIFY2(trayOpenedWith.startsWith(QStringLiteral("녹음 중 · ")), qPrintable(trayOpenedWith));
        g_heard.clear();
        const QString shownBefore = stopInPanel->shownText();
        QTRY_VERIFY_WITH_TIMEOUT(stopInPanel->shownText() != shownBefore, kLoadedWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(f.state->recorder()->elapsed() >= 2.0, kLoadedWaitMs);
        QVERIFY(stopInPanel->shownText().startsWith(QStringLiteral("녹음 종료 (")));
        // Each says the time when asked, and none is told anew as it runs.
        const QString spoken = Formatters::spokenClock(f.state->recorder()->elapsed());
        QCOMPARE(iface(stopInPanel)->text(QAccessible::Name), QStringLiteral("녹음 종료"));
        QCOMPARE(iface(stopInPanel)->text(QAccessible::Description), QStringLiteral("녹음 ") + spoken + QStringLiteral(" 진행 중"));
        QCOMPARE(iface(clock)->text(QAccessible::Name), QStringLiteral("녹음 시간 ") + spoken);
        QCOMPARE(iface(popoverTime)->text(QAccessible::Name),
                 QStringLiteral("녹음 중 · 시스템 + 마이크, 녹음 시간 ") + spoken);
        const QList<QAccessible::Event> renamed{QAccessible::NameChanged,  QAccessible::DescriptionChanged,
                                                QAccessible::ValueChanged, QAccessible::TextUpdated,
                                                QAccessible::TextInserted, QAccessible::TextRemoved};
        // Nothing in the banner or the popover (their clocks, states and
        // meters) and not the side panel's stop button.
        QList<QObject *> ticking{stopInPanel};
        for (QWidget *w : {static_cast<QWidget *>(banner), static_cast<QWidget *>(&popover), static_cast<QWidget *>(tray.menu())}) {
            ticking.append(w);
            for (QObject *o : w->findChildren<QObject *>())
                ticking.append(o);
        }
        for (const Heard &h : std::as_const(g_heard))
            QVERIFY2(!ticking.contains(h.object) || !renamed.contains(h.type),
                     qPrintable(h.object->objectName() + QLatin1Char('/') + h.name + QStringLiteral(" told ")
                                + QString::number(int(h.type), 16)));
        QCOMPARE(trayClock->text(), trayOpenedWith);
        // Opened again, it shows the time now.
        tray.menu()->hide();
        tray.menu()->popup(QPoint(0, 0));
        QVERIFY(trayClock->text() != trayOpenedWith);
        tray.menu()->hide();

        QLineEdit *memo = banner->memoField();
        memo->setFocus(Qt::TabFocusReason);
        memo->insert(QStringLiteral("예산 확정"));
        g_heard.clear();
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(f.state->liveBookmarks().size(), 1);
        QCOMPARE(notifications().count(QStringLiteral("메모를 저장했습니다")), 1);
        QTest::keyClicks(memo, QStringLiteral("  "));
        g_heard.clear();
        QTest::keyClick(memo, Qt::Key_Return);
        QCOMPARE(notifications().count(QStringLiteral("메모를 저장했습니다")), 0);

        // The meeting list's row of the recording says how long it has run.
        auto *sidebar = f.window->findChild<MeetingsSidebarPanel *>();
        QVERIFY(sidebar);
        const int row = sidebar->listModel()->rowOf(*f.state->activeDraftID());
        QVERIFY(row >= 0);
        const QString before = Formatters::spokenClock(f.state->recorder()->elapsed());
        const QString rowText
            = sidebar->listModel()->index(row, 0).data(Qt::AccessibleTextRole).toString();
        const QString after = Formatters::spokenClock(f.state->recorder()->elapsed());
        QVERIFY2(rowText.contains(QStringLiteral("녹음 중"))
                     && (rowText.endsWith(QStringLiteral(", ") + before) || rowText.endsWith(QStringLiteral(", ") + after)),
                 qPrintable(rowText));

        // Stopped from the side panel's button, which keeps the focus: its
        // new name is said.
        stopInPanel->setFocus(Qt::TabFocusReason);
        g_heard.clear();
        f.state->stopRecording();
        QTRY_VERIFY_WITH_TIMEOUT(!f.state->recorder()->isRecording(), kLoadedWaitMs);
        if (stopInPanel->hasFocus())
            QTRY_COMPARE_WITH_TIMEOUT(notifications().count(QStringLiteral("새 회의 녹음")), 1, kLoadedWaitMs);
    }

    // A renamed speaker's button keeps its place in the Tab order and has
    // the focus once the rename is done; the rename field and the seek
    // slider have names.
    void renamedSpeakerKeepsItsTabPlace_data()
    {
        QTest::addColumn<int>("renamed");
        QTest::newRow("the first of three") << 0;
        QTest::newRow("the second of three") << 1;
        QTest::newRow("the last of three") << 2;
    }
    void renamedSpeakerKeepsItsTabPlace()
    {
        QFETCH(int, renamed);
        MeetingRecord meeting = ShellFixtures::meeting(
            QStringLiteral("주간 회의"), 60,
            {QStringLiteral("첫 안건입니다."), QStringLiteral("다음 안건입니다."), QStringLiteral("마지막 안건입니다.")});
        const QStringList speakers{QStringLiteral("화자 1"), QStringLiteral("화자 2"), QStringLiteral("화자 3")};
        for (qsizetype i = 0; i < speakers.size(); ++i)
            meeting.segments.edit()[i].speaker = speakers[i];
        meeting.speakers = speakers;
        const QList<MeetingRecord> meetings{meeting};
        ShellFixtures::AppWindow f({.meetings = meetings});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        f.state->setSelectedMeetingID(meetings[0].id);
        auto *area = f.window->findChild<MeetingsDetailArea *>();
        MeetingsInspector *inspector = area->inspector();
        auto order = [&] {
            QStringList out;
            for (QWidget *w : tabStops(f.window)) {
                if (inspector->isAncestorOf(w))
                    out.append(w->objectName() + QLatin1Char(':') + iface(w)->text(QAccessible::Name));
            }
            return out;
        };
        auto speakerButton = [&](const QString &name) {
            for (auto *b : inspector->findChildren<QAbstractButton *>(QStringLiteral("speakerNameButton")))
                if (b->isVisibleTo(inspector) && b->text() == name)
                    return b;
            return static_cast<QAbstractButton *>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT(speakerButton(speakers[renamed]), kLoadedWaitMs);
        QCOMPARE(iface(area->transcriptPane()->findChild<QSlider *>(QStringLiteral("positionSlider")))
                     ->text(QAccessible::Name),
                 QStringLiteral("재생 위치"));
        const QStringList before = order();
        QVERIFY2(before.size() >= 3, qPrintable(before.join(QLatin1Char('|'))));
        QVERIFY(before.first().startsWith(QStringLiteral("speakerNameButton")));

        speakerButton(speakers[renamed])->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QLineEdit *field = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((field = qobject_cast<QLineEdit *>(QApplication::focusWidget())), kLoadedWaitMs);
        QCOMPARE(field->objectName(), QStringLiteral("speakerRenameField"));
        QCOMPARE(iface(field)->text(QAccessible::Name), QStringLiteral("화자 이름"));
        field->selectAll();
        field->insert(QStringLiteral("민수"));
        Q_EMIT field->textEdited(field->text());
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(speakerButton(QStringLiteral("민수")), kLoadedWaitMs);
        QStringList after = before;
        after[renamed] = QStringLiteral("speakerNameButton:민수");
        QTRY_COMPARE_WITH_TIMEOUT(order(), after, kLoadedWaitMs);
        // The focus rests on the speaker renamed, also once every rebuild
        // the rename causes is done.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget *>(speakerButton(QStringLiteral("민수"))), kLoadedWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(speakerButton(QStringLiteral("민수"))));
    }

    // A transcription that fails while its meeting is shown is read once:
    // by the focus when it was on the progress and follows onto the
    // failure, else as an announcement.
    void failureIsReadOnce_data()
    {
        QTest::addColumn<bool>("focusOnProgress");
        QTest::newRow("focus on the progress") << true;
        QTest::newRow("focus elsewhere") << false;
    }
    void failureIsReadOnce()
    {
        QFETCH(bool, focusOnProgress);
        MeetingRecord meeting = ShellFixtures::meeting(QStringLiteral("주간 회의"), 60);
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{meeting}});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        f.state->setSelectedMeetingID(meeting.id);
        TranscriptPane *pane = f.window->findChild<MeetingsDetailArea *>()->transcriptPane();
        meeting.status = MeetingStatus::transcribing;
        meeting.progress = 0.3;
        pane->setMeeting(meeting);
        QCOMPARE(pane->content(), TranscriptPane::Content::transcribing);
        QWidget *progress = pane->findChild<QWidget *>(QStringLiteral("progressText"));
        QWidget *elsewhere = f.window->findChild<QWidget *>(QStringLiteral("meetingSearch"));
        QVERIFY(progress && elsewhere);
        (focusOnProgress ? progress : elsewhere)->setFocus(Qt::TabFocusReason);

        g_heard.clear();
        meeting.status = MeetingStatus::failed;
        meeting.errorMessage = QStringLiteral("모델 파일을 읽지 못했습니다.");
        pane->setMeeting(meeting);
        const QString failure = TranscriptPane::failureText(meeting.errorMessage);
        QWidget *failed = pane->findChild<QWidget *>(QStringLiteral("failedText"));
        const bool readByFocus = QApplication::focusWidget() == failed && heardAt(QAccessible::Focus, failed) >= 0;
        QCOMPARE(readByFocus, focusOnProgress);
        QCOMPARE(notifications().count(failure) + (readByFocus ? 1 : 0), 1);
    }

    // A workspace button's name is not read again as its description; the
    // combo boxes whose value Qt leaves unsaid carry it as description.
    void namesAreSaidOnceAndValuesAreSaid()
    {
        TempHome home;
        AppState app;
        SpacesRail rail(&app);
        app.loadDemoMeeting();
        QVERIFY(app.selectedMeeting());
        MeetingsDetailArea area(&app);
        QList<QAbstractButton *> buttons = rail.findChildren<QAbstractButton *>();
        buttons += area.findChildren<QAbstractButton *>();
        int named = 0;
        for (QAbstractButton *b : std::as_const(buttons)) {
            const QString name = iface(b)->text(QAccessible::Name);
            if (name.isEmpty())
                continue;
            ++named;
            QVERIFY2(iface(b)->text(QAccessible::Description) != name, qPrintable(b->objectName() + QLatin1Char('/') + name));
        }
        QVERIFY(named >= 10);
        // The hints are still shown on hover.
        auto *toggle = area.findChild<QAbstractButton *>(QStringLiteral("inspectorToggle"));
        QCOMPARE(HoverHint::text(toggle), QStringLiteral("요약 · 메모 패널 전환"));

        // The rail's side in the settings and in the rail's own settings,
        // and the translation languages.
        BarSettingsPopoverContent bar(&app);
        LiveTranslateSidebarPanel live(&app);
        SettingsDetailView settings(&app);
        LiveTranslatePanelView panel(&app);
        const QList<QComboBox *> combos{bar.positionChoice(), live.findChild<QComboBox *>(),
                                        settings.railPositionChoice(), panel.findChild<QComboBox *>()};
        for (QComboBox *combo : combos) {
            QVERIFY(combo && combo->count() > 1);
            const QString what = combo->accessibleName();
            QCOMPARE(iface(combo)->text(QAccessible::Description), combo->currentText());
            QVERIFY2(!combo->currentText().isEmpty(), qPrintable(what));
            g_heard.clear();
            combo->setCurrentIndex((combo->currentIndex() + 1) % combo->count());
            QCOMPARE(iface(combo)->text(QAccessible::Description), combo->currentText());
            QCOMPARE(heardAt(QAccessible::DescriptionChanged, combo) >= 0, true);
            // The same choice again tells nothing.
            g_heard.clear();
            combo->setCurrentIndex(combo->currentIndex());
            QVERIFY2(heardAt(QAccessible::DescriptionChanged, combo) < 0, qPrintable(what));
        }
    }

    // What a sighted user sees happen, or sees nothing happen, is said: a
    // transcript row copied, the export menu opening, Ctrl+Shift+M, and
    // Return in the palette with no row chosen (which runs nothing).
    void silentActionsSayWhatHappened()
    {
        MeetingRecord meeting = ShellFixtures::meeting(
            QStringLiteral("주간 회의"), 60, {QStringLiteral("첫 안건입니다."), QStringLiteral("다음 안건입니다.")});
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{meeting}});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        f.state->setSelectedMeetingID(meeting.id);
        QListView *transcript = f.window->findChild<MeetingsDetailArea *>()->transcriptPane()->segmentList();
        QTRY_VERIFY_WITH_TIMEOUT(transcript->isVisible() && transcript->model()->rowCount() == 2, kLoadedWaitMs);

        transcript->setFocus(Qt::TabFocusReason);
        transcript->setCurrentIndex(transcript->model()->index(1, 0));
        g_heard.clear();
        QTest::keyClick(transcript, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("다음 안건입니다."));
        QCOMPARE(notifications(), QStringList{QStringLiteral("복사했습니다")});

        QTest::keyClick(f.window, Qt::Key_K, Qt::ControlModifier);
        CommandPaletteOverlay *p = f.window->shell()->palette();
        QVERIFY(p);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), p->searchField(), kLoadedWaitMs);
        QCOMPARE(p->highlightedRow(), nullptr);
        g_heard.clear();
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QVERIFY(f.state->showCommandPalette());
        QCOMPARE(notifications(),
                 QStringList{QStringLiteral("선택한 항목이 없어 실행하지 않았습니다. 아래 화살표로 항목을 고르세요.")});
        QTest::keyClick(p->searchField(), Qt::Key_Escape);
        QVERIFY(!f.state->showCommandPalette());

        // Also when the hub is shown already.
        for (int i = 0; i < 2; ++i) {
            QSignalSpy spaceSet(f.state.get(), &AppState::activeSpaceChanged);
            g_heard.clear();
            QTest::keyClick(f.window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(f.state->activeSpace(), WorkspaceSpace::models);
            QCOMPARE(spaceSet.count(), i == 0 ? 1 : 0);
            QCOMPARE(notifications(), QStringList{QStringLiteral("Model Hub")});
            QTest::qWait(600); // the same words at once are one announcement
        }

        f.state->setActiveSpace(WorkspaceSpace::meetings);
        QMenu *exportMenu = f.window->findChild<MeetingsDetailArea *>()->exportMenu();
        QCOMPARE(iface(exportMenu)->text(QAccessible::Name), QStringLiteral("내보내기"));
        g_heard.clear();
        exportMenu->popup(f.window->mapToGlobal(QPoint(10, 10)));
        QCOMPARE(notifications(), QStringList{QStringLiteral("내보내기")});
        exportMenu->close();
    }

    // An announcement is a notification that appears, named with the text,
    // in the window the user is in; the same text at once from two places
    // is said once, and again later.
    void announcementAppearsAsNotification()
    {
        QWidget window;
        window.resize(200, 100);
        auto *anchor = new QWidget(&window);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto shows = [] { return notifications(); };
        Announcer::say(anchor, QStringLiteral("받아쓰지 못했습니다."));
        Announcer::say(anchor, QStringLiteral("받아쓰지 못했습니다."));
        QCOMPARE(shows(), QStringList{QStringLiteral("받아쓰지 못했습니다.")});
        QWidget *box = Announcer::box(&window);
        QVERIFY(box && box->isVisible());
        QCOMPARE(iface(box)->role(), QAccessible::Notification);
        QCOMPARE(iface(box)->text(QAccessible::Name), QStringLiteral("받아쓰지 못했습니다."));
        QCOMPARE(box->focusPolicy(), Qt::NoFocus);

        Announcer::say(anchor, QStringLiteral("다른 결과"));
        QTest::qWait(600);
        Announcer::say(anchor, QStringLiteral("받아쓰지 못했습니다."));
        QCOMPARE(shows().size(), 3);
        Announcer::say(anchor, QStringLiteral("  "));
        QCOMPARE(shows().size(), 3);
    }
};

QTEST_MAIN(tst_KeyboardChoices)
#include "tst_keyboard_choices.moc"
