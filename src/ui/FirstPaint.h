#pragma once

#include <functional>

class QObject;
class QWidget;

// Work that a window's first picture does not need waits for it: `after`
// runs `work` on a later turn of the event loop, once `widget` has been
// painted for the first time since the call. Nothing runs if `context` or
// `widget` is destroyed first.
namespace FirstPaint {

void after(QWidget *widget, QObject *context, std::function<void()> work);

} // namespace FirstPaint
