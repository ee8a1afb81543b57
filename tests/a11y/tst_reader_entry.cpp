// What a screen reader is given as the focus comes into a part of the
// window: a control reached in the main area has no named pane or grouping
// above it (a reader reads every loose label under such a container as the
// focus enters it, so a return to the window would re-read the workspace),
// and a list entered by the keyboard tells its current row as the focused
// item, also when it has a single row.

#include "support/LoadedWait.h"
#include "shell/ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/BarToolsStore.h"
#include "services/VoiceTranslatorEngine.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/panels/LiveTranslatePanelView.h"
#include "ui/rail/MemoryPopoverContent.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <algorithm>
#include <memory>

namespace {

struct Focus {
    QObject *object;
    QAccessible::Role role;
    QString name;
};
QList<Focus> g_focus;
// The focus, caret and selection events, in the order told.
QList<std::pair<QAccessible::Event, QObject *>> g_order;

void recordFocus(QAccessibleEvent *e)
{
    const QAccessible::Event type = e->type();
    if (type == QAccessible::Focus || type == QAccessible::TextCaretMoved || type == QAccessible::TextSelectionChanged)
        g_order.append({type, e->object()});
    if (type != QAccessible::Focus)
        return;
    QAccessibleInterface *iface = e->accessibleInterface();
    g_focus.append({e->object(), iface ? iface->role() : QAccessible::NoRole,
                    iface ? iface->text(QAccessible::Name) : QString()});
}

QString describe(QAccessibleInterface *iface)
{
    return QStringLiteral("%1 role %2 %3").arg(iface->object() ? iface->object()->objectName() : QString()).arg(
        int(iface->role())).arg(iface->text(QAccessible::Name));
}

// The containers above `focus` that a screen reader presents with every loose
// label inside them as the focus comes in from outside: panes and groupings
// that carry a name or description (an unnamed one is passed over).
QStringList readContainersAbove(QWidget *focus)
{
    QStringList out;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(focus);
    for (QAccessibleInterface *up = iface ? iface->parent() : nullptr; up; up = up->parent()) {
        if (up->role() == QAccessible::Application)
            break;
        const bool container = up->role() == QAccessible::Pane || up->role() == QAccessible::Grouping;
        if (container && !(up->text(QAccessible::Name) + up->text(QAccessible::Description)).isEmpty())
            out.append(describe(up));
    }
    return out;
}

MeetingRecord withDecisions(const QStringList &decisions)
{
    MeetingRecord m = ShellFixtures::meeting(QStringLiteral("분기 계획"), 60);
    m.decisions = decisions;
    return m;
}

VoiceTranslationTurn turn(const QString &source, const QString &translated)
{
    VoiceTranslationTurn t;
    t.sourceText = source;
    t.translatedText = translated;
    t.targetLang = QStringLiteral("en");
    return t;
}

} // namespace

