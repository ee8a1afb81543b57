// What a screen reader asks of a scroll area whose scroll bars come and go:
// a child index counted before a bar hid answers "no child" and never reads
// past the children.

#include "ui/ScrollAreaAccessible.h"
#include "support/LoadedWait.h"

#include <QAccessible>
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>

class tst_ScrollAreaAccessible : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { ScrollAreaAccessible::install(); }

    void staleIndexAfterScrollBarsHide_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("one past the viewport") << 1;
        QTest::newRow("the former last child") << 2;
        QTest::newRow("well past the end") << 64;
        QTest::newRow("negative") << -1;
    }
    void staleIndexAfterScrollBarsHide()
    {
        QFETCH(int, index);
        QScrollArea area;
        area.resize(200, 150);
        auto *content = new QWidget;
        content->setFixedSize(800, 600);
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));

        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&area);
        QVERIFY(iface);
        QTRY_VERIFY_WITH_TIMEOUT(
            area.verticalScrollBar()->isVisible() && area.horizontalScrollBar()->isVisible(), kLoadedWaitMs);
        QCOMPARE(iface->childCount(), 3); // the viewport and both bars' containers

        // The content shrinks: both bars hide while a reader holds its count.
        content->setFixedSize(50, 50);
        QTRY_VERIFY_WITH_TIMEOUT(
            !area.verticalScrollBar()->isVisible() && !area.horizontalScrollBar()->isVisible(), kLoadedWaitMs);
        QCOMPARE(iface->childCount(), 1);
        QCOMPARE(iface->child(index), nullptr);

        QAccessibleInterface *viewport = iface->child(0);
        QVERIFY(viewport);
        QCOMPARE(viewport->object(), area.viewport());
        QCOMPARE(iface->indexOfChild(viewport), 0);
        QCOMPARE(viewport->parent(), iface);
    }

    // Views with their own interface keep it: a list still shows its rows.
    void itemViewsKeepTheirInterface()
    {
        QStringListModel model({QStringLiteral("가"), QStringLiteral("나")});
        QListView view;
        view.setModel(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::List);
        QVERIFY(iface->tableInterface());
        QCOMPARE(iface->tableInterface()->rowCount(), 2);
    }
};

QTEST_MAIN(tst_ScrollAreaAccessible)
#include "tst_scroll_area_accessible.moc"
