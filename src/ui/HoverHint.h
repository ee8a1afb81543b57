#pragma once

#include <QString>

class QWidget;

// A tooltip that is not also the widget's accessible description. Qt hands
// a widget's tooltip to a screen reader as its description when none is set,
// so a button named with its tooltip's text is read twice; this one shows
// `text` (plain or rich, as QToolTip takes it) on hover only. An empty text
// shows none.
namespace HoverHint {

void set(QWidget *widget, const QString &text);
QString text(const QWidget *widget);

} // namespace HoverHint
