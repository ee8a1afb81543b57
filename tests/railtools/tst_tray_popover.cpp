// The tray popover with drops shaped like a file manager's: which drags
// highlight and are taken, the rows and their sizes and tooltips, "비우기",
// and "보기" through the desktop's file manager service on the session bus or,
// with nothing on the system to show the file, a toast saying so.

#include "RailToolsFixtures.h"
#include "support/TestSupport.h"
#include "support/ToolTips.h"

#include "app/AppState.h"
#include "services/BarToolsStore.h"
#include "ui/FlatButton.h"
#include "ui/rail/RailContentParts.h"
#include "ui/rail/TrayPopoverContent.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Records what the application asks the file manager to show.
class RecordingFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One entry per ShowItems call, so the outer size counts calls and each entry's size counts
    // the URIs passed in that call.
    QList<QStringList> shown;
public Q_SLOTS:
    // Exported because registerObject is given ExportScriptableSlots; a slot without Q_SCRIPTABLE
    // would not be reachable over the bus.
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId) { shown.append(uris); }
    Q_SCRIPTABLE void ShowFolders(const QStringList &, const QString &) {}
    Q_SCRIPTABLE void ShowItemProperties(const QStringList &, const QString &) {}
};

// Receives what would be opened in the desktop's default program.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    // Called by name through the meta-object system, so it must stay a slot named "open" that
    // takes a QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// Creates the file at the given size and returns its full path. A failure ends the whole test
// program, so callers need no check.
QString makeFile(const QString &dir, const QString &name, qint64 size)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) // sparse: takes no disk
        qFatal("cannot make %s", qPrintable(path));
    return path;
}

// A drag as a file manager sends it: file URLs (text/uri-list), copy, move and link offered.
std::unique_ptr<QMimeData> filesDrag(const QStringList &paths)
{
    // The drag events keep only a raw pointer to this data, so the caller must hold the result
    // until dragAndDrop has returned.
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

constexpr Qt::DropActions kFileManagerActions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// The defaults describe a refused drag: if the enter event is not accepted, dropAccepted stays
// false and action stays IgnoreAction.
struct Dropped {
    bool enterAccepted = false;
    bool highlighted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// Sends the enter event and then the drop straight to the zone, with no pointer or real drag
// involved. Both handlers have run by the time sendEvent returns.
Dropped dragAndDrop(TrayDropZone *zone, const QMimeData *data, Qt::DropActions actions = kFileManagerActions)
{
    Dropped out;
    const QPoint at = zone->rect().center();
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    out.enterAccepted = enter.isAccepted();
    // Read between the two events, since the highlight is expected to be gone again after the
    // drop.
    out.highlighted = zone->targeted();
    // Qt delivers no drop to a widget that refused the enter event, so a refused drag stops here.
    if (!out.enterAccepted)
        return out;
    QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    out.dropAccepted = drop.isAccepted();
    out.action = drop.dropAction();
    QApplication::processEvents(); // new rows show on the next turn of the event loop
    return out;
}

// Member order matters: home exists before AppState is built, and view, which is given a raw
// pointer to app, is destroyed before it.
struct Fixture {
    TempHome home;
    QTemporaryDir files;
    std::unique_ptr<AppState> app = std::make_unique<AppState>();
    std::unique_ptr<TrayPopoverContent> view = std::make_unique<TrayPopoverContent>(app.get());

    Fixture()
    {
        RailToolsFixtures::waitForEngineStart(app.get());
        view->setFixedWidth(328);
        view->show();
    }
    // Collects the texts in the order findChildren returns them. Hidden widgets count too, and a
    // widget that is neither of the two label types is skipped.
    QStringList rowTexts(const char *objectName) const
    {
        QStringList out;
        for (QWidget *w : view->findChildren<QWidget *>(QString::fromLatin1(objectName))) {
            if (auto *l = qobject_cast<QLabel *>(w))
                out << l->text();
            else if (auto *c = qobject_cast<ClampedTextLabel *>(w))
                out << c->text();
        }
        return out;
    }
    // Null when no button matches. The description tells apart buttons that share a name, such as
    // the "보기" of different rows.
    FlatButton *button(const QString &name, const QString &description = QString()) const
    {
        return RailToolsFixtures::named<FlatButton>(view.get(), name, description);
    }
    bool showsText(const QString &text) const { return RailToolsFixtures::showsText(view.get(), text); }
};

} // namespace

// Each test builds its own Fixture, so no tray contents carry over from one test to the next.
class TestTrayPopover : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dropsListNewestFirstWithSizes();
    void onlyLocalFilesAreTaken();
    void clearEmptiesAndLaterDropsWork();
    void showGoesToTheFileManager();
    void nameToolTipShowsThePathAsItIs();
    void showWithNothingToOpenItSaysSo();
};

