#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QUrl;

// Hands links, folders and settings programs to the desktop, and says when
// nothing on this system takes them.
namespace DesktopOpener {

// Hands `url` to the handler the desktop has for its scheme (a browser, a
// file manager) and returns at once. False when no handler was found or it
// could not be started; a handler that starts and then fails is not heard of.
// Like every program started here, the handler gets the user's session bus
// (SessionBus::childEnvironment()).
bool openUrl(const QUrl &url);

// Starts `program` (a full path) with `arguments` in a session of its own,
// without waiting for it; it keeps running after this program ends. When it
// cannot be started, `failed` runs on the calling thread, provided `context`
// still exists.
void startProgram(const QString &program, const QStringList &arguments, QObject *context,
                  std::function<void()> failed);

// What a person is told when nothing opens `what` (a host, a file's name, a
// settings page).
QString noProgramText(const QString &what);

} // namespace DesktopOpener
