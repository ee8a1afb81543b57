#pragma once

#include <QImage>
#include <QString>

class QWidget;

// Renders a widget, with its children and overlays, into an image. Works on
// the offscreen platform and under a real X server alike, also for a widget
// that was never shown (it is polished and laid out first).
namespace Screenshot {

QImage grab(QWidget *widget);
// Saves the rendering as PNG, creating the folder; false when writing failed.
bool save(QWidget *widget, const QString &pngPath);

} // namespace Screenshot