void TestTrayPopover::dropsListNewestFirstWithSizes()
{
    Fixture f;
    QVERIFY(!f.button(QStringLiteral("비우기")));
    const QString a = makeFile(f.files.path(), QStringLiteral("notes.txt"), 300 * 1024);
    const QString b = makeFile(f.files.path(), QStringLiteral("회의 자료 final.pdf"), 1600 * 1024);
    const QString c = makeFile(f.files.path(), QStringLiteral("recording.bin"), 1536LL * 1024 * 1024);

    const auto three = filesDrag({a, b, c});
    const Dropped d = dragAndDrop(f.view->dropZone(), three.get());
    QVERIFY(d.enterAccepted && d.highlighted && d.dropAccepted);
    QCOMPARE(d.action, Qt::CopyAction); // never a move: the file manager keeps the original
    QVERIFY(!f.view->dropZone()->targeted());

    // Dropping a listed file again is accepted, yet it adds no second row and does not move the
    // file to the top: b stays in the middle below.
    const auto again = filesDrag({b});
    QVERIFY(dragAndDrop(f.view->dropZone(), again.get()).dropAccepted);

    QCOMPARE(f.rowTexts("trayFileName"), (QStringList{"recording.bin", "회의 자료 final.pdf", "notes.txt"}));
    // 1536 MiB is 1.5 GB, 1600 KiB is about 1.56 MB and rounds up to 2, and 300 KiB is about 0.29
    // MB and rounds down to 0.
    QCOMPARE(f.rowTexts("trayFileSize"), (QStringList{"1.5 GB", "2 MB", "0 MB"}));
    QVERIFY(f.showsText(QStringLiteral("3개 파일")));
    QVERIFY(QFile::exists(a) && QFile::exists(b) && QFile::exists(c));
}

void TestTrayPopover::onlyLocalFilesAreTaken()
{
    Fixture f;
    const QString a = makeFile(f.files.path(), QStringLiteral("a.txt"), 10);

    QMimeData text;
    text.setText(QStringLiteral("just some text"));
    Dropped d = dragAndDrop(f.view->dropZone(), &text);
    QVERIFY(!d.enterAccepted);
    QVERIFY(!d.highlighted);

    QMimeData web;
    // This drag does carry a URL, unlike the plain text above, so it is the non-local scheme that
    // must cause the refusal.
    web.setUrls({QUrl(QStringLiteral("https://example.com/a.txt"))});
    QVERIFY(!dragAndDrop(f.view->dropZone(), &web).enterAccepted);

    // A source that offers only a move is refused: a move would delete the original.
    const auto moveOnly = filesDrag({a});
    QVERIFY(!dragAndDrop(f.view->dropZone(), moveOnly.get(), Qt::MoveAction).enterAccepted);

    // A source offering a link and a move is taken as a link.
    d = dragAndDrop(f.view->dropZone(), moveOnly.get(), Qt::MoveAction | Qt::LinkAction);
    QVERIFY(d.dropAccepted);
    QCOMPARE(d.action, Qt::LinkAction);
    // Only the last of the four drags got as far as a drop event.
    QCOMPARE(f.app->barTools()->trayFiles().size(), 1);
}

void TestTrayPopover::clearEmptiesAndLaterDropsWork()
{
    Fixture f;
    const QString a = makeFile(f.files.path(), QStringLiteral("a.txt"), 10);
    const auto drag = filesDrag({a});
    dragAndDrop(f.view->dropZone(), drag.get());
    QVERIFY(f.showsText(QStringLiteral("1개 파일")));

    f.button(QStringLiteral("비우기"))->click();
    QVERIFY(f.app->barTools()->trayFiles().isEmpty());
    // No event loop turn runs between the click and this check, so the rows must have left the
    // widget tree, not just been hidden, when click() returns.
    QVERIFY(f.rowTexts("trayFileName").isEmpty());
    QVERIFY(!f.button(QStringLiteral("비우기")));

    // The same path must be accepted again: a file counts as already listed only while it is in
    // the tray.
    QVERIFY(dragAndDrop(f.view->dropZone(), drag.get()).dropAccepted);
    QCOMPARE(f.rowTexts("trayFileName"), QStringList{"a.txt"});
}

