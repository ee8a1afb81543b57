/*
 * Takes key combinations from the X server as grabs on the root window and reports presses of them
 * through a queued signal, leaving out auto-repeat. Grabbing a new set and retrying the missing
 * ones share one batch routine, which records the state of each combination, the grabs to release
 * later and the keycodes to match. The native event filter compares incoming key events with those
 * keycodes, using the mask stored by the same routine. A change of the keyboard mapping queues a
 * fresh grab of the whole set.
 */
#include "platform/X11KeyGrabber.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

constexpr unsigned int kSuperL = 0xffeb, kSuperR = 0xffec, kAltL = 0xffe9, kAltR = 0xffea, kNumLock = 0xff7f;
constexpr uint8_t kBadAccess = 10;
// No keyboard repeats a key sooner than this after it went down.
constexpr unsigned int kMinRepeatDelayMs = 50;

// Null unless a QGuiApplication runs on X11. It is asked for at each use, so once the application
// object is gone, releasing grabs only clears the lists.
xcb_connection_t *connection()
{
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *c)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data->root : XCB_WINDOW_NONE;
}

// The X modifier bits that carry Super, Alt and Num Lock in the server's
// modifier map (Mod4, Mod1 and Mod2 on most set-ups, but not all).
struct ModifierBits {
    uint16_t super = XCB_MOD_MASK_4;
    uint16_t alt = XCB_MOD_MASK_1;
    uint16_t numLock = XCB_MOD_MASK_2;
};

// The map is eight rows of keycodes_per_modifier keycodes, unused places being zero. With 4 per
// row, Mod4 is row 6, at codes[24] to codes[27], and its bit is 1 << 6 = 0x40.
ModifierBits readModifierBits(xcb_connection_t *c, xcb_key_symbols_t *syms)
{
    ModifierBits bits;
    xcb_get_modifier_mapping_reply_t *r = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!r)
        return bits;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(r);
    const int perMod = r->keycodes_per_modifier;
    uint16_t super = 0, alt = 0, numLock = 0;
    for (int mod = 3; mod < 8; ++mod) { // Mod1 .. Mod5
        for (int k = 0; k < perMod; ++k) {
            const xcb_keycode_t code = codes[mod * perMod + k];
            if (!code)
                continue;
            // A key may carry the modifier only in its shifted or second-group column, so the
            // first four are searched.
            for (int col = 0; col < 4; ++col) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms, code, col);
                const uint16_t bit = uint16_t(1u << mod);
                if (sym == kSuperL || sym == kSuperR)
                    super |= bit;
                else if (sym == kAltL || sym == kAltR)
                    alt |= bit;
                else if (sym == kNumLock)
                    numLock |= bit;
            }
        }
    }
    std::free(r);
    // A bit shared with another modifier would make the combinations
    // ambiguous; keep the usual bit for what the map does not name.
    if (super)
        bits.super = super & uint16_t(-super); // the lowest bit named
    // If Alt is named on both Mod1 and Mod5, alt is 0x08 | 0x80 = 0x88, and 0x88 & -0x88 keeps
    // 0x08. One bit is needed because a grab asks for an exact modifier state.
    if (alt)
        bits.alt = alt & uint16_t(-alt);
    if (numLock)
        bits.numLock = numLock & uint16_t(-numLock);
    return bits;
}

} // namespace

X11KeyGrabber::X11KeyGrabber(QObject *parent) : QObject(parent)
{
    if (available())
        QCoreApplication::instance()->installNativeEventFilter(this);
}

