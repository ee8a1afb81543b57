// The names and values a screen reader is given: every combo box, field and
// list that Tab reaches has a name of its own (for a combo box, the label
// Qt relates it to on Linux, where its name is its value); a combo box
// changed by the keyboard tells its new value; a rail popover says its name
// at every opening.

#include "support/Announcements.h"
#include "support/LoadedWait.h"
#include "shell/ShellFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "services/ModelHubStore.h"
#include "ui/TalvikTheme.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/TranscriptPane.h"
#include "ui/modelhub/ExternalAPIConfigSheet.h"
#include "ui/panels/GlobalContextAssistantView.h"
#include "ui/panels/LiveTranslatePanelView.h"
#include "ui/rail/EdgeBarPopoverView.h"
#include "ui/rail/EdgeRailWindows.h"
#include "ui/rail/VoicePopoverContent.h"
#include "ui/settings/SettingsDetailView.h"
#include "ui/shell/MainShellView.h"
#include "ui/translate/LiveTranslateSidebarPanel.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

QAccessibleInterface *iface(QObject *o)
{
    return QAccessible::queryAccessibleInterface(o);
}

// The name a screen reader gives `w`. Qt on Linux names a combo box by its
// current text and hands a reader its label through the label relation.
QString heardName(QWidget *w)
{
    if (qobject_cast<QComboBox *>(w)) {
        QStringList labels;
        for (const auto &[label, relation] : iface(w)->relations(QAccessible::Label))
            labels.append(label->text(QAccessible::Name));
        return labels.join(QLatin1Char(' '));
    }
    return iface(w)->text(QAccessible::Name);
}

// The combo boxes, fields and lists in `root` that take the focus by Tab
// (Qt's own parts of a combo or spin box, and a combo box's popup, aside),
// each with what is wrong with its name; empty when every one is named.
QStringList unnamed(QWidget *root)
{
    QStringList out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        auto *combo = qobject_cast<QComboBox *>(w);
        auto *field = qobject_cast<QLineEdit *>(w);
        auto *list = qobject_cast<QAbstractItemView *>(w);
        auto *spin = qobject_cast<QAbstractSpinBox *>(w);
        if (!combo && !field && !list && !spin)
            continue;
        if (!(w->focusPolicy() & Qt::TabFocus))
            continue;
        bool inner = false;
        for (QWidget *up = w->parentWidget(); up && up != root; up = up->parentWidget())
            inner = inner || qobject_cast<QComboBox *>(up) || qobject_cast<QAbstractSpinBox *>(up);
        if (inner)
            continue;
        const QString name = heardName(w).trimmed();
        const QString what = QStringLiteral("%1 %2 \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()),
                                                                  w->objectName(), name);
        if (name.isEmpty())
            out.append(what + QStringLiteral(": no name"));
        else if (field && name == field->placeholderText().trimmed())
            out.append(what + QStringLiteral(": named by its placeholder"));
        else if (combo && (name == combo->currentText() || combo->accessibleName().isEmpty()))
            out.append(what + QStringLiteral(": named by its value"));
    }
    return out;
}

} // namespace

