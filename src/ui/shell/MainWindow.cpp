#include "ui/shell/MainWindow.h"

#include "app/AppState.h"
#include "services/EdgeRailWindowController.h"
#include "services/GlobalHotkeyService.h"
#include "ui/shell/MainShellView.h"
#include "ui/shell/ServiceLinks.h"

#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>

MainWindow::MainWindow(AppState *app, QWidget *parent) : QMainWindow(parent), m_app(app)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Talvik"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_shell = new MainShellView(app, this);
    setCentralWidget(m_shell);

    QMenu *file = menuBar()->addMenu(QStringLiteral("파일"));
    file->setObjectName(QStringLiteral("menu.file"));
    m_newWindow = file->addAction(QStringLiteral("새 윈도우"));
    m_newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_newWindow, &QAction::triggered, this, &MainWindow::newWindowRequested);
    for (ShellCommands::Command c : ShellCommands::all()) {
        QAction *a = file->addAction(ShellCommands::title(c, false));
        a->setShortcut(ShellCommands::shortcut(c));
        connect(a, &QAction::triggered, this, [this, c] { ShellCommands::perform(c, m_app); });
        m_actions.insert(c, a);
    }
    file->addSeparator();
    m_quit = file->addAction(QStringLiteral("종료"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quit, &QAction::triggered, this, &MainWindow::quitRequested);

    connect(file, &QMenu::aboutToShow, this, &MainWindow::refreshRecordTitle);
    ServiceLinks::onRecorderChanged(app, this, [this] { refreshRecordTitle(); });
    refreshRecordTitle();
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
    QMainWindow::showEvent(e);
    // A restore from the task bar is spontaneous; only a real showing of the
    // content places the rail and installs the hotkeys again.
    if (e->spontaneous())
        return;
    EdgeRailWindowController::shared().apply(m_app->edgeRailPosition(), m_app);
    GlobalHotkeyService::shared().start(m_app);
}
