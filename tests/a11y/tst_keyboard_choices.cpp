// Segmented choices by keyboard and what a screen reader is told: the
// transcription language, the notes popover's tabs and the workspace rail
// are one Tab stop each whose arrow keys move and choose, reported as radio
// buttons with their checked state; an announcement reaches the reader as a
// notification that appears. The command palette's rows are a list whose
// highlighted row is the current item, and the focus goes back where it was
// when the palette closes.

#include "shell/ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "services/ModelHubStore.h"
#include "ui/Announcer.h"
#include "ui/TalvikTheme.h"
#include "ui/modelhub/ModelHubSidebarPanel.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/rail/RailContentParts.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/SpacesRail.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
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
        QTRY_COMPARE(QApplication::focusWidget(), p->searchField());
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
        QTRY_COMPARE(QApplication::focusWidget(), p->searchField());
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QTest::keyClick(p->searchField(), Qt::Key_Down);
        QCOMPARE(p->highlightedRow()->objectName(), QStringLiteral("palette.models"));
        QTest::keyClick(p->searchField(), Qt::Key_Return);
        QVERIFY(!f.state->showCommandPalette());
        QCOMPARE(QApplication::focusWidget(), origin);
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
        auto shows = [] {
            QStringList out;
            for (const Heard &h : std::as_const(g_heard)) {
                if (h.type == QAccessible::ObjectShow && h.role == QAccessible::Notification)
                    out.append(h.name);
            }
            return out;
        };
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
