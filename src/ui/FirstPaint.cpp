#include "ui/FirstPaint.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace {

// Watches one widget for its paint event, then hands the work to the event
// loop, so it runs once the whole picture is painted and shown.
class PaintWatcher : public QObject {
public:
    PaintWatcher(QWidget *widget, QObject *context, std::function<void()> work)
        : QObject(context), m_widget(widget), m_work(std::move(work))
    {
        widget->installEventFilter(this);
        connect(widget, &QObject::destroyed, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_widget && e->type() == QEvent::Paint && m_work) {
            m_widget->removeEventFilter(this);
            QMetaObject::invokeMethod(parent(), std::exchange(m_work, nullptr), Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    std::function<void()> m_work;
};

} // namespace

namespace FirstPaint {

void after(QWidget *widget, QObject *context, std::function<void()> work)
{
    if (widget && context && work)
        new PaintWatcher(widget, context, std::move(work));
}

} // namespace FirstPaint
