/*
 * Keeps each hint's text in an event filter that is a child of its widget, so the hint goes when
 * the widget does and is found again by searching the widget's children.
 */
#include "ui/HoverHint.h"

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace {

class HintFilter : public QObject {
public:
    explicit HintFilter(QWidget *widget) : QObject(widget)
    {
        setObjectName(QStringLiteral("hoverHint"));
        widget->installEventFilter(this);
    }
    QString text;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // With an empty text the event goes on to the widget.
        if (event->type() != QEvent::ToolTip || text.isEmpty())
            return false;
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, static_cast<QWidget *>(watched));
        return true;
    }
};

// HintFilter has no Q_OBJECT macro, so dynamic_cast is what tells it from the other children.
HintFilter *filterOf(const QWidget *widget)
{
    for (QObject *child : widget->children()) {
        if (auto *f = dynamic_cast<HintFilter *>(child))
            return f;
    }
    return nullptr;
}

} // namespace

namespace HoverHint {

void set(QWidget *widget, const QString &text)
{
    if (!widget)
        return;
    HintFilter *f = filterOf(widget);
    if (!f)
        f = new HintFilter(widget);
    f->text = text;
}

QString text(const QWidget *widget)
{
    const HintFilter *f = widget ? filterOf(widget) : nullptr;
    return f ? f->text : QString();
}

} // namespace HoverHint
