#pragma once

#include "ui/shell/ShellCommands.h"

#include <QHash>
#include <QMainWindow>

class AppState;
class MainShellView;
class QAction;
class QMenu;
class QTimer;

// One main window: the shell as its content, a File menu with New Window,
// the six commands and Quit, and a menu that opens each of the rail's tools. Each time its content is shown it places the
// screen-edge rail and (re)installs the global hotkeys. It opens where the
// last one was left (or at 1200 × 780, centred) and keeps its size and place
// in the settings file.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppState *app, QWidget *parent = nullptr);

    MainShellView *shell() const { return m_shell; }
    QAction *commandAction(ShellCommands::Command c) const { return m_actions.value(c); }
    QAction *quitAction() const { return m_quit; }
    QMenu *toolsMenu() const { return m_toolsMenu; }
    QAction *newWindowAction() const { return m_newWindow; }
    // Re-reads the recorder for the record command's title.
    void refreshRecordTitle();

    static inline const QString kGeometryKey = QStringLiteral("talvik.mac.mainWindowGeometry");
    static constexpr QSize defaultSize{1200, 780};
    // Writes the window's size and place to the settings file.
    void saveGeometryNow();

Q_SIGNALS:
    void newWindowRequested();
    void quitRequested();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void restoreOrCentre();
    void rebuildToolsMenu();

    AppState *m_app;
    QTimer *m_saveGeometry = nullptr;
    MainShellView *m_shell;
    QHash<ShellCommands::Command, QAction *> m_actions;
    QAction *m_newWindow = nullptr;
    QAction *m_quit = nullptr;
    QMenu *m_toolsMenu = nullptr;
};
