#pragma once

#include <QString>
#include <QStringList>

// Names of the processes of this machine, as call detection needs them.
namespace RunningProcesses {

// The command names (/proc/<pid>/comm) and executable base names of every
// process that can be read.
QStringList names();

// The process name of the window that has the focus on the X11 display;
// empty when there is no X11 display or no focused window with a process id.
QString frontmostName();

// The command name of one process; empty when it is gone.
QString nameOf(qint64 pid);

} // namespace RunningProcesses
