#pragma once

// Another X client for the hotkey tests: its own connection to the X server,
// a window that can take the input focus, and key grabs of its own.

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QProcess>
#include <QStringList>

#include <cstdlib>

class X11Peer {
public:
    X11Peer() : m_c(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_c);
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, 40, 40, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(m_c, m_window);
        xcb_aux_sync();
    }
    ~X11Peer()
    {
        if (m_c)
            xcb_disconnect(m_c);
    }
    bool ok() const { return m_c && !xcb_connection_has_error(m_c); }

    // Gives this client's window (or `w`) the keyboard focus, as a window
    // manager would.
    void focus(xcb_window_t w = XCB_WINDOW_NONE)
    {
        xcb_set_input_focus(m_c, XCB_INPUT_FOCUS_POINTER_ROOT, w != XCB_WINDOW_NONE ? w : m_window, XCB_CURRENT_TIME);
        xcb_aux_sync();
    }
    xcb_window_t focusedWindow()
    {
        xcb_get_input_focus_reply_t *r = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
        const xcb_window_t w = r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(r);
        return w;
    }
    xcb_window_t window() const { return m_window; }

    // Grabs `keysym` with Super (Mod4) and Alt (Mod1) on the root window, as
    // another program holding the combination would; false when refused.
    bool grabSuperAlt(xcb_keysym_t keysym)
    {
        xcb_key_symbols_t *syms = xcb_key_symbols_alloc(m_c);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(syms, keysym);
        bool ok = codes != nullptr && codes[0] != 0;
        if (ok) {
            xcb_generic_error_t *e = xcb_request_check(
                m_c, xcb_grab_key_checked(m_c, 1, m_root, XCB_MOD_MASK_4 | XCB_MOD_MASK_1, codes[0],
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            ok = !e;
            if (ok)
                m_grabbed.append(codes[0]);
            std::free(e);
        }
        std::free(codes);
        xcb_key_symbols_free(syms);
        return ok;
    }
    // Lets go of every key this client grabbed.
    void ungrab()
    {
        for (xcb_keycode_t code : std::as_const(m_grabbed))
            xcb_ungrab_key(m_c, code, m_root, XCB_MOD_MASK_4 | XCB_MOD_MASK_1);
        m_grabbed.clear();
        xcb_aux_sync();
    }

    // Changes the keyboard mapping so that the key carrying `from` carries
    // `to` instead (a layout switch, as far as that key goes); returns the
    // key code, 0 when no key carries `from`. restoreKey() undoes it.
    xcb_keycode_t remapKey(xcb_keysym_t from, xcb_keysym_t to)
    {
        xcb_key_symbols_t *syms = xcb_key_symbols_alloc(m_c);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(syms, from);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(syms);
        if (!code)
            return 0;
        xcb_get_keyboard_mapping_reply_t *r =
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, code, 1), nullptr);
        if (!r)
            return 0;
        const int n = r->keysyms_per_keycode;
        const xcb_keysym_t *old = xcb_get_keyboard_mapping_keysyms(r);
        m_savedSyms = QList<xcb_keysym_t>(old, old + n);
        std::free(r);
        QList<xcb_keysym_t> changed = m_savedSyms;
        for (xcb_keysym_t &k : changed)
            k = (k == from || k == from - 0x20) ? to : k;
        xcb_change_keyboard_mapping(m_c, 1, code, uint8_t(n), changed.constData());
        xcb_aux_sync();
        m_remapped = code;
        return code;
    }
    void restoreKey()
    {
        if (!m_remapped)
            return;
        xcb_change_keyboard_mapping(m_c, 1, m_remapped, uint8_t(m_savedSyms.size()), m_savedSyms.constData());
        xcb_aux_sync();
        m_remapped = 0;
    }

    // A whole property of a window as 32-bit values.
    QList<uint32_t> property(xcb_window_t w, const char *name)
    {
        QList<uint32_t> out;
        xcb_intern_atom_reply_t *a = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 1, uint16_t(qstrlen(name)), name), nullptr);
        if (!a)
            return out;
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, w, a->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        std::free(a);
        if (r && r->format == 32) {
            const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
            for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
                out.append(v[i]);
        }
        std::free(r);
        return out;
    }
    uint32_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *a = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(qstrlen(name)), name), nullptr);
        const uint32_t v = a ? a->atom : 0;
        std::free(a);
        return v;
    }
    // Where a window is on the screen, as the X server sees it.
    QRect geometry(xcb_window_t w)
    {
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        xcb_translate_coordinates_reply_t *t =
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr);
        QRect r;
        if (g && t)
            r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        std::free(g);
        std::free(t);
        return r;
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    QList<xcb_keycode_t> m_grabbed;
    xcb_keycode_t m_remapped = 0;
    QList<xcb_keysym_t> m_savedSyms;
};

// Runs xdotool with `args` (for example {"key", "super+alt+t"}).
inline bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}
