// The clipboard popover over the store and a pasteboard the test writes:
// the switch and its two states, which entries are listed, the cards, the
// star, and copying back with its toast; the buttons name their entries.

#include "support/FakePasteboard.h"
#include "RailToolsFixtures.h"
#include "support/TestSupport.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "services/BarToolsStore.h"
#include "ui/FlatButton.h"
#include "ui/rail/ClipboardPopoverContent.h"
#include "ui/rail/RailContentParts.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

QList<ClipboardItem> entries(const QStringList &texts, int favouriteIndex = -1)
{
    QList<ClipboardItem> out;
    for (int i = 0; i < texts.size(); ++i) {
        ClipboardItem item;
        item.text = texts.at(i);
        item.searchKey = BarToolsStore::clipboardSearchKey(item.text);
        item.isFavorite = i == favouriteIndex;
        out << item;
    }
    return out;
}

QStringList textsOf(const QList<ClipboardItem> &items)
{
    QStringList out;
    for (const ClipboardItem &i : items)
        out << i.text;
    return out;
}

using RailToolsFixtures::named;

struct Fixture {
    TempHome home;
    ManualClock clock;
    FakePasteboard pb;
    std::unique_ptr<AppState> app;
    std::unique_ptr<ClipboardPopoverContent> view;

    Fixture()
    {
        app = std::make_unique<AppState>();
        RailToolsFixtures::waitForEngineStart(app.get());
        view = std::make_unique<ClipboardPopoverContent>(app.get());
        view->setFixedWidth(328);
        view->show();
    }
    BarToolsStore *store() const { return app->barTools(); }
    QCheckBox *toggle() const { return view->findChild<QCheckBox *>(); }
    QLineEdit *search() const { return named<QLineEdit>(view.get(), QStringLiteral("복사한 내용 검색")); }
    bool showsText(const QString &text) const { return RailToolsFixtures::showsText(view.get(), text); }
};

const QString kOff = QStringLiteral("보안을 위해 클립보드 기록은 기본 꺼짐 상태입니다. 켜면 앱 실행 중에만 메모리에 임시 보관되며 "
                                    "비밀번호 관리자 항목은 자동 제외됩니다.");
const QString kEmpty = QStringLiteral("클립보드 기록이 없습니다. 텍스트를 복사하면 여기에 자동으로 쌓입니다.");

} // namespace

class TestClipboardPopover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void switchStates();
    void filter_data();
    void filter();
    void cardsFollowTheStore();
    void copyBackToasts();
    void longTextShowsThreeLines();
};

void TestClipboardPopover::switchStates()
{
    Fixture f;
    QVERIFY(!f.toggle()->isChecked());
    QVERIFY(f.showsText(kOff));
    QVERIFY(!f.search());
    QVERIFY(!f.showsText(kEmpty));
    // The explanation is a Tab stop and is heard with the switch.
    QVERIFY(f.view->findChild<ReadableLabel *>()->focusPolicy() & Qt::TabFocus);
    QCOMPARE(f.view->findChild<ReadableLabel *>()->text(), kOff);
    QCOMPARE(f.toggle()->accessibleDescription(), kOff);

    // On through the switch: the store and the setting follow, the field and
    // the empty text show.
    f.toggle()->click();
    QVERIFY(f.store()->clipboardMonitoringEnabled());
    QCOMPARE(Settings::boolean(QStringLiteral("talvik.mac.clipboardEnabled"), false), true);
    QVERIFY(!f.showsText(kOff));
    QCOMPARE(f.toggle()->accessibleDescription(), QString());
    QVERIFY(f.search());
    QVERIFY(f.showsText(kEmpty));

    // A query survives switching off and on; off empties the history.
    f.pb.copy(QStringLiteral("hello"));
    f.clock.advance(BarToolsStore::kClipboardPollMs);
    QCOMPARE(textsOf(f.view->shownItems()), QStringList{"hello"});
    f.search()->setText(QStringLiteral("hel"));
    f.store()->setClipboardMonitoringEnabled(false);
    QVERIFY(!f.toggle()->isChecked());
    QVERIFY(f.showsText(kOff));
    f.toggle()->click();
    QCOMPARE(f.view->query(), QStringLiteral("hel"));
    QVERIFY(f.view->shownItems().isEmpty());
    QVERIFY(f.showsText(kEmpty));
}