void TestTrayPopover::showGoesToTheFileManager()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("needs a D-Bus session bus");
    Fixture f;
    const QString b = makeFile(f.files.path(), QStringLiteral("회의 자료 final.pdf"), 10);
    const auto drag = filesDrag({b});
    QVERIFY(dragAndDrop(f.view->dropZone(), drag.get()).dropAccepted);
    FlatButton *show = f.button(QStringLiteral("보기"), QStringLiteral("회의 자료 final.pdf"));
    QVERIFY(show);

    OpenedUrls opened;
    // Diverts openUrl for file URLs to the recorder, so no real program starts. The handler
    // applies to the whole process and is removed at the end, because a later test relies on
    // opening to fail.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");

    {
        RecordingFileManager manager;
        // The object is registered before the name, so whoever sees the service on the bus also
        // finds the object at its path.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportScriptableSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        show->click();
        // The call comes back to this same process over the bus, so the event loop must run before
        // it is recorded.
        QTRY_COMPARE_WITH_TIMEOUT(manager.shown.size(), 1, kLoadedWaitMs);
        // value(0) yields an empty string for an empty list, so a call without URIs fails the next
        // check instead of asserting.
        const QString uri = manager.shown.first().value(0);
        QCOMPARE(manager.shown.first().size(), 1);
        QCOMPARE(QUrl(uri).toLocalFile(), b);
        // The URI must travel percent-encoded as UTF-8: "회" is %ED%9A%8C, "의" is %EC%9D%98 and the
        // space is %20.
        QVERIFY2(uri.startsWith(QLatin1String("file:///")) && !uri.contains(QLatin1Char(' '))
                     && uri.contains(QLatin1String("%ED%9A%8C%EC%9D%98%20")),
                 qPrintable(uri));
        // Withdrawing the name makes the second click below find no file manager. The object goes
        // too, before manager leaves scope.
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }
    // With the service present, the fallback that opens the folder must not have run as well.
    QVERIFY(opened.urls.isEmpty());

    // No file manager offers the service: the folder opens, never the file.
    show->click();
    QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, kLoadedWaitMs);
    QCOMPARE(opened.urls.first(), QUrl::fromLocalFile(f.files.path()));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestTrayPopover::nameToolTipShowsThePathAsItIs()
{
    Fixture f;
    // Names a file manager may hand over that Qt would take for markup.
    const QString a = makeFile(f.files.path(), QStringLiteral("<b>x.txt"), 10);
    const QString b = makeFile(f.files.path(), QStringLiteral("a &lt; b.txt"), 10);
    const auto drag = filesDrag({a, b});
    QVERIFY(dragAndDrop(f.view->dropZone(), drag.get()).dropAccepted);
    // Read as markup, the <b> tag would disappear and &lt; would turn into <, so the tooltip would
    // no longer equal the path.
    QStringList tips;
    for (QWidget *name : f.view->findChildren<QWidget *>(QStringLiteral("trayFileName")))
        tips << ToolTips::shown(name).value_or(QStringLiteral("(none)"));
    // Newest first again: b came last in the drop, so its row leads.
    QCOMPARE(tips, (QStringList{b, a}));
}

void TestTrayPopover::showWithNothingToOpenItSaysSo()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("needs a D-Bus session bus");
    if (bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
        QSKIP("a file manager runs on this session bus");
    // No file manager service and no program on PATH to open the folder with.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "");
    // Runs on every way out, including a failed QVERIFY. Declared before the Fixture, it puts PATH
    // back only after the application state is destroyed.
    auto restore = qScopeGuard([&] { qputenv("PATH", path); });

    Fixture f;
    const QString a = makeFile(f.files.path(), QStringLiteral("분기 보고서.pdf"), 10);
    const auto drag = filesDrag({a});
    QVERIFY(dragAndDrop(f.view->dropZone(), drag.get()).dropAccepted);
    FlatButton *show = f.button(QStringLiteral("보기"));
    QVERIFY(show);
    show->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.app->toastMessage().has_value(), kLoadedWaitMs);
    // The toast names the dropped file, although it is its folder that would have been opened.
    QCOMPARE(*f.app->toastMessage(), QStringLiteral("분기 보고서.pdf을(를) 열 프로그램을 찾지 못했습니다."));
}

QTEST_MAIN(TestTrayPopover)
#include "tst_tray_popover.moc"
