#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A label that shows `text` as plain text (never as rich text) in the given
// font and text colour.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);

// A tooltip that shows `text` as plain text. Qt takes a tooltip for rich text
// when it looks like markup, so outside text ("<b>x</b>", "a &amp; b") is
// escaped and handed over as rich text that shows its characters as they
// stand (runs of spaces shown as one, long lines wrapped). An empty text gives
// no tooltip.
QString plainToolTip(const QString &text);
