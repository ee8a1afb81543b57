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

// Creates `path` with its parents and makes it owner-only (0700); true when it
// exists afterwards. Meeting audio, models and the voice sample live in such
// folders.
bool ensurePrivateDir(const QString &path);
// Makes a file owner-only (0600).
bool makeFilePrivate(const QString &path);
// Takes the group and other bits off `dir` and everything under it (folders
// 0700, files 0600 at most); symbolic links are left alone. Blocking.
void tightenPrivateTree(const QString &dir);

// Whether files can be written in `dir` (created with its parents when
// missing): 0 when they can, else the errno of the first thing that failed
// (EROFS for a read-only file system, ENOSPC for a full one, EACCES ...).
// Writes one small nameless file and lets it go. Blocking.
int writableProblem(const QString &dir);

// Removes every file and folder left in the work folder (and in the fallback
// work folder under the cache folder) except the local sockets and the
// single-instance lock files ("instance-*.lock"), and the part
// files of unfinished imports in the audio folder. Only the
// process holding the single-instance lock may call it: those files belong to
// runs that no longer exist. Blocking.
void sweepWorkDirs();

} // namespace AppPaths
