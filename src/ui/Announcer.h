#pragma once

#include <QString>

class QWidget;

// Tells a screen reader a result or failure that the app otherwise only
// paints: a toast, a failed transcription or download, a draft made.
//
// Screen readers ignore a label whose text changes, and Qt 6.4 has no
// announcement event. What they do speak is an object with the notification
// role that appears: each window gets one such object (a 1 px child that
// paints nothing), named with the text and shown anew for every
// announcement, which reaches the accessibility bus as
// "object:state-changed:showing" on a "notification".
namespace Announcer {

// Says `text` in the window the user is in (the app's active window), else in
// `anchor`'s window; nothing when neither is shown. An empty text says
// nothing.
void say(QWidget *anchor, const QString &text);

// The object that carries announcements in `window`, once one was made.
QWidget *box(QWidget *window);

} // namespace Announcer
