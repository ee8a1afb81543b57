#pragma once

// The tooltip a person sees over a widget: asked for as a hover asks, and read
// back from the tooltip window as its label renders it.

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <optional>

namespace ToolTips {

// The text the tooltip over `w` shows (markup rendered as the tooltip label
// renders it), or nothing when no tooltip shows.
inline std::optional<QString> shown(QWidget *w)
{
    QToolTip::hideText();
    const QPoint at = w->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &help);
    std::optional<QString> out;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *label = qobject_cast<QLabel *>(top);
        if (!label || top->objectName() != QLatin1String("qtooltip_label") || !label->isVisible())
            continue;
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (rich) {
            QTextDocument doc;
            doc.setHtml(label->text());
            out = doc.toPlainText();
        } else {
            out = label->text();
        }
    }
    QToolTip::hideText();
    return out;
}

} // namespace ToolTips
