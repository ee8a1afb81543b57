#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A label that shows `text` as plain text (never as rich text) in the given
// font and text colour.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);
