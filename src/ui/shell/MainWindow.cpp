#include "ui/shell/MainWindow.h"

#include "app/AppState.h"
#include "core/Settings.h"
#include "platform/X11WindowHints.h"
#include "services/EdgeRailWindowController.h"
#include "services/GlobalHotkeyService.h"
#include "ui/shell/MainShellView.h"
#include "services/BarToolsStore.h"
#include "ui/rail/EdgeRailWindows.h"
#include "ui/shell/ServiceLinks.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

MainWindow::MainWindow(AppState *app, QWidget *parent) : QMainWindow(parent), m_app(app)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Talvik"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.talvik.mac.svg")));
    m_shell = new MainShellView(app, this);
    setCentralWidget(m_shell);
    restoreOrCentre();
    // Moves and resizes are written once they settle.
    m_saveGeometry = new QTimer(this);
    m_saveGeometry->setSingleShot(true);
    m_saveGeometry->setInterval(400);
    connect(m_saveGeometry, &QTimer::timeout, this, &MainWindow::saveGeometryNow);

    QMenu *file = menuBar()->addMenu(QStringLiteral("파일"));
    file->setObjectName(QStringLiteral("menu.file"));
    m_newWindow = file->addAction(QStringLiteral("새 윈도우"));
    m_newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // Each command runs once per press: a key held down, which the window
    // system repeats, does not open, start, stop or toggle again.
    m_newWindow->setAutoRepeat(false);
    connect(m_newWindow, &QAction::triggered, this, &MainWindow::newWindowRequested);
    for (ShellCommands::Command c : ShellCommands::all()) {
        QAction *a = file->addAction(ShellCommands::title(c, false));
        a->setShortcut(ShellCommands::shortcut(c));
        a->setAutoRepeat(false);
        connect(a, &QAction::triggered, this, [this, c] { ShellCommands::perform(c, m_app); });
        m_actions.insert(c, a);
    }
    file->addSeparator();
    m_quit = file->addAction(QStringLiteral("종료"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setAutoRepeat(false);
    connect(m_quit, &QAction::triggered, this, &MainWindow::quitRequested);

    connect(file, &QMenu::aboutToShow, this, &MainWindow::refreshRecordTitle);

    // The rail's tools, for a keyboard: the rail itself never takes the focus
    // and window switching passes over it.
    m_toolsMenu = menuBar()->addMenu(QStringLiteral("막대 도구"));
    m_toolsMenu->setObjectName(QStringLiteral("menu.tools"));
    rebuildToolsMenu();
    connect(app->barTools(), &BarToolsStore::enabledToolsChanged, this, &MainWindow::rebuildToolsMenu);
    ServiceLinks::onRecorderChanged(app, this, [this] { refreshRecordTitle(); });
    refreshRecordTitle();
}

void MainWindow::rebuildToolsMenu()
{
    m_toolsMenu->clear();
    for (EdgeBarTool tool : m_app->barTools()->enabledTools()) {
        QAction *a = m_toolsMenu->addAction(EdgeBarTools::title(tool));
        a->setObjectName(QStringLiteral("tools.") + rawValue(tool));
        a->setAutoRepeat(false);
        connect(a, &QAction::triggered, this,
            [this, tool] { EdgeRailWindows::shared().openFromMenu(tool, m_app, this); });
    }
}

void MainWindow::refreshRecordTitle()
{
    const QString t = ShellCommands::title(ShellCommands::Command::record, ServiceLinks::recorderState(m_app).isRecording);
    QAction *a = m_actions.value(ShellCommands::Command::record);
    if (a && a->text() != t)
        a->setText(t);
}

void MainWindow::showEvent(QShowEvent *e)
{
    // Sent before the window maps: a new main window carries a user time
    // later than the key press that asked for it (which the window that had
    // the focus carries too) and, once mapped, asks for the focus with it. A
    // window manager that prevents focus stealing (metacity) otherwise maps
    // it without the focus: on a tie of user times, or when a window kept
    // above the others (the rail, a panel) would cover part of it, which
    // also marks it as demanding attention.
    if (!e->spontaneous()) {
        X11WindowHints::setUserTime(X11WindowHints::serverTime());
        activateWindow();
    }
    QMainWindow::showEvent(e);
    // A restore from the task bar is spontaneous; only a real showing of the
    // content places the rail and installs the hotkeys again.
    if (e->spontaneous())
        return;
    EdgeRailWindowController::shared().apply(m_app->edgeRailPosition(), m_app);
    GlobalHotkeyService::shared().start(m_app);
}

void MainWindow::restoreOrCentre()
{
    const QByteArray saved = Settings::value(kGeometryKey).toByteArray();
    if (!saved.isEmpty() && restoreGeometry(saved))
        return;
    QSize size = defaultSize;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        size = size.boundedTo(avail.size()).expandedTo(minimumSizeHint());
        resize(size);
        move(avail.center() - QPoint(width() / 2, height() / 2));
        return;
    }
    resize(size);
}

void MainWindow::saveGeometryNow()
{
    m_saveGeometry->stop();
    Settings::setValue(kGeometryKey, saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    saveGeometryNow();
    QMainWindow::closeEvent(e);
}

void MainWindow::moveEvent(QMoveEvent *e)
{
    QMainWindow::moveEvent(e);
    if (isVisible())
        m_saveGeometry->start();
}

void MainWindow::resizeEvent(QResizeEvent *e)
{
    QMainWindow::resizeEvent(e);
    if (isVisible())
        m_saveGeometry->start();
}
