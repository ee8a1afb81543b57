// The command palette: its search over titles and transcripts, its rows and
// the ways it closes, driven by keys and clicks.

#include "ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "ui/TalvikTheme.h"
#include "ui/palette/CommandPaletteOverlay.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/TalvikMacApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <memory>

using ShellFixtures::meeting;

// Checks the command palette at two levels: its matching function is called directly with a table
// of queries, while the other tests open a real window and work it with keys and clicks. Each
// window test builds its own Fixture, opens the palette, then compares the visible rows and
// section headers with AppState, which holds whether the palette is open, the active space and the
// selected meeting. The palette must be open before its rows or sections are read, since both
// lookups start from the overlay.
class tst_CommandPalette : public QObject {
    Q_OBJECT

    struct Fixture : ShellFixtures::AppWindow {
        explicit Fixture(const QList<MeetingRecord> &meetings) : AppWindow({.meetings = meetings})
        {
            QApplication::setActiveWindow(window);
            // A failed QVERIFY would only return from this constructor and let the test go on, so
            // a window that never becomes active ends the whole run instead.
            if (!QTest::qWaitForWindowActive(window))
                qFatal("window not active");
        }
        // Goes through the window's Ctrl+K shortcut, which toggles: calling this with the palette
        // open would close it. The pointer returned is good only until that palette closes, so
        // fetch it again after each opening.
        CommandPaletteOverlay *open()
        {
            QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
            return window->shell()->palette();
        }
        CommandPaletteOverlay *palette() const { return window->shell()->palette(); }
        QStringList sections() const
        {
            // isVisibleTo() asks whether the label would show if the palette did, so labels hidden
            // inside the palette are left out without depending on the window's own state.
            QStringList out;
            for (QLabel *l : palette()->findChildren<QLabel *>(QStringLiteral("palette.section")))
                if (l->isVisibleTo(palette()))
                    out << l->text();
            return out;
        }
        QList<QAbstractButton *> rows(const QString &name) const
        {
            QList<QAbstractButton *> out;
            for (QAbstractButton *b : palette()->findChildren<QAbstractButton *>(name))
                if (b->isVisibleTo(palette()))
                    out << b;
            return out;
        }
    };

    // The order matters: the tests expect meetings by index, 0 to 3. "budget" is in the transcript
    // of 0 and is the title of 3, so one query covers both sources.
    static QList<MeetingRecord> corpus()
    {
        return {
            meeting(QStringLiteral("Weekly Planning"), 60, {QStringLiteral("budget review next")}),
            meeting(QStringLiteral("고객 인터뷰"), 125, {QStringLiteral("가격 정책에 대한 질문"), QStringLiteral("ROADMAP 공유")}),
            // A title from a file name in decomposed Hangul (NFD).
            meeting(QString(QStringLiteral("회의록")).normalized(QString::NormalizationForm_D), 30),
            meeting(QStringLiteral("budget"), 3600),
        };
    }

private Q_SLOTS:
    void initTestCase() { TalvikTheme::applyApplicationLook(*qApp); }

