/*
 * Keeps a tray icon and its menu in step with the recorder and the active engine. Static functions
 * turn a recorder snapshot and an engine name into a list of entries, a tooltip and a symbol,
 * without touching any widget. refresh() compares those results with what was last shown and
 * applies only the differences, down to single texts where it can. It runs on recorder and engine
 * changes, as the menu opens and after a command. A chosen entry comes back by its id to
 * trigger(), which calls AppState or ServiceLinks, or emits a signal for the owner to act on.
 */
#include "ui/shell/MenuBarExtra.h"

#include "app/AppState.h"
#include "core/Formatters.h"
#include "ui/Icons.h"
#include "ui/TalvikTheme.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

// The ids carry the identity of an entry, the texts may change freely. An idle recorder gives 7
// entries and a running one 9, so starting or stopping forces a rebuild in refresh(), while
// pausing only renames "record.pause" and keeps the list's shape. A new id that is a command also
// needs a branch in trigger().
QList<MenuBarExtra::Item> MenuBarExtra::items(const ServiceLinks::RecorderState &rec, const QString &engineName)
{
    QList<Item> out;
    if (rec.isRecording) {
        out.append({Item::status, QStringLiteral("record.status"),
                    QStringLiteral("녹음 중 · ") + Formatters::clock(rec.elapsed)});
        out.append({Item::command, QStringLiteral("record.pause"),
                    rec.isPaused ? QStringLiteral("계속 녹음") : QStringLiteral("일시정지")});
        out.append({Item::command, QStringLiteral("record.stop"), QStringLiteral("녹음 종료하고 받아쓰기")});
    } else {
        out.append({Item::command, QStringLiteral("record.start"), QStringLiteral("새 회의 녹음 시작")});
    }
    out.append({Item::separator, {}, {}});
    out.append({Item::status, QStringLiteral("engine"), QStringLiteral("엔진: ") + engineName});
    out.append({Item::command, QStringLiteral("open"), QStringLiteral("Talvik 열기")});
    out.append({Item::command, QStringLiteral("models"), QStringLiteral("Model Hub")});
    out.append({Item::separator, {}, {}});
    out.append({Item::command, QStringLiteral("quit"), QStringLiteral("종료")});
    return out;
}

QString MenuBarExtra::toolTip(const ServiceLinks::RecorderState &rec)
{
    if (rec.isRecording)
        return QStringLiteral("Talvik · 녹음 중 · ") + Formatters::clock(rec.elapsed);
    return QStringLiteral("Talvik");
}

QString MenuBarExtra::symbol(const ServiceLinks::RecorderState &rec)
{
    return rec.isRecording ? QStringLiteral("record.circle.fill") : QStringLiteral("waveform");
}

MenuBarExtra::MenuBarExtra(AppState *app, QObject *parent) : QObject(parent), m_app(app)
{
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_tray = new QSystemTrayIcon(this);
    m_tray->setContextMenu(m_menu);
    // A click opens the menu, as a right click does.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The visibility test keeps a click from popping the menu up a second time while it is
        // open.
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible())
            m_menu->popup(QCursor::pos());
    });
    connect(m_menu, &QMenu::aboutToShow, this, &MenuBarExtra::refresh);
    ServiceLinks::onRecorderChanged(app, this, [this] { refresh(); });
    ServiceLinks::onActiveEngineChanged(app, this, [this] { refresh(); });
    // The first refresh fills the menu and sets an icon before the tray icon is shown; the
    // connections above report only later changes.
    refresh();
    m_tray->show();
}

MenuBarExtra::~MenuBarExtra()
{
    // setContextMenu() does not take ownership and the menu was created without a parent, so it
    // has to be deleted here. The tray icon is a child of this object and goes with it.
    delete m_menu;
}

