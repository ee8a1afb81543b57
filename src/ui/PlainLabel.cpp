/*
 * Makes labels and tooltips show text literally, by fixing the label's format and by escaping the
 * tooltip.
 */
#include "ui/PlainLabel.h"

#include <QLabel>
#include <QTextDocument>

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

QString plainToolTip(const QString &text)
{
    // Converting an empty text would yield paragraph tags, which no longer count as empty.
    if (text.isEmpty())
        return {};
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}
