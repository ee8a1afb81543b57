/*
 * Settles a widget's style, layout and pending events, then renders it to an image that can be
 * written as a PNG.
 */
#include "ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace Screenshot {

static void prepare(QWidget *widget)
{
    widget->ensurePolished();
    if (QLayout *l = widget->layout())
        l->activate();
    // Only a hidden widget with no area is resized, so a size set by the caller stays. A hint of
    // 200 by 50 with a minimum of 240 by 40 gives 240 by 50.
    if (!widget->isVisible() && widget->size().isEmpty())
        widget->resize(widget->sizeHint().expandedTo(widget->minimumSize()));
    // Let pending layout requests and deferred deletes settle.
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

QImage grab(QWidget *widget)
{
    if (!widget)
        return {};
    prepare(widget);
    return widget->grab().toImage();
}

bool save(QWidget *widget, const QString &pngPath)
{
    const QImage img = grab(widget);
    if (img.isNull())
        return false;
    const QFileInfo fi(pngPath);
    if (!QDir().mkpath(fi.absolutePath()))
        return false;
    return img.save(fi.absoluteFilePath(), "PNG");
}

} // namespace Screenshot