void TestClipboardPopover::filter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("shown");

    const QStringList thirty = [] {
        QStringList t;
        for (int i = 0; i < 30; ++i)
            t << QStringLiteral("entry %1").arg(i);
        return t;
    }();
    QTest::newRow("empty: the 25 newest") << QString() << thirty.mid(0, 25);
    QTest::newRow("spaces and tabs only, as empty") << QStringLiteral(" \t ") << thirty.mid(0, 25);
    QTest::newRow("a leading space counts") << QStringLiteral(" ntry") << QStringList();
    QTest::newRow("letter case ignored") << QStringLiteral("ENTRY 2") << QStringList{"entry 2", "entry 20", "entry 21",
                                                                                     "entry 22", "entry 23",
                                                                                     "entry 24", "entry 25",
                                                                                     "entry 26", "entry 27",
                                                                                     "entry 28", "entry 29"};
    QTest::newRow("an old favourite found") << QStringLiteral("29") << QStringList{"entry 29"};
    QTest::newRow("nothing found") << QStringLiteral("없음") << QStringList();
}

void TestClipboardPopover::filter()
{
    QFETCH(QString, query);
    QFETCH(QStringList, shown);

    QStringList thirty;
    for (int i = 0; i < 30; ++i)
        thirty << QStringLiteral("entry %1").arg(i);
    // The oldest entry is a favourite: it keeps its place and is past the first 25.
    QList<ClipboardItem> items = entries(thirty, 29);
    QCOMPARE(textsOf(ClipboardPopoverContent::matching(items, query)), shown);

    // Entries without a folded form (as a test builds them) match the same way.
    for (ClipboardItem &i : items)
        i.searchKey.clear();
    QCOMPARE(textsOf(ClipboardPopoverContent::matching(items, query)), shown);

    // The view shows the same, with the empty text when nothing matches.
    Fixture f;
    f.store()->setClipboardMonitoringEnabled(true);
    f.store()->setClipboardItems(entries(thirty, 29));
    f.search()->setText(query);
    QCOMPARE(textsOf(f.view->shownItems()), shown);
    QCOMPARE(f.showsText(kEmpty), shown.isEmpty());
}

void TestClipboardPopover::cardsFollowTheStore()
{
    Fixture f;
    f.store()->setClipboardMonitoringEnabled(true);
    f.pb.copy(QStringLiteral("first"));
    f.clock.advance(BarToolsStore::kClipboardPollMs);
    f.pb.copy(QStringLiteral("Décomposé 한글"));
    f.clock.advance(BarToolsStore::kClipboardPollMs);
    QCOMPARE(textsOf(f.view->shownItems()), (QStringList{"Décomposé 한글", "first"}));

    // A query in another case and normal form finds the entry taken by the monitor.
    f.search()->setText(QStringLiteral("DE\u0301COMPOSE\u0301 한"));
    QCOMPARE(textsOf(f.view->shownItems()), QStringList{"Décomposé 한글"});
    f.search()->clear();

    // Each row's buttons name the entry they act on, also once the rows are
    // refilled (the first row showed "first" before).
    QVERIFY(named<FlatButton>(f.view.get(), QStringLiteral("복사: Décomposé 한글")));
    QVERIFY(named<FlatButton>(f.view.get(), QStringLiteral("복사: first")));
    QVERIFY(named<FlatButton>(f.view.get(), QStringLiteral("즐겨찾기: first")));

    // The star flips the favourite mark of its own entry, in place: a
    // toggle a screen reader hears checked or not, under the same name.
    FlatButton *star = named<FlatButton>(f.view.get(), QStringLiteral("즐겨찾기: Décomposé 한글"));
    QVERIFY(star);
    QAccessibleInterface *heard = QAccessible::queryAccessibleInterface(star);
    QVERIFY(heard->state().checkable);
    QVERIFY(!heard->state().checked);
    for (const bool favourite : {true, false}) {
        star->click();
        QCOMPARE(f.store()->clipboardItems().at(0).isFavorite, favourite);
        QCOMPARE(named<FlatButton>(f.view.get(), QStringLiteral("즐겨찾기: Décomposé 한글")), star);
        QCOMPARE(bool(QAccessible::queryAccessibleInterface(star)->state().checked), favourite);
        QVERIFY(!f.store()->clipboardItems().at(1).isFavorite);
        QVERIFY(!QAccessible::queryAccessibleInterface(named<FlatButton>(f.view.get(), QStringLiteral("즐겨찾기: first")))
                     ->state()
                     .checked);
    }
    QCOMPARE(textsOf(f.view->shownItems()), (QStringList{"Décomposé 한글", "first"}));
}

