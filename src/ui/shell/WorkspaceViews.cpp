/*
 * Maps each workspace value to its title, its rail icon name and the two widgets that fill its
 * panes. All four lookups are plain switches over the same enum, so a new workspace needs a case
 * in each of them. The view functions build a new widget on every call and keep no reference to
 * it, so lifetime rests with the parent passed in. Meetings goes through its own two functions;
 * the other workspaces are constructed directly in the switch.
 */
#include "ui/shell/WorkspaceViews.h"

#include "app/AppState.h"
#include "ui/meetings/MeetingsDetailArea.h"
#include "ui/meetings/MeetingsSidebarPanel.h"
#include "ui/modelhub/ModelHubDetailView.h"
#include "ui/modelhub/ModelHubSidebarPanel.h"
#include "ui/people/PeopleDetailView.h"
#include "ui/people/PeopleSidebarPanel.h"
#include "ui/settings/SettingsDetailView.h"
#include "ui/settings/SettingsSidebarPanel.h"
#include "ui/sync/SyncDetailView.h"
#include "ui/sync/SyncSidebarPanel.h"
#include "ui/translate/LiveTranslateDetailView.h"
#include "ui/translate/LiveTranslateSidebarPanel.h"

#include <QWidget>

namespace WorkspaceViews {

// The switch has no default label, which lets a compiler that checks enum switches point out a
// missing workspace.
QString title(WorkspaceSpace space)
{
    switch (space) {
    case WorkspaceSpace::meetings: return QStringLiteral("회의");
    case WorkspaceSpace::liveTranslate: return QStringLiteral("실시간 통역");
    case WorkspaceSpace::people: return QStringLiteral("사람");
    case WorkspaceSpace::models: return QStringLiteral("Model Hub");
    case WorkspaceSpace::sync: return QStringLiteral("동기화");
    case WorkspaceSpace::settings: return QStringLiteral("설정");
    }
    // Reached only when the value matches no case; the caller then gets a null QString, which also
    // tests as empty.
    return {};
}

QString icon(WorkspaceSpace space)
{
    switch (space) {
    case WorkspaceSpace::meetings: return QStringLiteral("waveform");
    case WorkspaceSpace::liveTranslate: return QStringLiteral("translate");
    case WorkspaceSpace::people: return QStringLiteral("person.2");
    case WorkspaceSpace::models: return QStringLiteral("cpu");
    case WorkspaceSpace::sync: return QStringLiteral("arrow.triangle.2.circlepath");
    case WorkspaceSpace::settings: return QStringLiteral("slider.horizontal.3");
    }
    return {};
}

// An empty area standing in for a workspace view that is not built yet.
static QWidget *emptyArea(const QString &objectName, QWidget *parent)
{
    // The parent deletes the widget; with a null parent that duty falls to the caller.
    auto *w = new QWidget(parent);
    w->setObjectName(objectName);
    return w;
}

QWidget *createMeetingsSidePanel(AppState *app, QWidget *parent)
{
    return new MeetingsSidebarPanel(app, parent);
}

QWidget *createMeetingsMainArea(AppState *app, QWidget *parent)
{
    return new MeetingsDetailArea(app, parent);
}

QWidget *createSidePanel(WorkspaceSpace space, AppState *app, QWidget *parent)
{
    switch (space) {
    case WorkspaceSpace::meetings: return createMeetingsSidePanel(app, parent);
    case WorkspaceSpace::liveTranslate: return new LiveTranslateSidebarPanel(app, parent);
    case WorkspaceSpace::people: return new PeopleSidebarPanel(app, parent);
    case WorkspaceSpace::models: return new ModelHubSidebarPanel(app, parent);
    case WorkspaceSpace::sync: return new SyncSidebarPanel(app, parent);
    case WorkspaceSpace::settings: return new SettingsSidebarPanel(app, parent);
    }
    // A value without a case still yields a real widget, so this function returns no null pointer
    // and a layout can take the result as it is.
    return emptyArea(QString(), parent);
}

QWidget *createMainArea(WorkspaceSpace space, AppState *app, QWidget *parent)
{
    switch (space) {
    case WorkspaceSpace::meetings: return createMeetingsMainArea(app, parent);
    case WorkspaceSpace::liveTranslate: return new LiveTranslateDetailView(app, parent);
    case WorkspaceSpace::people: return new PeopleDetailView(app, parent);
    case WorkspaceSpace::models: return new ModelHubDetailView(app, parent);
    case WorkspaceSpace::sync: return new SyncDetailView(app, parent);
    case WorkspaceSpace::settings: return new SettingsDetailView(app, parent);
    }
    // Same fallback as for the side panel: a blank widget instead of null.
    return emptyArea(QString(), parent);
}

} // namespace WorkspaceViews