class tst_ReaderNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TalvikTheme::applyApplicationLook(*qApp);
        Announcements::listen();
        QVERIFY(QAccessible::isActive());
    }
    void init() { Announcements::listen(); }

    // Every workspace of the main window, the palette, every rail popover,
    // the floating panels and the external engine's sheet.
    void everyFieldHasItsOwnName_data()
    {
        QTest::addColumn<QString>("view");
        for (const char *space : {"meetings", "liveTranslate", "people", "models", "sync", "settings"})
            QTest::newRow(space) << QString::fromLatin1(space);
        QTest::newRow("palette") << QStringLiteral("palette");
        for (EdgeBarTool tool : allCases<EdgeBarTool>())
            QTest::addRow("popover %s", qPrintable(rawValue(tool))) << QStringLiteral("popover:") + rawValue(tool);
        QTest::newRow("live translate panel") << QStringLiteral("livePanel");
        QTest::newRow("context panel") << QStringLiteral("contextPanel");
        QTest::newRow("external engine sheet") << QStringLiteral("sheet");
    }
    void everyFieldHasItsOwnName()
    {
        QFETCH(QString, view);
        const QList<MeetingRecord> meetings = ShellFixtures::sampleMeetings();
        ShellFixtures::AppWindow f({.meetings = meetings});
        f.state->setSelectedMeetingID(meetings.first().id);
        std::unique_ptr<QWidget> own;
        QWidget *root = f.window;
        if (view.startsWith(QLatin1String("popover:"))) {
            const auto tool = enumFromRaw<EdgeBarTool>(view.mid(8));
            QVERIFY(tool);
            own = std::make_unique<EdgeBarPopoverView>(*tool, f.state.get(), nullptr);
            root = own.get();
        } else if (view == QLatin1String("livePanel")) {
            own = std::make_unique<LiveTranslatePanelView>(f.state.get());
            root = own.get();
        } else if (view == QLatin1String("contextPanel")) {
            own = std::make_unique<GlobalContextAssistantView>(f.state.get());
            root = own.get();
        } else if (view == QLatin1String("sheet")) {
            const auto entry = ModelHubStore::catalogEntry(QStringLiteral("byok-openai"));
            QVERIFY(entry);
            root = new ExternalAPIConfigSheet(f.state.get(), *entry, f.window);
        } else if (view == QLatin1String("palette")) {
            f.state->setShowCommandPalette(true);
            QVERIFY(f.window->shell()->palette());
        } else {
            const auto space = enumFromRaw<WorkspaceSpace>(view);
            QVERIFY(space);
            f.state->setActiveSpace(*space);
        }
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        const QStringList wrong = unnamed(root);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    }

    // A closed combo box changed by the arrow keys says its new value, once
    // for each change; the same value again says nothing.
    void comboChangedByKeySaysItsValue_data()
    {
        QTest::addColumn<QString>("combo");
        QTest::newRow("settings: rail position") << QStringLiteral("settings");
        QTest::newRow("live translate: output language") << QStringLiteral("liveLanguage");
        QTest::newRow("live translate: output device") << QStringLiteral("liveDevice");
        QTest::newRow("floating panel: language") << QStringLiteral("panelLanguage");
        QTest::newRow("voice popover: language") << QStringLiteral("voiceLanguage");
    }
    void comboChangedByKeySaysItsValue()
    {
        QFETCH(QString, combo);
        TempHome home;
        AppState app;
        std::unique_ptr<QWidget> view;
        QComboBox *box = nullptr;
        if (combo == QLatin1String("settings")) {
            auto *v = new SettingsDetailView(&app);
            view.reset(v);
            box = v->railPositionChoice();
        } else if (combo == QLatin1String("liveLanguage") || combo == QLatin1String("liveDevice")) {
            view = std::make_unique<LiveTranslateSidebarPanel>(&app);
            box = combo == QLatin1String("liveDevice") ? view->findChild<QComboBox *>(QStringLiteral("outputDevice"))
                                                       : view->findChildren<QComboBox *>().first();
        } else if (combo == QLatin1String("panelLanguage")) {
            view = std::make_unique<LiveTranslatePanelView>(&app);
            box = view->findChild<QComboBox *>();
        } else {
            view = std::make_unique<VoicePopoverContent>(&app);
            box = view->findChild<QComboBox *>();
        }
        QVERIFY(box);
        if (box->count() < 2) {
            // The output devices are the sound server's.
            QVERIFY(combo == QLatin1String("liveDevice"));
            QSKIP("fewer than two output devices on this machine");
        }
        view->show();
        QApplication::setActiveWindow(view.get());
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        box->setCurrentIndex(0);
        box->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(box->hasFocus(), kLoadedWaitMs);

        Announcements::listen();
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(box->currentIndex(), 1);
        QCOMPARE(Announcements::said(), QStringList{box->itemText(1)});
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->currentIndex(), 0);
        QCOMPARE(Announcements::said(), (QStringList{box->itemText(1), box->itemText(0)}));
        // Up on the first choice changes nothing and says nothing.
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(Announcements::said().size(), 2);
        // A change the user did not make by a key on the box is not said.
        QCoreApplication::processEvents();
        box->setCurrentIndex(1);
        QCOMPARE(Announcements::said().size(), 2);
    }

    // Every opening of a rail popover says the tool's name, once: one opened
    // over another, and the same one opened again after it closed.
    void popoverSaysItsNameAtEveryOpening()
    {
        ShellFixtures::AppWindow f({.meetings = QList<MeetingRecord>{}});
        QApplication::setActiveWindow(f.window);
        QVERIFY(QTest::qWaitForWindowActive(f.window));
        EdgeRailWindows &rail = EdgeRailWindows::shared();
        struct Closer {
            AppState *app;
            ~Closer() { EdgeRailWindows::shared().syncPopover(std::nullopt, app); }
        } closer{f.state.get()};
        const QList<std::pair<EdgeBarTool, bool>> openings{
            {EdgeBarTool::notes, false},     {EdgeBarTool::clipboard, false}, // over the open one
            {EdgeBarTool::clipboard, true},  {EdgeBarTool::notes, true},      // after a close
            {EdgeBarTool::notes, true},
        };
        for (const auto &[tool, closeFirst] : openings) {
            if (closeFirst) {
                rail.closePopover(f.state.get());
                QVERIFY(!rail.popoverWindow()->isVisible());
                QTest::qWait(600); // the same words at once are one announcement
            }
            Announcements::listen();
            rail.openFromMenu(tool, f.state.get(), f.window);
            const QString title = EdgeBarTools::title(tool);
            QTRY_COMPARE_WITH_TIMEOUT(Announcements::count(title), 1, kLoadedWaitMs);
            // Said once, whether the window became active or not.
            QTest::qWait(EdgeBarPopoverView::kNameWaitMs + 100);
            QVERIFY2(Announcements::said() == QStringList{title},
                     qPrintable(Announcements::said().join(QStringLiteral(" | "))));
        }
    }
};

QTEST_MAIN(tst_ReaderNames)
#include "tst_reader_names.moc"
