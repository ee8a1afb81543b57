#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class AppState;
class X11KeyGrabber;

// The process-wide global hotkeys:
//   Super+Shift+G  the context-draft panel,
//   Super+Alt+T    the live-translation panel,
//   Super+Alt+R    start a recording, or stop the running one.
// On X11 they are key grabs on the root window, so they work whichever
// program is in front; elsewhere (native Wayland, offscreen) an application
// event filter sees them while this program has the focus. What a hotkey
// does is the handler the UI installs (services do not reach the UI).
class GlobalHotkeyService : public QObject {
    Q_OBJECT
public:
    enum class Hotkey { contextPanel, livePanel, record };

    static GlobalHotkeyService &shared();

    // Drops the grabs (or the filter) held so far and installs them afresh
    // for `appState`. A combination that another program holds is left out,
    // the others still install, and the user is told once per change of the
    // set of refused keys.
    void start(AppState *appState);
    void stop();
    // Tries again the combinations that are not held (another program may
    // have let one go), keeping the ones held; nothing off X11.
    void retryMissingGrabs();
    int startCount() const { return m_startCount; }

    // What a hotkey does, with the X time of its key event (0 off X11). The
    // handler runs only while the application state given to `start` lives.
    using Handler = std::function<void(Hotkey, AppState *, unsigned int xTime)>;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Shows a message to the user (the refused-keys notice).
    using Notifier = std::function<void(AppState *, const QString &)>;
    void setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

    static QList<Hotkey> all();
    // "Super+Shift+G", "Super+Alt+T", "Super+Alt+R".
    static QString keyLabel(Hotkey hotkey);
    // The hotkey of a key press with these modifiers (Shift, Control, Alt
    // and Meta count; Meta is Super) and key, if any.
    static std::optional<Hotkey> match(Qt::KeyboardModifiers modifiers, int key);

    // Whether all three combinations are grabbed on the X server.
    bool allGrabsHeld() const;
    // The labels of the combinations that other programs hold, in table order.
    QStringList refusedKeys() const { return m_refused; }
    // The labels of the combinations not grabbed on the X server for any
    // reason (held elsewhere, no key for the letter), in table order; empty
    // off X11, where nothing is grabbed.
    QStringList missingKeys() const { return m_missing; }
    static QString refusedMessage(const QStringList &keys);

Q_SIGNALS:
    // The set of held grabs (or of missing ones) changed.
    void grabsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit GlobalHotkeyService(QObject *parent = nullptr);
    void perform(Hotkey hotkey, unsigned int xTime);
    void takeGrabResults();

    QPointer<QObject> m_appGuard;
    AppState *m_app = nullptr;
    Handler m_handler;
    Notifier m_notifier;
    X11KeyGrabber *m_grabber = nullptr;
    bool m_filterInstalled = false;
    bool m_allHeld = false;
    QStringList m_refused;
    QStringList m_missing;
    QStringList m_lastReported;
    int m_startCount = 0;
};
