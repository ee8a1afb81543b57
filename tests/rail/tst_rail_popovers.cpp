// The memory and rail-settings popovers on a real X server: the search rule,
// forgetting, the settings switches and stepper, the position choice and the
// way back to a main window.

#include "RailFixtures.h"

#include "app/AppState.h"
#include "core/FileWriter.h"
#include "core/RecordJson.h"
#include "core/Settings.h"
#include "services/AudioCaptureEngine.h"
#include "ui/FlatButton.h"
#include "ui/rail/BarSettingsPopoverContent.h"
#include "ui/rail/MemoryPopoverContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

using namespace RailFixtures;

namespace {

// Works the memory and settings popovers as a user would, by typing, clicking and pressing keys,
// and then compares the widgets with the store, the saved file or the settings behind them.
// Helpers at the top fill the store with meeting decisions and action items and fetch the open
// popover's content, which has to be fetched anew after each reopening. Most tests run on a
// RailApp; those about stored settings build TempHome, AppState and TalvikMacApp themselves, in
// that order, so that a value can be stored before the state exists or outlive it.
MeetingRecord summarised(const QString &title, const QStringList &decisions, const QStringList &actions)
{
    MeetingRecord m = ShellFixtures::meeting(title, 60);
    m.decisions = decisions;
    m.actionItems = actions;
    return m;
}

// Reads the display text row by row from the model and not from the view, so the result is the
// filtered list in its order, whether or not the cards have been laid out or scrolled into sight.
QStringList listedTexts(MemoryPopoverContent *content)
{
    QStringList out;
    MemoryListModel *model = content->model();
    for (int i = 0; i < model->rowCount(); ++i)
        out << model->index(i).data().toString();
    return out;
}

// Needs a popover that has been opened, since popoverView() is dereferenced. With another tool's
// content the cast gives null. Closing and reopening builds new content, so a pointer kept from
// before must not be used again.
MemoryPopoverContent *memoryContent()
{
    return qobject_cast<MemoryPopoverContent *>(rail().popoverView()->content());
}

// The settings counterpart, with the same conditions. The tests call it afresh for each step
// instead of keeping the pointer across clicks on the rail.
BarSettingsPopoverContent *settingsContent()
{
    return qobject_cast<BarSettingsPopoverContent *>(rail().popoverView()->content());
}

// Two memories ("첫째", then "둘째") and the memory popover open with its
// cards laid out.
bool openMemoriesWithTwo(RailApp &f, MemoryPopoverContent *&content)
{
    f.store()->ingestMemories(summarised(QStringLiteral("회의"), {QStringLiteral("첫째"), QStringLiteral("둘째")}, {}));
    if (!clickTool(EdgeBarTool::memory))
        return false;
    content = memoryContent();
    // visualRect() has no height until the list has been laid out, and the callers work out their
    // click positions from it. Clicking earlier would aim at an empty rectangle and miss the card.
    // The result is false if the content has another type or a wait runs out.
    return content && QTest::qWaitForWindowExposed(rail().popoverWindow())
        && QTest::qWaitFor(
            [&] { return content->list()->visualRect(content->model()->index(0)).height() > 0; }, kLoadedWaitMs);
}

} // namespace

