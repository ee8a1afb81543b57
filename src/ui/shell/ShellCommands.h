#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

class AppState;
class QKeyEvent;

// The six commands of the File menu, their titles and keys, and what each
// does. All act on AppState or a panel controller only; none opens or fronts
// a window.
namespace ShellCommands {

enum class Command { record, quickSearch, openModelHub, liveTranslate, contextAssistant, toggleSidebar };

QList<Command> all();
// The title; the record command's depends on whether a recording runs.
QString title(Command c, bool isRecording);
QKeySequence shortcut(Command c);
void perform(Command c, AppState *app);

// Whether a key press is one of the commands' keys (or Quit / New Window),
// which text fields must leave to the menu.
bool isCommandKey(const QKeyEvent *e);

} // namespace ShellCommands