X11KeyGrabber::~X11KeyGrabber()
{
    ungrabAll();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11KeyGrabber::available()
{
    return connection() != nullptr;
}

void X11KeyGrabber::ungrabAll()
{
    xcb_connection_t *c = connection();
    if (c && !m_grabs.isEmpty()) {
        const xcb_window_t root = rootWindow(c);
        for (const Grab &g : std::as_const(m_grabs))
            xcb_ungrab_key(c, g.keycode, root, g.modifiers);
        xcb_flush(c);
    }
    m_grabs.clear();
    m_held.clear();
    m_downSince.clear();
    m_lastRelease.clear();
}

QList<X11KeyGrabber::State> X11KeyGrabber::grab(const QList<Combo> &combos)
{
    ungrabAll();
    m_combos = combos;
    m_states = QList<State>(combos.size(), State::failed);
    QList<int> all;
    for (int i = 0; i < combos.size(); ++i)
        all.append(i);
    grabIndices(all);
    return m_states;
}

// Combinations already held keep their grabs; a noKey one is tried again like a refused one. The
// result has the order of the list last given to grab().
QList<X11KeyGrabber::State> X11KeyGrabber::grabMissing()
{
    QList<int> missing;
    for (int i = 0; i < m_states.size(); ++i) {
        if (m_states[i] != State::held)
            missing.append(i);
    }
    if (!missing.isEmpty())
        grabIndices(missing);
    return m_states;
}

// Sends all the requests, then reads the answers, then gives back incomplete sets. The indices
// must point into m_combos and have no grabs recorded yet, or m_grabs and m_held would list them
// twice.
void X11KeyGrabber::grabIndices(const QList<int> &indices)
{
    // Set first, so that the early returns below leave these as failed.
    for (int i : indices)
        m_states[i] = State::failed;
    xcb_connection_t *c = connection();
    if (!c)
        return;
    const xcb_window_t root = rootWindow(c);
    xcb_key_symbols_t *syms = xcb_key_symbols_alloc(c);
    if (!syms || root == XCB_WINDOW_NONE) {
        if (syms)
            xcb_key_symbols_free(syms);
        return;
    }
    const ModifierBits bits = readModifierBits(c, syms);
    m_lockMasks = uint16_t(XCB_MOD_MASK_LOCK | bits.numLock);
    // Leaves out Caps Lock, Num Lock and the mouse button bits of an event's state, so that the
    // rest can be compared with Held::modifiers.
    m_relevantMask = uint16_t((XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2
                               | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5)
                              & ~bits.numLock);
    // The server matches modifiers exactly, so each lock state needs its own grab. Control+Alt
    // with Alt on Mod1 and Num Lock on Mod2 is 0x0c, grabbed as 0x0c, 0x0e, 0x1c and 0x1e.
    const uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, bits.numLock, uint16_t(XCB_MOD_MASK_LOCK | bits.numLock)};

    struct Pending {
        int index;
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    QList<Pending> pending;
    QList<Held> held;
    for (int i : indices) {
        const Combo &combo = m_combos[i];
        uint16_t mods = 0;
        if (combo.modifiers & Shift)
            mods |= XCB_MOD_MASK_SHIFT;
        if (combo.modifiers & Control)
            mods |= XCB_MOD_MASK_CONTROL;
        if (combo.modifiers & Alt)
            mods |= bits.alt;
        if (combo.modifiers & Super)
            mods |= bits.super;
        // Every key that carries the letter in the current mapping; none on
        // a layout without Latin letters.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(syms, combo.keysym);
        if (!codes || !codes[0]) {
            m_states[i] = State::noKey;
            std::free(codes);
            continue;
        }
        for (xcb_keycode_t *k = codes; *k; ++k) {
            held.append(Held{i, *k, mods});
            for (uint16_t lock : lockVariants) {
                const Grab g{*k, uint16_t(mods | lock)};
                // Checked requests: a refusal comes back as an error reply
                // here and never reaches a default error handler.
                pending.append(Pending{i, g,
                                       xcb_grab_key_checked(c, 0 /* owner_events off */, root, g.modifiers, g.keycode,
                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
            }
        }
        std::free(codes);
        // Holds only until the answers are read: a single error among this combination's requests
        // takes it away.
        m_states[i] = State::held;
    }
    xcb_key_symbols_free(syms);

    // All requests went out at once; collect their answers.
    QList<Grab> taken;
    QList<int> takenIndex;
    for (const Pending &p : pending) {
        xcb_generic_error_t *err = xcb_request_check(c, p.cookie);
        if (!err) {
            taken.append(p.grab);
            takenIndex.append(p.index);
            continue;
        }
        // Refused outranks failed, whichever error comes first: BadAccess means that another
        // client has the combination.
        State &s = m_states[p.index];
        if (err->error_code == kBadAccess)
            s = State::refused;
        else if (s != State::refused)
            s = State::failed;
        std::free(err);
    }
    // A combination is held whole or not at all.
    for (int j = 0; j < taken.size(); ++j) {
        // Decided after all answers are in, as an error can follow grabs that succeeded. If only
        // the 0x1c variant is refused, the other three are released here.
        if (m_states[takenIndex[j]] == State::held)
            m_grabs.append(taken[j]);
        else
            xcb_ungrab_key(c, taken[j].keycode, root, taken[j].modifiers);
    }
    held.removeIf([this](const Held &h) { return m_states[h.index] != State::held; });
    m_held += held;
    xcb_flush(c);
}

void X11KeyGrabber::regrabAfterMappingChange()
{
    // Cleared before the work, so that a later mapping notice can queue another round.
    m_regrabQueued = false;
    if (m_combos.isEmpty())
        return;
    // Keycodes and modifier bits may both have moved, so combinations still held are grabbed anew
    // too.
    grab(m_combos);
    Q_EMIT regrabbed();
}

bool X11KeyGrabber::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *ev = static_cast<xcb_generic_event_t *>(message);
    const uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        auto *m = reinterpret_cast<xcb_mapping_notify_event_t *>(ev);
        // One layout change can bring several notices; the flag folds those arriving before the
        // queued call into one.
        if ((m->request == XCB_MAPPING_KEYBOARD || m->request == XCB_MAPPING_MODIFIER) && !m_regrabQueued
            && !m_combos.isEmpty()) {
            // After Qt has read the new mapping too.
            m_regrabQueued = true;
            QMetaObject::invokeMethod(this, &X11KeyGrabber::regrabAfterMappingChange, Qt::QueuedConnection);
        }
        return false;
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto *key = reinterpret_cast<xcb_key_press_event_t *>(ev);
    // Grabbed keys are reported on the root window; an event for any other window goes on to Qt.
    if (m_held.isEmpty() || key->event != key->root)
        return false;
    const uint16_t mods = key->state & m_relevantMask;
    for (const Held &h : std::as_const(m_held)) {
        if (h.keycode != key->detail)
            continue;
        if (type == XCB_KEY_RELEASE) {
            // The release of a grabbed key (in any modifier state). Only a
            // key held past the shortest repeat delay can be repeating.
            const auto since = m_downSince.find(key->detail);
            // A tap of 30 ms leaves no release record, so a quick second press is not mistaken for
            // a repeat even with an equal time.
            if (since != m_downSince.end() && key->time - *since >= kMinRepeatDelayMs)
                m_lastRelease.insert(key->detail, Release{key->time, *since});
            else
                m_lastRelease.remove(key->detail);
            if (since != m_downSince.end())
                m_downSince.erase(since);
            return true;
        }
        if (h.modifiers != mods)
            continue;
        // Auto-repeat sends presses while the key stays down, each after a
        // release with the very same time; neither is a new press.
        bool repeat = m_downSince.contains(key->detail);
        const auto last = m_lastRelease.constFind(key->detail);
        if (!repeat && last != m_lastRelease.constEnd() && last->time == key->time) {
            repeat = true;
            // Down at 1000, then release and press both at 1500: a repeat, and the down time goes
            // back to 1000. A next release at 1530 thus measures 530 ms, not 30, and still counts
            // as repeating.
            m_downSince.insert(key->detail, last->downSince);
        }
        if (!repeat)
            m_downSince.insert(key->detail, key->time);
        if (!repeat) {
            const int index = h.index;
            const unsigned int time = key->time;
            QPointer<X11KeyGrabber> self(this);
            // Queued, so that a receiver calling grab() cannot change m_held during this loop.
            // Index and time are copied because the event does not outlast the filter call.
            QMetaObject::invokeMethod(
                this, [self, index, time] { if (self) Q_EMIT self->pressed(index, time); }, Qt::QueuedConnection);
        }
        return true;
    }
    return false;
}