void MenuBarExtra::refresh()
{
    const ServiceLinks::RecorderState rec = ServiceLinks::recorderState(m_app);
    const auto engine = ServiceLinks::activeEngine(m_app);
    // Without an engine the name is empty: the entry stays in place with nothing after its label,
    // so the shape of the menu does not depend on the engine.
    const QList<Item> wanted = items(rec, engine ? engine->name : QString());

    const QString sym = symbol(rec);
    // m_shownSymbol starts empty, so the first call sets the icon. The colour hangs on the same
    // isRecording flag as the symbol, which is why comparing the symbol is enough.
    if (sym != m_shownSymbol) {
        m_shownSymbol = sym;
        m_tray->setIcon(Icons::icon(sym, rec.isRecording ? TalvikTheme::danger : TalvikTheme::brand, 22));
    }
    const QString tip = toolTip(rec);
    if (m_tray->toolTip() != tip)
        m_tray->setToolTip(tip);

    if (wanted == m_shown)
        return;
    // Same entries with new texts (the clock ticking): change them in place,
    // so an open menu stays open.
    auto sameShape = [](const QList<Item> &a, const QList<Item> &b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i].kind != b[i].kind || a[i].id != b[i].id)
                return false;
        }
        return true;
    };
    if (sameShape(wanted, m_shown)) {
        // The recording's clock is not renamed while the menu is open: a
        // screen reader would read each second as a new name of the item.
        // The menu takes the time as it opens.
        const bool open = m_menu->isVisible();
        const QList<QAction *> actions = m_menu->actions();
        // actions[i] belongs to wanted[i] because the rebuild below adds exactly one action per
        // entry, separators included. Adding an action to this menu elsewhere would shift the
        // pairs.
        for (qsizetype i = 0; i < wanted.size() && i < actions.size(); ++i) {
            if (wanted[i].kind == Item::separator || actions[i]->text() == wanted[i].text)
                continue;
            // m_shown keeps the old text for a skipped entry, so the lists still differ and a
            // later refresh with the menu closed writes the new time.
            if (open && wanted[i].id == QLatin1String("record.status"))
                continue;
            actions[i]->setText(wanted[i].text);
            m_shown[i] = wanted[i];
        }
        return;
    }
    m_shown = wanted;
    m_menu->clear();
    for (const Item &item : wanted) {
        if (item.kind == Item::separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *a = m_menu->addAction(item.text);
        a->setObjectName(QStringLiteral("tray.") + item.id);
        a->setAutoRepeat(false); // one press, one start, stop or opening
        if (item.kind == Item::status) {
            // A status entry is information only: it is disabled, and the continue below leaves it
            // without a connection to trigger().
            a->setEnabled(false);
            a->setFont(item.id == QLatin1String("record.status") ? TalvikTheme::monoFont(12, QFont::DemiBold)
                                                                 : TalvikTheme::font(11));
            continue;
        }
        const QString id = item.id;
        connect(a, &QAction::triggered, this, [this, id] { trigger(id); });
    }
}

void MenuBarExtra::trigger(const QString &id)
{
    if (id == QLatin1String("record.start")) {
        m_app->startNewRecording();
    } else if (id == QLatin1String("record.pause")) {
        ServiceLinks::togglePause(m_app);
    } else if (id == QLatin1String("record.stop")) {
        // The state is read again at the click, since the recording may have ended after the entry
        // was built.
        if (ServiceLinks::recorderState(m_app).isRecording)
            m_app->stopRecording();
    } else if (id == QLatin1String("open")) {
        Q_EMIT openRequested();
    } else if (id == QLatin1String("models")) {
        // The workspace changes before the signal goes out, so whoever opens the window finds the
        // models workspace already selected.
        if (m_app->activeSpace() != WorkspaceSpace::models)
            m_app->setActiveSpace(WorkspaceSpace::models);
        Q_EMIT openRequested();
    } else if (id == QLatin1String("quit")) {
        Q_EMIT quitRequested();
    }
    refresh();
}
