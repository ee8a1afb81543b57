#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>

// Key combinations grabbed on the X server's root window through Qt's own
// xcb connection, so they reach this program whichever window has the focus
// (the grab takes them: the focused program does not see them). Each
// combination is grabbed also with Caps Lock and Num Lock on, by the key codes
// that carry its letter in the current keyboard mapping; a mapping change
// grabs everything again. Main thread only; does nothing off X11.
class X11KeyGrabber : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum Modifier { Shift = 1, Control = 2, Alt = 4, Super = 8 };
    struct Combo {
        unsigned int keysym = 0; // a lower-case Latin letter's keysym ('a'..'z')
        int modifiers = 0;      // Modifier flags, all required, no others allowed
    };
    enum class State {
        held,    // grabbed with every lock variant
        refused, // another program holds the combination (BadAccess)
        noKey,   // no key of the current mapping carries the letter
        failed,  // any other error, or no X11 connection
    };

    explicit X11KeyGrabber(QObject *parent = nullptr);
    ~X11KeyGrabber() override;

    // Whether the application runs on an X server.
    static bool available();

    // Releases the grabs held so far, then grabs `combos` and reports each one.
    QList<State> grab(const QList<Combo> &combos);
    // Tries again the combinations of the last grab() that are not held (one
    // another program has let go, say), keeping those that are.
    QList<State> grabMissing();
    void ungrabAll();
    const QList<State> &states() const { return m_states; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // A new press (not an auto-repeat) of combination `index`, with the key
    // event's X time; emitted through a queued call.
    void pressed(int index, unsigned int xTime);
    // The keyboard mapping changed and the combinations were grabbed again.
    void regrabbed();

private:
    struct Grab {
        unsigned char keycode = 0;
        unsigned short modifiers = 0; // X modifier mask, lock bits included
    };
    // What one held combination is matched by in the event stream.
    struct Held {
        int index = 0;
        unsigned char keycode = 0;
        unsigned short modifiers = 0; // X modifier mask without lock bits
    };
    void regrabAfterMappingChange();
    // Grabs the combinations of m_combos at `indices`, adding to what is held.
    void grabIndices(const QList<int> &indices);

    QList<Combo> m_combos;
    QList<State> m_states;
    QList<Grab> m_grabs;
    QList<Held> m_held;
    unsigned short m_lockMasks = 0; // Caps Lock and Num Lock bits
    unsigned short m_relevantMask = 0;
    // Auto-repeat: when each grabbed key that is down went down, and for a
    // key held long enough to repeat, its last release (a repeat's release
    // and press carry the same time) with when it went down.
    QHash<unsigned char, unsigned int> m_downSince;
    struct Release {
        unsigned int time = 0;
        unsigned int downSince = 0;
    };
    QHash<unsigned char, Release> m_lastRelease;
    bool m_regrabQueued = false;
};
