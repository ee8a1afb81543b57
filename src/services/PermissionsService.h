#pragma once

#include "core/PermissionStatusItem.h"

#include <QList>
#include <QObject>

// The five things the program needs from the desktop, each with whether it
// is there now and where the user can change it. Asks for nothing itself.
class PermissionsService : public QObject {
    Q_OBJECT
public:
    explicit PermissionsService(QObject *parent = nullptr);

    const QList<PermissionStatusItem> &items() const { return m_items; }

    // Rebuilds the rows from the state of this moment; observers hear of it
    // only when a row changed.
    void refresh();

    // Opens a row's settings link: one of this program's own settings links
    // (a settings program found on this system) or a folder. A text that is
    // not such a link does nothing. Returns at once; openFailed() follows when
    // nothing could open it.
    void openSystemSettings(const QString &url);

Q_SIGNALS:
    void itemsChanged();
    // `page` names what could not be opened: a settings page ("사운드 설정")
    // or a folder's path.
    void openFailed(const QString &page);

private:
    QList<PermissionStatusItem> m_items;
};