class tst_RailPopovers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (DISPLAY)");
    }

    // The expected order comes from the two meetings in memorySearch(). Within a meeting the
    // decisions go in first and the action items after them, each new entry on top, so the second
    // meeting's action item leads and the first meeting's decision comes last.
    void memorySearch_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // Newest first: the second meeting's items stand above the first's.
        const QString nfd = QStringLiteral("\u1100\u1161\u11ab\u1103\u1161\u11ab\u1112\u1161\u11ab"); // 간단한, decomposed
        // Action items carry the prefix "할 일: " in their text although the meetings are given
        // without it. The "action items" row relies on this, as it searches for the prefix.
        QTest::newRow("empty") << QString()
                               << QStringList{QStringLiteral("할 일: 보고서 제출"), nfd + QStringLiteral(" 요약"),
                                              QStringLiteral("Launch on Friday"), QStringLiteral("할 일: 예산 검토"),
                                              QStringLiteral("디자인 확정")};
        // A query of blanks alone counts as no query and lists everything.
        QTest::newRow("spaces and a tab only") << QStringLiteral("  \t ")
                                               << QStringList{QStringLiteral("할 일: 보고서 제출"),
                                                              nfd + QStringLiteral(" 요약"),
                                                              QStringLiteral("Launch on Friday"),
                                                              QStringLiteral("할 일: 예산 검토"),
                                                              QStringLiteral("디자인 확정")};
        // Blanks are not trimmed once the query holds other characters: "Launch on Friday" ends
        // with the y, so "Friday " is not found in it.
        QTest::newRow("trailing space counts") << QStringLiteral("Friday ") << QStringList{};
        QTest::newRow("inner text with its space") << QStringLiteral("on ")
                                                   << QStringList{QStringLiteral("Launch on Friday")};
        QTest::newRow("letter case") << QStringLiteral("LAUNCH") << QStringList{QStringLiteral("Launch on Friday")};
        // "분기" stands in neither memory text, only in the title of the first meeting, so both of
        // that meeting's memories match through their source.
        QTest::newRow("only in the source") << QStringLiteral("분기")
                                            << QStringList{QStringLiteral("할 일: 예산 검토"), QStringLiteral("디자인 확정")};
        QTest::newRow("action items") << QStringLiteral("할 일")
                                      << QStringList{QStringLiteral("할 일: 보고서 제출"), QStringLiteral("할 일: 예산 검토")};
        // The query has three composed syllables and the stored text nine separate jamo for the
        // same word. Compared unit by unit they share nothing, so both sides have to be brought to
        // one form first.
        QTest::newRow("NFC query, NFD text") << QStringLiteral("간단한") << QStringList{nfd + QStringLiteral(" 요약")};
        QTest::newRow("no match") << QStringLiteral("없는 말") << QStringList{};
    }
    void memorySearch()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        RailApp f;
        const QString nfd = QStringLiteral("\u1100\u1161\u11ab\u1103\u1161\u11ab\u1112\u1161\u11ab");
        // The order of the two calls matters: the meeting ingested last must end up on top. Both
        // are stored before the popover opens.
        f.store()->ingestMemories(summarised(QStringLiteral("분기 계획"), {QStringLiteral("디자인 확정")},
                                             {QStringLiteral("예산 검토")}));
        f.store()->ingestMemories(summarised(QStringLiteral("Weekly"),
                                             {QStringLiteral("Launch on Friday"), nfd + QStringLiteral(" 요약")},
                                             {QStringLiteral("보고서 제출")}));
        QVERIFY(clickTool(EdgeBarTool::memory));
        MemoryPopoverContent *content = memoryContent();
        QVERIFY(content);
        typeText(content->searchField(), query);
        // Makes sure that the whole query, blanks and tab included, reached the field. Otherwise a
        // row could pass with a shorter query than it names.
        QCOMPARE(content->searchField()->text(), query);
        QCOMPARE(listedTexts(content), expected);
        // The message and the list take turns: exactly one of the two is visible for any query.
        QCOMPARE(content->emptyText()->isVisible(), expected.isEmpty());
        QCOMPARE(content->list()->isVisible(), !expected.isEmpty());
    }

    // Forgets one memory by mouse and the other by keyboard, following each through list, store
    // and message, and the first one into the saved file as well.
    void forgettingRewritesTheFile()
    {
        RailApp f;
        MemoryPopoverContent *content = nullptr;
        QVERIFY(openMemoriesWithTwo(f, content));
        QCOMPARE(listedTexts(content), (QStringList{QStringLiteral("둘째"), QStringLiteral("첫째")}));

        // "잊기" on the top card, by mouse.
        const QRect row = content->list()->visualRect(content->model()->index(0));
        // visualRect() gives viewport coordinates, so the click goes to the viewport and not to
        // the list. "잊기" is an area that the delegate computes within the card, not a widget that
        // could be found and clicked.
        QTest::mouseClick(content->list()->viewport(), Qt::LeftButton, {},
                          content->delegate()->forgetRect(row).center());
        QCOMPARE(listedTexts(content), QStringList{QStringLiteral("첫째")});
        // Has pending writes finished before the file is read, so that the check does not depend
        // on how quickly they reach the disk.
        FileWriter::shared().flush();
        QFile file(f.store()->memoryFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto saved = BarToolsStore::decodeMemories(file.readAll());
        QVERIFY(saved);
        QCOMPARE(saved->size(), 1);
        QCOMPARE(saved->first().text, QStringLiteral("첫째"));

        // The last one by keyboard: Delete on the focused card.
        content->list()->setFocus();
        // Delete acts on the current card, and focus alone does not say which that is. Row 0 is
        // now "첫째", the one that was left.
        content->list()->setCurrentIndex(content->model()->index(0));
        QTest::keyClick(content->list(), Qt::Key_Delete);
        QVERIFY(f.store()->memories().isEmpty());
        QVERIFY(content->emptyText()->isVisible());
        QCOMPARE(content->emptyText()->text(),
                 QStringLiteral("저장된 기억이 없습니다. 회의를 요약하면 결정 사항과 할 일이 자동으로 정리됩니다."));

        // A memory added while the popover is open shows at once.
        f.store()->ingestMemories(summarised(QStringLiteral("회의"), {QStringLiteral("새 결정")}, {}));
        // The content is the same object as before, so this checks that its model follows the
        // store without the popover being reopened, and that it recovers from the empty state.
        QCOMPARE(listedTexts(content), QStringList{QStringLiteral("새 결정")});
    }

    // After a click on a card, Backspace (meant for the search field) forgets
    // nothing; Delete forgets the focused card.
    void onlyDeleteForgets_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << QStringList{QStringLiteral("둘째"), QStringLiteral("첫째")};
        QTest::newRow("Delete") << int(Qt::Key_Delete) << QStringList{QStringLiteral("첫째")};
    }
    // The expected list doubles as the expected store size, so a card that disappeared from the
    // view while its memory stayed in the store would be noticed.
    void onlyDeleteForgets()
    {
        QFETCH(int, key);
        QFETCH(QStringList, left);
        RailApp f;
        MemoryPopoverContent *content = nullptr;
        QVERIFY(openMemoriesWithTwo(f, content));
        const QRect row = content->list()->visualRect(content->model()->index(0));
        // A point near the card's top left corner, away from "잊기". The next two checks confirm
        // that the click forgot nothing and made the card current.
        QTest::mouseClick(content->list()->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 20, row.top() + 12));
        QCOMPARE(listedTexts(content), (QStringList{QStringLiteral("둘째"), QStringLiteral("첫째")}));
        QCOMPARE(content->list()->currentIndex().row(), 0);
        content->list()->setFocus();
        QTest::keyClick(content->list(), Qt::Key(key));
        QCOMPARE(listedTexts(content), left);
        QCOMPARE(f.store()->memories().size(), left.size());
    }

    // Closes with the popover's own button and not the rail's, so this way of closing must also
    // discard the typed query.
    void memorySearchStartsEmptyWhenReopened()
    {
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::memory));
        QTest::keyClicks(memoryContent()->searchField(), QStringLiteral("abc"));
        QTest::mouseClick(rail().popoverView()->closeButton(), Qt::LeftButton);
        QVERIFY(clickTool(EdgeBarTool::memory));
        QCOMPARE(memoryContent()->searchField()->text(), QString());
    }

    void settingsOpenOnTheMeetingTab()
    {
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::settings));
        QCOMPARE(settingsContent()->currentTab(), int(BarSettingsPopoverContent::meetingTab));
        QVERIFY(!settingsContent()->engineName()->text().isEmpty());
        QTest::mouseClick(control<FlatButton>(QStringLiteral("도구")), Qt::LeftButton);
        QCOMPARE(settingsContent()->currentTab(), int(BarSettingsPopoverContent::toolsTab));
        // The first click closes the popover and the second opens it again. The tools tab chosen
        // before must not be remembered.
        QVERIFY(clickTool(EdgeBarTool::settings));
        QVERIFY(clickTool(EdgeBarTool::settings));
        QCOMPARE(settingsContent()->currentTab(), int(BarSettingsPopoverContent::meetingTab));
    }

    // Every tool except settings has a switch; without that exception the settings row would look
    // for a box that does not exist. The second column is the tab index to show before the switch
    // is searched for by its label.
    void settingsSwitches_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("tab");
        for (EdgeBarTool t : allCases<EdgeBarTool>()) {
            if (t != EdgeBarTool::settings)
                QTest::newRow(qPrintable(rawValue(t))) << BarSettingsPopoverContent::switchLabel(t) << 0;
        }
        QTest::newRow("pin") << QStringLiteral("막대 화면 가장자리에 고정") << 1;
        QTest::newRow("haptic") << QStringLiteral("막대 도구 전환 시 햅틱 피드백") << 2;
        QTest::newRow("system audio") << QStringLiteral("화상회의 시스템 오디오 함께 녹음") << 2;
    }
    void settingsSwitches()
    {
        QFETCH(QString, label);
        QFETCH(int, tab);
        RailApp f;
        BarToolsStore *store = f.store();
        // Finds the stored value that belongs to a label, so one test body serves all the rows. A
        // label that matches nothing gives false and fails the first check on stored(), instead of
        // passing unnoticed.
        auto stored = [&]() -> bool {
            if (label == QStringLiteral("막대 화면 가장자리에 고정"))
                return store->barPinned();
            if (label == QStringLiteral("막대 도구 전환 시 햅틱 피드백"))
                return store->hapticFeedbackEnabled();
            if (label == QStringLiteral("화상회의 시스템 오디오 함께 녹음"))
                return f.state->recorder()->captureSystemAudio();
            for (EdgeBarTool t : allCases<EdgeBarTool>()) {
                if (BarSettingsPopoverContent::switchLabel(t) == label)
                    return store->enabledTools().contains(t);
            }
            return false;
        };
        QVERIFY(clickTool(EdgeBarTool::settings));
        settingsContent()->setCurrentTab(tab);
        auto *box = control<QCheckBox>(label);
        QVERIFY(box);
        // Every switch starts on, and the box has to agree with the store before the click as well
        // as after it. A box wired to the wrong value could otherwise look right after one change.
        QVERIFY(box->isChecked());
        QVERIFY(stored());
        clickCheckBox(box);
        QVERIFY(!stored());
        QVERIFY(!box->isChecked());
        // By keyboard as well.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(stored());
        QVERIFY(box->isChecked());
    }

    // The link between switch and store runs both ways, which risks an echo: a switch moved by the
    // store must not write the change back.
    void toolSwitchesFollowTheStoreWithoutWriting()
    {
        RailApp f;
        QVERIFY(clickTool(EdgeBarTool::settings));
        settingsContent()->setCurrentTab(BarSettingsPopoverContent::toolsTab);
        QCheckBox *calendar = settingsContent()->toolSwitch(EdgeBarTool::calendar);
        QVERIFY(!settingsContent()->toolSwitch(EdgeBarTool::settings));
        // Turning calendar off and on moves it to the end of the rail.
        clickCheckBox(calendar);
        clickCheckBox(calendar);
        // Switching off removes the tool from the list and switching on appends it, so two clicks
        // restore the switch but not the old position. Both the store and the rail's buttons must
        // show this.
        QCOMPARE(f.store()->enabledTools().last(), EdgeBarTool::calendar);
        QCOMPARE(rail().railView()->toolButtons().last()->tool(), EdgeBarTool::calendar);
        // A change made elsewhere moves the switch and writes nothing more.
        QSignalSpy changed(f.store(), &BarToolsStore::enabledToolsChanged);
        f.store()->toggleToolVisibility(EdgeBarTool::tray);
        QVERIFY(!settingsContent()->toolSwitch(EdgeBarTool::tray)->isChecked());
        // The toggle itself accounts for the one signal. If the tray switch wrote back when it
        // moved, a second would be counted here.
        QCOMPARE(changed.count(), 1);
    }

    // The stepper works from 1 to 15, but a stored value may lie outside that range. 30 is left
    // alone until a button is pressed; one step down then gives 15, the nearest value in range,
    // and not 29.
    void countdownStepper_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("clicks"); // + up, - down
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("label");
        QTest::newRow("opening writes nothing") << 30 << 0 << 30 << QStringLiteral("회의 카운트다운: 30분 전");
        QTest::newRow("down from above the range") << 30 << -1 << 15 << QStringLiteral("회의 카운트다운: 15분 전");
        // From 14 the first click reaches 15 and the other two change nothing.
        QTest::newRow("up stops at 15") << 14 << 3 << 15 << QStringLiteral("회의 카운트다운: 15분 전");
        QTest::newRow("down stops at 1") << 2 << -3 << 1 << QStringLiteral("회의 카운트다운: 1분 전");
        QTest::newRow("one step") << 5 << 1 << 6 << QStringLiteral("회의 카운트다운: 6분 전");
    }
    void countdownStepper()
    {
        QFETCH(int, stored);
        QFETCH(int, clicks);
        QFETCH(int, expected);
        QFETCH(QString, label);
        TempHome home;
        // Stored after TempHome has been set up and before AppState is built, so that the state
        // starts with this value as it would after a restart.
        Settings::setValue(QStringLiteral("talvik.mac.peekMinutes"), stored);
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
        QVERIFY(QTest::qWaitForWindowExposed(app.openMainWindow()));
        QVERIFY(clickTool(EdgeBarTool::settings));
        settingsContent()->setCurrentTab(BarSettingsPopoverContent::peekTab);
        // With 0 clicks the down button is picked but the loop never presses it, so that row only
        // opens the tab and checks that 30 is still stored.
        FlatButton *step = clicks > 0 ? settingsContent()->countdownUp() : settingsContent()->countdownDown();
        for (int i = 0; i < std::abs(clicks); ++i)
            QTest::mouseClick(step, Qt::LeftButton);
        QCOMPARE(state.barTools()->peekCountdownMinutes(), expected);
        QCOMPARE(Settings::value(QStringLiteral("talvik.mac.peekMinutes")).toInt(), expected);
        QCOMPARE(settingsContent()->countdownLabel()->text(), label);
        // The expected value also tells which button must be off: at 15 up is disabled, at 1 down
        // is disabled, and at 30 up is disabled while down still works.
        QCOMPARE(settingsContent()->countdownUp()->isEnabled(), expected < 15);
        QCOMPARE(settingsContent()->countdownDown()->isEnabled(), expected > 1);
        // The window controller is shared by the whole process, while state is destroyed on
        // return, so it is told that no tool is open while state still exists.
        EdgeRailWindows::shared().syncPopover(std::nullopt, &state);
    }

    // The inner block is the first run of the application and its end is the shutdown. TempHome
    // stands outside it, so the settings saved there are still in place for the second AppState.
    void positionChoiceMovesTheRailAndLasts()
    {
        TempHome home;
        {
            AppState state;
            TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
            QVERIFY(QTest::qWaitForWindowExposed(app.openMainWindow()));
            QVERIFY(clickTool(EdgeBarTool::settings));
            settingsContent()->setCurrentTab(BarSettingsPopoverContent::peekTab);
            QComboBox *choice = settingsContent()->positionChoice();
            QCOMPARE(choice->currentText(), QStringLiteral("화면 오른쪽"));
            QCOMPARE(choice->itemText(2), QStringLiteral("숨김 (트레이 아이콘만 사용)"));
            choice->setFocus();
            // On a closed combo box the Down key moves straight to the next entry, with no popup
            // involved.
            QTest::keyClick(choice, Qt::Key_Down); // to "화면 왼쪽"
            QCOMPARE(state.edgeRailPosition(), EdgeRailPosition::left);
            QCOMPARE(rail().railWindow()->x(), EdgeRailWindows::workArea().x() + 10);
            // Set elsewhere, the choice follows.
            state.setEdgeRailPosition(EdgeRailPosition::right);
            QCOMPARE(choice->currentText(), QStringLiteral("화면 오른쪽"));
            // Puts the choice back to left just before the first run ends. A second run that lost
            // the setting would come up on the right, where the first one started, and so fail
            // below.
            QTest::keyClick(choice, Qt::Key_Down);
            EdgeRailWindows::shared().syncPopover(std::nullopt, &state);
        }
        // A restart places the rail on the left.
        AppState state;
        TalvikMacApp app(&state, TalvikMacApp::Options{false, false});
        QVERIFY(QTest::qWaitForWindowExposed(app.openMainWindow()));
        QCOMPARE(state.edgeRailPosition(), EdgeRailPosition::left);
        QTRY_VERIFY_WITH_TIMEOUT(rail().railWindow()->isVisible(), kLoadedWaitMs);
        QCOMPARE(rail().railWindow()->x(), EdgeRailWindows::workArea().x() + 10);
    }

    void openingTheModelHub_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("space");
        QTest::addColumn<bool>("windowOpen");
        QTest::newRow("model hub, window open") << QStringLiteral("Model Hub 열기") << int(WorkspaceSpace::models) << true;
        QTest::newRow("model hub, window closed") << QStringLiteral("Model Hub 열기") << int(WorkspaceSpace::models)
                                                  << false;
        QTest::newRow("sync, window open") << QStringLiteral("iPhone 동기화") << int(WorkspaceSpace::sync) << true;
    }
    // Starts from the settings popover with a main window open or already closed. Either way there
    // must be exactly one main window at the end, reused or newly made, showing the requested
    // space.
    void openingTheModelHub()
    {
        QFETCH(QString, button);
        QFETCH(int, space);
        QFETCH(bool, windowOpen);
        RailApp f;
        if (!windowOpen) {
            f.window->close();
            // Closing takes effect through the event loop. Going on too early would leave the old
            // window in the list and turn the row into the "window open" case.
            QTRY_VERIFY_WITH_TIMEOUT(f.app->mainWindows().isEmpty(), kLoadedWaitMs);
        }
        QVERIFY(clickTool(EdgeBarTool::settings));
        // The popover must be active first, so that the main window becoming active at the end is
        // a result of the button and not left over from the start.
        QTRY_VERIFY_WITH_TIMEOUT(rail().popoverWindow()->isActiveWindow(), kLoadedWaitMs);
        QTest::mouseClick(control<FlatButton>(button), Qt::LeftButton);
        QCOMPARE(f.state->activeSpace(), WorkspaceSpace(space));
        QCOMPARE(f.store()->activeTool(), std::nullopt);
        // The tool is cleared in the store, yet the popover stays on the screen. The two do not
        // always go together, so one cannot be taken as proof of the other.
        QVERIFY(rail().popoverWindow()->isVisible());
        QCOMPARE(f.app->mainWindows().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), f.app->mainWindows().first(), kLoadedWaitMs);
    }
};

QTEST_MAIN(tst_RailPopovers)
#include "tst_rail_popovers.moc"