    void matching_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qsizetype>>("expected");
        QTest::newRow("empty: all, in store order") << QString() << QList<qsizetype>{0, 1, 2, 3};
        // U+3000 is the ideographic space. Trimming must remove it too, which leaves an empty
        // query that lists everything.
        QTest::newRow("blanks and line breaks only") << QStringLiteral("  \n\t \u3000") << QList<qsizetype>{0, 1, 2, 3};
        QTest::newRow("upper-case query, mixed title") << QStringLiteral("WEEKLY") << QList<qsizetype>{0};
        QTest::newRow("lower-case query, upper-case transcript") << QStringLiteral("roadmap") << QList<qsizetype>{1};
        QTest::newRow("transcript only") << QStringLiteral("가격") << QList<qsizetype>{1};
        QTest::newRow("title or transcript, store order") << QStringLiteral("budget") << QList<qsizetype>{0, 3};
        QTest::newRow("two adjacent words") << QStringLiteral("budget review") << QList<qsizetype>{0};
        // The query is sought as one unbroken string, not word by word: "budget review next"
        // contains both words but not "budget next". Spaces inside the query count as typed, so
        // the doubled space in the next row but one finds nothing either.
        QTest::newRow("two words, not adjacent") << QStringLiteral("budget next") << QList<qsizetype>{};
        QTest::newRow("two words, other spacing") << QStringLiteral("budget  review") << QList<qsizetype>{};
        QTest::newRow("trimmed at both ends") << QStringLiteral("  Planning\n") << QList<qsizetype>{0};
        // The query is two composed syllables, while the stored title spells them as four separate
        // jamo. They match only if both sides are brought to the same normal form.
        QTest::newRow("composed query, decomposed title") << QStringLiteral("회의") << QList<qsizetype>{2};
        QTest::newRow("no match") << QStringLiteral("zzz") << QList<qsizetype>{};
    }
    void matching()
    {
        QFETCH(QString, query);
        QFETCH(QList<qsizetype>, expected);
        QCOMPARE(CommandPaletteOverlay::matchingMeetings(corpus(), query), expected);
    }

    void headerCountsAllMatchesAndListsEight()
    {
        QList<MeetingRecord> many;
        // Twelve matches plus one meeting that does not match tell three numbers apart: 13 stored,
        // 12 counted in the header, and the fewer rows listed.
        for (int i = 0; i < 12; ++i)
            many << meeting(QStringLiteral("Standup %1").arg(i), 60);
        many << meeting(QStringLiteral("Retro"), 60);
        Fixture f(many);
        f.open();
        QTest::keyClicks(f.palette()->searchField(), QStringLiteral("stand"));
        QCOMPARE(f.sections(), (QStringList{QStringLiteral("빠른 작업"), QStringLiteral("회의록 (12)")}));
        const auto rows = f.rows(QStringLiteral("palette.meeting"));
        QCOMPARE(rows.size(), CommandPaletteOverlay::maxMeetingRows);
        QCOMPARE(rows.first()->text(), QStringLiteral("Standup 0"));
        QCOMPARE(f.palette()->findChild<QWidget *>(QStringLiteral("palette.results"))->height() <= 340, true);
    }

    void emptyStoreShowsOnlyQuickActions()
    {
        Fixture f({});
        f.open();
        // Without meetings the second header is missing altogether, rather than shown with a count
        // of 0.
        QCOMPARE(f.sections(), QStringList{QStringLiteral("빠른 작업")});
        const auto record = f.rows(QStringLiteral("palette.record"));
        QCOMPARE(record.size(), 1);
        QCOMPARE(record.first()->text(), QStringLiteral("새 회의 녹음 시작"));
        // Only the start is compared, because the name of the current model follows it.
        QVERIFY(f.rows(QStringLiteral("palette.models")).first()->text().startsWith(QStringLiteral("Model Hub 열기 (현재: ")));
        QCOMPARE(f.rows(QStringLiteral("palette.sample")).first()->text(), QStringLiteral("샘플 회의록 불러오기"));
    }

    void escapeDiscardsTheSearch()
    {
        Fixture f(corpus());
        f.open();
        // The keys below go to whichever widget has the focus, so the field must have received it
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), f.palette()->searchField(), kLoadedWaitMs);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("weekly"));
        QCOMPARE(f.rows(QStringLiteral("palette.meeting")).size(), 1);
        // Return does nothing; Tab does not leave the field for the window behind.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(f.state->showCommandPalette());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f.palette()->searchField());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!f.state->showCommandPalette());
        // The state changes at once, but the overlay may go a little later. Waiting for that keeps
        // the reopening below from meeting the overlay that still holds "weekly".
        QTRY_VERIFY_WITH_TIMEOUT(!f.palette(), kLoadedWaitMs);

        f.open();
        QVERIFY(f.palette()->searchField()->text().isEmpty());
        QCOMPARE(f.rows(QStringLiteral("palette.meeting")).size(), 4);
        QCOMPARE(f.sections().last(), QStringLiteral("회의록 (4)"));
    }

    void meetingRowSelectsAndKeepsThePanelCollapsed()
    {
        Fixture f(corpus());
        AppState &s = *f.state;
        // Starts in another space with the panel collapsed, so that the switch to meetings is a
        // real change and an unwanted reopening of the panel would show.
        s.setActiveSpace(WorkspaceSpace::people);
        s.setSidebarCollapsed(true);
        f.open();
        QTest::keyClicks(f.palette()->searchField(), QStringLiteral("roadmap"));
        const auto rows = f.rows(QStringLiteral("palette.meeting"));
        QCOMPARE(rows.size(), 1);
        QTest::mouseClick(rows.first(), Qt::LeftButton);
        // "roadmap" is found only in the transcript of the second meeting, hence index 1. This
        // relies on the state keeping the order of corpus().
        QCOMPARE(s.selectedMeetingID(), std::optional<QString>(s.meetings().at(1).id));
        QCOMPARE(s.activeSpace(), WorkspaceSpace::meetings);
        QVERIFY(s.sidebarCollapsed());
        QVERIFY(!s.showCommandPalette());
    }

    void quickActionsAndClosing()
    {
        Fixture f(corpus());
        AppState &s = *f.state;
        f.open();
        QTest::mouseClick(f.rows(QStringLiteral("palette.models")).first(), Qt::LeftButton);
        QCOMPARE(s.activeSpace(), WorkspaceSpace::models);
        QVERIFY(!s.showCommandPalette());

        // A click on the card does not close; a click on the backdrop does.
        CommandPaletteOverlay *p = f.open();
        QTRY_VERIFY_WITH_TIMEOUT(p->card()->isVisible(), kLoadedWaitMs);
        // Aims 3 px below the card's top edge, to hit the card itself: a click on a row would run
        // its action and close the palette.
        QTest::mouseClick(p->card(), Qt::LeftButton, {}, QPoint(p->card()->width() / 2, 3));
        QVERIFY(s.showCommandPalette());
        QTest::mouseClick(p, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!s.showCommandPalette());

        // The card sits with its centre 40 px above the centre of the window.
        p = f.open();
        QTRY_VERIFY_WITH_TIMEOUT(p->card()->isVisible(), kLoadedWaitMs);
        QCOMPARE(p->card()->width(), 540);
        // In an overlay 800 px high the card's centre belongs at 800 / 2 - 40 = 360. One pixel
        // either way is allowed, as halving whole pixels rounds.
        QVERIFY(qAbs(p->card()->geometry().center().y() - (p->height() / 2 - 40)) <= 1);
        QTest::mouseClick(f.rows(QStringLiteral("palette.sample")).first(), Qt::LeftButton);
        // The space was still models from the first click in this test, so this proves that the
        // sample action switches it.
        QCOMPARE(s.activeSpace(), WorkspaceSpace::meetings);
        QVERIFY(!s.showCommandPalette());
    }
};

// The class is declared in a .cpp file, so its moc code has to be included after it; without that
// the meta-object which finds and runs the slots is not defined.
QTEST_MAIN(tst_CommandPalette)
#include "tst_command_palette.moc"
