// Test helper: owns the CLIPBOARD with plain text only and, right after it
// has answered the first request for its formats (TARGETS), sets the
// CLIPBOARD anew from the same window with other content: a second text
// and the password manager's hint "x-kde-passwordManagerHint". A reader that
// asks for the formats and then for the text thus gets the formats of the
// first content and the text of the second. Prints "owning" once the
// selection is its own; runs until killed.
//   clipboard_switcher <first text> <second text>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: clipboard_switcher <first text> <second text>\n");
        return 2;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);

    const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    const xcb_atom_t targets = intern(c, "TARGETS");
    const xcb_atom_t hint = intern(c, "x-kde-passwordManagerHint");
    const std::vector<xcb_atom_t> textTargets = {intern(c, "UTF8_STRING"), intern(c, "text/plain;charset=utf-8"),
                                                 intern(c, "text/plain"), XCB_ATOM_STRING};

    std::string text = argv[1];
    bool switched = false;
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
    if (!owner || owner->owner != window)
        return 1;
    std::free(owner);
    std::printf("owning\n");
    std::fflush(stdout);

    while (xcb_generic_event_t *e = xcb_wait_for_event(c)) {
        if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            auto *req = reinterpret_cast<xcb_selection_request_event_t *>(e);
            const xcb_atom_t property = req->property != XCB_ATOM_NONE ? req->property : req->target;
            bool answered = true;
            if (req->target == targets) {
                std::vector<xcb_atom_t> offered = {targets};
                offered.insert(offered.end(), textTargets.begin(), textTargets.end());
                if (switched)
                    offered.push_back(hint);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                                    uint32_t(offered.size()), offered.data());
            } else if (switched && req->target == hint) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, hint, 8, 6, "secret");
            } else if (std::find(textTargets.begin(), textTargets.end(), req->target) != textTargets.end()) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, req->target, 8,
                                    uint32_t(text.size()), text.data());
            } else {
                answered = false;
            }
            xcb_selection_notify_event_t notify = {};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = req->time;
            notify.requestor = req->requestor;
            notify.selection = req->selection;
            notify.target = req->target;
            notify.property = answered ? property : xcb_atom_t(XCB_ATOM_NONE);
            xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
            // The formats of the first content are on their way: the content
            // changes before the reader asks for the text.
            if (req->target == targets && !switched) {
                switched = true;
                text = argv[2];
                xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
            }
            xcb_flush(c);
        }
        std::free(e);
    }
    return 0;
}
