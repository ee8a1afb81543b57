#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace {
QPointer<Pasteboard> g_override;

const QLatin1String kClipboardAtom("CLIPBOARD");

QClipboard *desktopClipboard()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}
} // namespace

Pasteboard *Pasteboard::general()
{
    if (g_override)
        return g_override;
    static SystemPasteboard *system = new SystemPasteboard(QCoreApplication::instance());
    return system;
}

void Pasteboard::setGeneral(Pasteboard *pasteboard)
{
    g_override = pasteboard;
}

// A connection of its own to the X server that counts the XFixes notices of
// the CLIPBOARD (a new owner, the same owner setting it anew, the owner
// gone). Qt's own connection reports them only as its event loop turns.
class SystemPasteboard::OwnerWatch {
public:
    ~OwnerWatch() { xcb_disconnect(m_c); }

    // Null without an X server or its XFixes extension.
    static std::unique_ptr<OwnerWatch> open()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return nullptr;
        int screenNumber = 0;
        xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
        std::unique_ptr<OwnerWatch> watch(new OwnerWatch(c));
        if (xcb_connection_has_error(c))
            return nullptr;
        const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present)
            return nullptr;
        watch->m_firstEvent = xfixes->first_event;
        std::free(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(kClipboardAtom.size()), kClipboardAtom.data()), nullptr);
        if (!atom)
            return nullptr;
        const xcb_atom_t clipboard = atom->atom;
        std::free(atom);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
            xcb_screen_next(&screens);
        if (!screens.data)
            return nullptr;
        xcb_xfixes_select_selection_input(c, screens.data->root, clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        if (!watch->changes())
            return nullptr;
        return watch;
    }

    // The notices so far, up to this moment: a round trip puts every notice
    // the server sent before it in the queue. None when the connection broke.
    std::optional<quint64> changes()
    {
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
        while (xcb_generic_event_t *e = xcb_poll_for_queued_event(m_c)) {
            if ((e->response_type & 0x7f) == m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY)
                ++m_changes;
            std::free(e);
        }
        if (xcb_connection_has_error(m_c))
            return std::nullopt;
        return m_changes;
    }

private:
    explicit OwnerWatch(xcb_connection_t *c) : m_c(c) {}

    xcb_connection_t *m_c;
    uint8_t m_firstEvent = 0;
    quint64 m_changes = 0;
};

SystemPasteboard::SystemPasteboard(QObject *parent) : Pasteboard(parent)
{
    if (QClipboard *cb = desktopClipboard()) {
        m_ownerWatch = OwnerWatch::open();
        if (m_ownerWatch)
            m_ownerChangesAtNotice = m_ownerWatch->changes().value_or(0);
        connect(cb, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode != QClipboard::Clipboard)
                return;
            ++m_changeCount;
            // Qt has forgotten the old content's formats by now: whatever
            // the watch has seen up to here is the content from now on.
            if (m_ownerWatch) {
                if (const auto n = m_ownerWatch->changes())
                    m_ownerChangesAtNotice = *n;
            }
        });
    }
}

SystemPasteboard::~SystemPasteboard() = default;

bool SystemPasteboard::unchangedSince(int count) const
{
    if (count != m_changeCount)
        return false;
    if (!m_ownerWatch)
        return true;
    // A connection that broke tells nothing: the change count is all there is.
    const auto n = m_ownerWatch->changes();
    return !n || *n == m_ownerChangesAtNotice;
}

QStringList SystemPasteboard::types() const
{
    QClipboard *cb = desktopClipboard();
    const QMimeData *data = cb ? cb->mimeData(QClipboard::Clipboard) : nullptr;
    return data ? data->formats() : QStringList();
}

std::optional<QString> SystemPasteboard::string() const
{
    QClipboard *cb = desktopClipboard();
    const QMimeData *data = cb ? cb->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void SystemPasteboard::setString(const QString &text)
{
    if (QClipboard *cb = desktopClipboard())
        cb->setText(text, QClipboard::Clipboard);
}
