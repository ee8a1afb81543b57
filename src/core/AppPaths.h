#pragma once

#include <QString>

// Where the application keeps its files.
namespace AppPaths {

// $XDG_DATA_HOME/TalvikMac: meetings.json, people.json, memories.json, Audio/, Models/, VoiceClone/.
QString appSupportDir();
QString audioDir();
QString modelsDir();
QString voiceCloneDir();

// One private per-user work folder (mode 0700) for short-lived files; created
// on demand. Under $XDG_RUNTIME_DIR when set, else the user's cache folder.
QString workDir();

// Creates `path` with its parents; true when it exists afterwards.
bool ensureDir(const QString &path);

} // namespace AppPaths
