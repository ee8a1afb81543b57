#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AppState;
class MainWindow;
class MenuBarExtra;
class QWidget;

// The application: the one AppState, the main windows, the tray menu, the
// rule that brings a main window forward, and the orderly quit that first
// finishes a running recording and saves.
class TalvikMacApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool trayIcon = true;
        bool handleQuitSignals = true;
    };
    explicit TalvikMacApp(AppState *app, Options options);
    explicit TalvikMacApp(AppState *app) : TalvikMacApp(app, Options{}) {}
    ~TalvikMacApp() override;

    AppState *app() const { return m_app; }
    MenuBarExtra *menuBarExtra() const { return m_tray; }

    // Creates and shows a new main window.
    MainWindow *openMainWindow();
    // The main windows that are shown (or minimised), in creation order.
    QList<MainWindow *> mainWindows() const;
    // Activates the application and fronts the first window that is not a
    // panel. On Linux the menus live in the main window, so when none
    // exists one is created (otherwise nothing would lead back to the app).
    void bringMainWindowForward();

    // Quits the application once a running recording is finished and the
    // store is written; returns at once. When a store still cannot be saved
    // it asks first (unsavedChangesQuestion()) instead of quitting.
    void quit();
    // The quit asked for by a signal (SIGTERM, SIGINT, SIGHUP): the saves are
    // tried once more, then the application ends without asking.
    void quitFromSignal();
    // The question shown by a quit whose saves failed, while it is open.
    QMessageBox *unsavedChangesQuestion() const { return m_unsavedQuestion; }
    bool quittingFromSignal() const { return m_quitFromSignal; }

    // Said once at start-up when the session bus did not answer: what is off
    // until the next start.
    static inline const QString kSilentBusNotice
        = QStringLiteral("세션 버스가 응답하지 않아 이번 실행에서는 화면 낭독기, 트레이 아이콘, 키링, 캘린더를 쓸 수 "
                         "없습니다. 다시 시작하면 돌아옵니다.");

    // Stops a running capture, finishes its file and meeting, abandons the
    // running transcriptions, stops an import copy (within
    // AppState::kImportStopGuardMs), writes the store to disk and then calls `done`
    // (with `context` alive), saying whether every store is on disk. Runs on
    // every way out: Quit, Ctrl+Q, closing the last window without a tray
    // icon, SIGTERM, SIGINT and SIGHUP. Never waits on the main thread.
    static void finishBeforeQuit(AppState *app, QObject *context, std::function<void(bool saved)> done);

    // Whether a tray icon is shown at this moment (a tray host may come and
    // go while the application runs).
    bool trayIconVisible() const;

    // Whether a top-level widget is a panel (rail, popover, floating panel,
    // menu or tooltip), never chosen as the window to bring forward.
    static bool isPanel(const QWidget *w);

Q_SIGNALS:
    // quit() has begun: the application shows no more windows from here on.
    void quitStarted();

private:
    // Closing the last main window quits unless a tray icon leads back.
    void lastMainWindowClosed();
    void beginQuit(bool fromSignal);
    // Ends the application, or asks when a quit by the user left a store unsaved.
    void endOrAsk(bool saved);
    void askAboutUnsavedChanges();

    AppState *m_app;
    MenuBarExtra *m_tray = nullptr;
    QList<QPointer<MainWindow>> m_windows;
    bool m_quitting = false;
    bool m_quitFromSignal = false;
    QPointer<QMessageBox> m_unsavedQuestion;
};
