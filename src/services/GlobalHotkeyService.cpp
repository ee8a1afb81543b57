/*
 * Turns three fixed key combinations into calls of one installed handler. A start first tears down
 * what the last one set up, then either hands the combinations to an X11 grabber or, without X,
 * filters the application's own key events. Both routes end in the same dispatch step, which drops
 * the press once the application state is gone. Grab results are read back after each attempt and
 * kept as the held, missing and refused sets, from which the change signal and the user notice
 * follow.
 */
#include "services/GlobalHotkeyService.h"

#include "platform/X11KeyGrabber.h"
// For the QObject base of the application state only (to hold it weakly);
// nothing of it is called here.
#include "app/AppState.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// The letters and modifiers here must agree with keyLabel and match, which spell out the same
// table for display and for the event filter.
X11KeyGrabber::Combo comboFor(GlobalHotkeyService::Hotkey h)
{
    switch (h) {
    case GlobalHotkeyService::Hotkey::contextPanel: return {'g', X11KeyGrabber::Super | X11KeyGrabber::Shift};
    case GlobalHotkeyService::Hotkey::livePanel: return {'t', X11KeyGrabber::Super | X11KeyGrabber::Alt};
    case GlobalHotkeyService::Hotkey::record: return {'r', X11KeyGrabber::Super | X11KeyGrabber::Alt};
    }
    return {};
}

} // namespace

GlobalHotkeyService::GlobalHotkeyService(QObject *parent) : QObject(parent) {}

GlobalHotkeyService &GlobalHotkeyService::shared()
{
    // Parented to the application object, which deletes it on its own destruction, so the first
    // call has to come after that object exists.
    static GlobalHotkeyService *instance = new GlobalHotkeyService(QCoreApplication::instance());
    return *instance;
}

QList<GlobalHotkeyService::Hotkey> GlobalHotkeyService::all()
{
    // The order is a contract: the grabber reports presses and states by position in this list.
    return {Hotkey::contextPanel, Hotkey::livePanel, Hotkey::record};
}

QString GlobalHotkeyService::keyLabel(Hotkey hotkey)
{
    switch (hotkey) {
    case Hotkey::contextPanel: return QStringLiteral("Super+Shift+G");
    case Hotkey::livePanel: return QStringLiteral("Super+Alt+T");
    case Hotkey::record: return QStringLiteral("Super+Alt+R");
    }
    return {};
}

std::optional<GlobalHotkeyService::Hotkey> GlobalHotkeyService::match(Qt::KeyboardModifiers modifiers, int key)
{
    // Other flags, such as the keypad one, are masked out, but the four kept must match exactly:
    // Meta+Alt+T gives livePanel, while Meta+Alt+Shift+T gives nothing.
    const Qt::KeyboardModifiers mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == (Qt::MetaModifier | Qt::ShiftModifier) && key == Qt::Key_G)
        return Hotkey::contextPanel;
    if (mods == (Qt::MetaModifier | Qt::AltModifier) && key == Qt::Key_T)
        return Hotkey::livePanel;
    if (mods == (Qt::MetaModifier | Qt::AltModifier) && key == Qt::Key_R)
        return Hotkey::record;
    return std::nullopt;
}

QString GlobalHotkeyService::refusedMessage(const QStringList &keys)
{
    return QStringLiteral("전역 단축키 ") + keys.join(QStringLiteral(", "))
        + QStringLiteral("를 다른 프로그램이 사용 중이라 등록하지 못했습니다.");
}

bool GlobalHotkeyService::allGrabsHeld() const
{
    return m_allHeld;
}

void GlobalHotkeyService::start(AppState *appState)
{
    // Counts every call, including one with a null state, which only stops the service.
    ++m_startCount;
    stop();
    m_app = appState;
    // The guard turns null when the state is destroyed while m_app keeps its old address, so the
    // guard is tested before m_app is passed on.
    m_appGuard = static_cast<QObject *>(appState);
    if (!appState)
        return;
    if (X11KeyGrabber::available()) {
        m_grabber = new X11KeyGrabber(this);
        connect(m_grabber, &X11KeyGrabber::pressed, this, [this](int index, unsigned int xTime) {
            if (index >= 0 && index < all().size())
                perform(all().at(index), xTime);
        });
        connect(m_grabber, &X11KeyGrabber::regrabbed, this, &GlobalHotkeyService::takeGrabResults);
        QList<X11KeyGrabber::Combo> combos;
        for (Hotkey h : all())
            combos.append(comboFor(h));
        m_grabber->grab(combos);
        takeGrabResults();
        return;
    }
    // No X server: the keys are seen only while a window of this program
    // has the focus.
    QCoreApplication::instance()->installEventFilter(this);
    m_filterInstalled = true;
}

void GlobalHotkeyService::stop()
{
    if (m_grabber) {
        delete m_grabber;
        m_grabber = nullptr;
    }
    if (m_filterInstalled) {
        QCoreApplication::instance()->removeEventFilter(this);
        m_filterInstalled = false;
    }
    // Taken before the fields are cleared, so stopping an idle service emits nothing.
    // m_lastReported is left alone, which keeps a restart with the same refusals quiet.
    const bool changed = m_allHeld || !m_missing.isEmpty();
    m_allHeld = false;
    m_missing.clear();
    if (changed)
        Q_EMIT grabsChanged();
}

void GlobalHotkeyService::retryMissingGrabs()
{
    if (!m_grabber || m_allHeld)
        return;
    m_grabber->grabMissing();
    takeGrabResults();
}

void GlobalHotkeyService::takeGrabResults()
{
    if (!m_grabber)
        return;
    const QList<X11KeyGrabber::State> states = m_grabber->states();
    QStringList refused;
    QStringList missing;
    // The size test keeps an empty or short list from counting as all held.
    bool allHeld = states.size() == all().size();
    for (int i = 0; i < states.size(); ++i) {
        if (states[i] != X11KeyGrabber::State::held) {
            allHeld = false;
            missing.append(keyLabel(all().at(i)));
        }
        if (states[i] == X11KeyGrabber::State::refused)
            refused.append(keyLabel(all().at(i)));
    }
    m_refused = refused;
    // Said once for each new set of refused keys, not at every start.
    if (refused != m_lastReported) {
        // An empty set is remembered too: T refused, then freed, then refused again gives two
        // notices, but T refused twice running gives one.
        m_lastReported = refused;
        if (!refused.isEmpty() && m_notifier && m_appGuard)
            m_notifier(m_app, refusedMessage(refused));
    }
    if (allHeld != m_allHeld || missing != m_missing) {
        m_allHeld = allHeld;
        m_missing = missing;
        Q_EMIT grabsChanged();
    }
}

void GlobalHotkeyService::perform(Hotkey hotkey, unsigned int xTime)
{
    // Calling an empty std::function would throw, so a press without a handler is dropped.
    if (!m_appGuard || !m_handler)
        return;
    m_handler(hotkey, m_app, xTime);
}

bool GlobalHotkeyService::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const std::optional<Hotkey> hotkey = match(key->modifiers(), key->key());
    if (!hotkey || !m_appGuard)
        return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Taken before the menu's shortcuts are tried; the press follows.
        event->accept();
        return true;
    }
    // One press reaches several receivers (the window, then the widget);
    // the first one consumes it.
    if (!key->isAutoRepeat())
        perform(*hotkey, 0);
    // Auto-repeats are consumed too, without running the handler again.
    return true;
}
