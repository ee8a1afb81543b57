/*
 * Waits for a list view to gain the focus other than by mouse, then makes its current row known to
 * assistive technology. An event filter on the view sees the focus arrive and defers the work to
 * the event loop, which then picks a row and either makes it current or sends the accessibility
 * event itself.
 */
#include "ui/ListEntry.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QEvent>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTimer>

namespace {

class EntryWatcher : public QObject {
public:
    EntryWatcher(QAbstractItemView *view, std::function<QModelIndex()> preferred)
        : QObject(view), m_view(view), m_preferred(std::move(preferred))
    {
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::FocusIn
            && static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason) {
            // After Qt has told the view itself as focused.
            QTimer::singleShot(0, this, [this] { sayCurrentRow(); });
        }
        return false;
    }

private:
    void sayCurrentRow()
    {
        QAbstractItemView *view = m_view;
        if (!view || !view->hasFocus() || !view->model() || !view->selectionModel())
            return;
        // The preferred row comes first, then the view's current one, then the first under the
        // root index; with an empty model nothing is said.
        QModelIndex row = m_preferred ? m_preferred() : QModelIndex();
        if (!row.isValid())
            row = view->currentIndex();
        if (!row.isValid())
            row = view->model()->index(0, 0, view->rootIndex());
        if (!row.isValid())
            return;
        // The move leaves the selection as it is. Returning once it has worked keeps the row from
        // being told twice.
        if (view->currentIndex() != row) {
            // The view tells its new current row itself.
            view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
            if (view->currentIndex() == row)
                return;
        }
        if (!QAccessible::isActive())
            return;
        QAccessibleEvent focus(view, QAccessible::Focus);
        focus.setChild(row.row());
        QAccessible::updateAccessibility(&focus);
    }

    QPointer<QAbstractItemView> m_view;
    std::function<QModelIndex()> m_preferred;
};

} // namespace

namespace ListEntry {

// Call this once per view: each call adds a watcher, which the view owns and deletes with itself.
void sayCurrentRowOnEntry(QAbstractItemView *view, std::function<QModelIndex()> preferred)
{
    if (view)
        new EntryWatcher(view, std::move(preferred));
}

} // namespace ListEntry