void TestClipboardPopover::copyBackToasts()
{
    Fixture f;
    f.store()->setClipboardMonitoringEnabled(true);
    for (const char *t : {"A", "B"}) {
        f.pb.copy(QString::fromLatin1(t));
        f.clock.advance(BarToolsStore::kClipboardPollMs);
    }
    // The copy button a screen reader hears names its entry.
    QVERIFY(named<FlatButton>(f.view.get(), QStringLiteral("복사: B")));
    FlatButton *copyA = named<FlatButton>(f.view.get(), QStringLiteral("복사: A"));
    QVERIFY(copyA);
    copyA->click(); // the older one
    QCOMPARE(f.pb.string(), std::optional<QString>(QStringLiteral("A")));
    QCOMPARE(f.app->toastMessage(), std::optional<QString>(QStringLiteral("클립보드에 복사했습니다.")));
    f.clock.advance(BarToolsStore::kClipboardPollMs);
    QCOMPARE(textsOf(f.view->shownItems()), (QStringList{"B", "A"}));
}

void TestClipboardPopover::longTextShowsThreeLines()
{
    Fixture f;
    f.store()->setClipboardMonitoringEnabled(true);
    QString log;
    for (int i = 0; log.size() < 200 * 1024; ++i)
        log += QStringLiteral("2026-12-16 15:%1 INFO request served in %2 ms\n").arg(i % 60).arg(i);
    f.pb.copy(log);
    f.clock.advance(BarToolsStore::kClipboardPollMs);
    f.view->adjustSize();
    auto *label = f.view->findChild<ClampedTextLabel *>();
    QVERIFY(label);
    const QStringList lines = label->displayedLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("2026-12-16 15:0 INFO")));
    QVERIFY(lines.at(2).endsWith(QChar(0x2026)));
    QCOMPARE(label->height(), 3 * label->fontMetrics().lineSpacing());

    // The buttons name the entry by its start, as the card gives it to a
    // screen reader, never the whole log.
    FlatButton *copy = nullptr;
    for (FlatButton *b : f.view->findChildren<FlatButton *>())
        if (b->accessibleName().startsWith(QStringLiteral("복사: ")))
            copy = b;
    QVERIFY(copy);
    QCOMPARE(copy->accessibleName(), QStringLiteral("복사: ") + label->accessibleName());
    QVERIFY(copy->accessibleName().startsWith(QStringLiteral("복사: 2026-12-16 15:0 INFO request served in 0 ms 2026")));
    QVERIFY(copy->accessibleName().size() < 1000);
}

QTEST_MAIN(TestClipboardPopover)
#include "tst_clipboard_popover.moc"
