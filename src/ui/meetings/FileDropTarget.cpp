/*
 * Watches the target's events through an event filter, so the widget needs no drag code of its
 * own. Entering with files shows the overlay, leaving or dropping hides it, and a drop goes on to
 * FileDropHelper. Drag events are consumed here, while a resize is passed on.
 */
#include "ui/meetings/FileDropTarget.h"

#include "ui/meetings/FileDropHelper.h"

#include <QDragEnterEvent>
#include <QWidget>

FileDropTarget::FileDropTarget(QWidget *target, QWidget *overlay, AppState *app)
    : QObject(target), m_target(target), m_overlay(overlay), m_app(app)
{
    // Qt delivers drag events only to widgets that accept drops, so the filter would see none
    // without this.
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

void FileDropTarget::setTargeted(bool v)
{
    if (m_targeted == v)
        return;
    m_targeted = v;
    // Sized before it is shown, then raised above the target's other children.
    m_overlay->setGeometry(m_target->rect());
    m_overlay->setVisible(v);
    if (v)
        m_overlay->raise();
}

bool FileDropTarget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *e = static_cast<QDragEnterEvent *>(event);
        if (!FileDropHelper::carriesFiles(e->mimeData())) {
            e->ignore();
            return true;
        }
        e->acceptProposedAction();
        setTargeted(true);
        return true;
    }
    case QEvent::DragMove: {
        auto *e = static_cast<QDragMoveEvent *>(event);
        if (FileDropHelper::carriesFiles(e->mimeData()))
            e->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        setTargeted(false);
        return true;
    case QEvent::Drop: {
        auto *e = static_cast<QDropEvent *>(event);
        // The highlight goes first, whether or not the drop turns out to carry files.
        setTargeted(false);
        if (!FileDropHelper::carriesFiles(e->mimeData())) {
            e->ignore();
            return true;
        }
        FileDropHelper::importDrop(m_app, e->mimeData());
        e->acceptProposedAction();
        return true;
    }
    case QEvent::Resize:
        // The widget has its new size by now; it still handles the event.
        m_overlay->setGeometry(m_target->rect());
        return false;
    default:
        return false;
    }
}