class tst_ReaderEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TalvikTheme::applyApplicationLook(*qApp);
        // Accessibility on, as a screen reader turns it on; the focus events
        // go to the handler.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        QAccessible::installUpdateHandler(recordFocus);
        QVERIFY(QAccessible::isActive());
    }
    void init()
    {
        g_focus.clear();
        g_order.clear();
    }

    // A text field reached by Tab or Shift+Tab is told as the focus before
    // its caret or selection moves, and once: a reader takes a caret event
    // of a field it was not told of as a silent move of its focus, and the
    // focus event after it says nothing new.
    void fieldIsFocusedBeforeItsCaretMoves_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("back");
        QTest::newRow("empty, Tab") << QString() << false;
        QTest::newRow("with text, Tab") << QStringLiteral("김하나") << false;
        QTest::newRow("with text, Shift+Tab") << QStringLiteral("한빛상사") << true;
    }
    void fieldIsFocusedBeforeItsCaretMoves()
    {
        QFETCH(QString, text);
        QFETCH(bool, back);
        ShellFixtures::AppWindow f;
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *first = new QPushButton(QStringLiteral("앞"), &window);
        auto *field = new QLineEdit(text, &window);
        field->setAccessibleName(QStringLiteral("이름"));
        auto *last = new QPushButton(QStringLiteral("뒤"), &window);
        for (QWidget *w : {static_cast<QWidget *>(first), static_cast<QWidget *>(field), static_cast<QWidget *>(last)})
            column->addWidget(w);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget *from = back ? last : first;
        from->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(from->hasFocus(), kLoadedWaitMs);

        g_order.clear();
        QTest::keyClick(from, Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        QVERIFY(field->hasFocus());
        QList<QAccessible::Event> told;
        for (const auto &[type, object] : std::as_const(g_order)) {
            if (object == field)
                told.append(type);
        }
        QStringList kinds;
        for (QAccessible::Event type : std::as_const(told))
            kinds.append(QString::number(int(type), 16));
        QVERIFY2(!told.isEmpty() && told.first() == QAccessible::Focus && told.count(QAccessible::Focus) == 1,
                 qPrintable(kinds.join(QLatin1Char(','))));
        // Typed into, it moves its caret without a word about the focus.
        g_order.clear();
        QTest::keyClicks(field, QStringLiteral("ab"));
        QVERIFY(std::none_of(g_order.cbegin(), g_order.cend(),
                             [](const auto &e) { return e.first == QAccessible::Focus; }));
    }

    // In every workspace, the control the focus lands on after a switch and
    // after the palette closes has no container above it that a reader
    // would read whole; the main area still carries the workspace's name.
    void returnFindsNoPaneToReadWhole_data()
    {
        QTest::addColumn<int>("space");
        QTest::newRow("회의") << int(WorkspaceSpace::meetings);
        QTest::newRow("실시간 통역") << int(WorkspaceSpace::liveTranslate);
        QTest::newRow("사람") << int(WorkspaceSpace::people);
        QTest::newRow("Model Hub") << int(WorkspaceSpace::models);
        QTest::newRow("동기화") << int(WorkspaceSpace::sync);
        QTest::newRow("설정") << int(WorkspaceSpace::settings);
    }
    void returnFindsNoPaneToReadWhole()
    {
        QFETCH(int, space);
        ShellFixtures::AppWindow f({.meetings = ShellFixtures::sampleMeetings()});
        f.window->resize(1200, 800);
        f.window->show();
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        if (f.state->activeSpace() == WorkspaceSpace(space))
            f.state->setActiveSpace(space == int(WorkspaceSpace::meetings) ? WorkspaceSpace::models
                                                                           : WorkspaceSpace::meetings);
        f.state->setActiveSpace(WorkspaceSpace(space));
        MainShellView *shell = f.window->shell();
        QWidget *main = shell->mainAreaView()->parentWidget();
        QTRY_VERIFY_WITH_TIMEOUT(main->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == main, kLoadedWaitMs);
        QWidget *landed = QApplication::focusWidget();
        QCOMPARE(QAccessible::queryAccessibleInterface(main)->text(QAccessible::Name),
                 QAccessible::queryAccessibleInterface(shell->findChild<QWidget *>(QStringLiteral("panel.title")))
                     ->text(QAccessible::Name));
        QStringList read = readContainersAbove(landed);
        QVERIFY2(read.isEmpty(), qPrintable(read.join(QStringLiteral("; "))));

        // The palette opened and closed: the focus is back where it was.
        f.state->setShowCommandPalette(true);
        QTRY_VERIFY_WITH_TIMEOUT(shell->palette() && shell->palette()->isAncestorOf(QApplication::focusWidget()), kLoadedWaitMs);
        f.state->setShowCommandPalette(false);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), landed, kLoadedWaitMs);
        read = readContainersAbove(landed);
        QVERIFY2(read.isEmpty(), qPrintable(read.join(QStringLiteral("; "))));
    }

    // The transcript, the memory list and the floating translation panel's
    // history, entered by Tab from the control before them, tell their
    // current row as the focused item, also with a single row.
    void listSaysItsRowOnEntry_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("rows");
        for (const char *list : {"transcript", "memories", "translations"}) {
            QTest::addRow("%s, one row", list) << QString::fromLatin1(list) << 1;
            QTest::addRow("%s, three rows", list) << QString::fromLatin1(list) << 3;
        }
    }
    void listSaysItsRowOnEntry()
    {
        QFETCH(QString, list);
        QFETCH(int, rows);
        const QStringList texts{QStringLiteral("출시 일정을 확인합니다."), QStringLiteral("베타 피드백을 정리합니다."),
                                QStringLiteral("디자인을 확정합니다.")};
        MeetingRecord meeting = ShellFixtures::meeting(QStringLiteral("주간 회의"), 60, texts.mid(0, rows));
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{meeting}});

        // The window that holds the list, with a field Tab leaves for it.
        std::unique_ptr<QWidget> host;
        QListView *view = nullptr;
        QWidget *window = nullptr;
        if (list == QLatin1String("transcript")) {
            f.state->setSelectedMeetingID(meeting.id);
            window = f.window;
            window->resize(1200, 800);
            view = f.window->findChild<MeetingsDetailArea *>()->transcriptPane()->segmentList();
        } else {
            host = std::make_unique<QWidget>();
            host->resize(360, 520);
            auto *column = new QVBoxLayout(host.get());
            column->addWidget(new QLineEdit(host.get()));
            if (list == QLatin1String("memories")) {
                f.state->barTools()->ingestMemories(withDecisions(texts.mid(0, rows)));
                auto *content = new MemoryPopoverContent(f.state.get(), host.get());
                column->addWidget(content);
                view = content->list();
            } else {
                for (int i = 0; i < rows; ++i)
                    f.state->translator()->insertTurn(turn(texts.at(i), QStringLiteral("turn %1").arg(i)));
                auto *panel = new LiveTranslatePanelView(f.state.get(), host.get());
                column->addWidget(panel);
                view = panel->findChild<QListView *>(QStringLiteral("livePanel.history"));
            }
            window = host.get();
        }
        QVERIFY(view);
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY2_WITH_TIMEOUT(view->isVisible() && view->model() && view->model()->rowCount() == rows,
                     qPrintable(QStringLiteral("the list shows %1 rows")
                                    .arg(view->model() ? view->model()->rowCount() : -1)), kLoadedWaitMs);

        // Tab from the stop before the list.
        QWidget *before = view->previousInFocusChain();
        while (before != view && !((before->focusPolicy() & Qt::TabFocus) && before->isVisible()
                                   && before->isEnabled()))
            before = before->previousInFocusChain();
        before->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(before->hasFocus(), kLoadedWaitMs);
        g_focus.clear();
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY2(view->hasFocus(), qPrintable(QApplication::focusWidget()
                                                  ? QApplication::focusWidget()->objectName()
                                                  : QStringLiteral("nothing")));
        QTRY_VERIFY2_WITH_TIMEOUT(!g_focus.isEmpty() && g_focus.last().role == QAccessible::ListItem,
                     qPrintable(QStringLiteral("the last focus told was %1")
                                    .arg(g_focus.isEmpty() ? QStringLiteral("none")
                                                           : QString::number(int(g_focus.last().role)) + QLatin1Char(' ')
                                                                 + g_focus.last().name)), kLoadedWaitMs);
        QCOMPARE(g_focus.last().object, view);
        const QModelIndex current = view->currentIndex();
        QVERIFY(current.isValid());
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(view)->child(current.row());
        QVERIFY(row && !row->text(QAccessible::Name).isEmpty());
        QCOMPARE(g_focus.last().name, row->text(QAccessible::Name));
    }
};

QTEST_MAIN(tst_ReaderEntry)
#include "tst_reader_entry.moc"
