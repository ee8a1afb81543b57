/*
 * Answers two style questions itself, that scroll bars are transient and how thick they are, and
 * passes the others to the base style.
 */
#include "ui/OverlayScrollStyle.h"

#include <QStyleFactory>

// QProxyStyle takes ownership of the base style, whether passed in or created here.
OverlayScrollStyle::OverlayScrollStyle(QStyle *base)
    : QProxyStyle(base ? base : QStyleFactory::create(QStringLiteral("Fusion")))
{
}

int OverlayScrollStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                  QStyleHintReturn *returnData) const
{
    if (hint == SH_ScrollBar_Transient)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

int OverlayScrollStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_ScrollBarExtent)
        return 10;
    return QProxyStyle::pixelMetric(metric, option, widget);
}
