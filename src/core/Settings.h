#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QObject;

// The user defaults: one INI file under the XDG config folder
// ($XDG_CONFIG_HOME/TalvikMac/settings.ini), keys as "talvik.mac.<name>".
//
// The file is read from its bytes (IniFormat, never a cache kept for its
// name) at the first use of its path; from then on the values live in memory
// and every thread reads them there. A change takes effect in memory at once;
// the file is rewritten as a whole on the shared file writer's thread, so no
// caller waits on the disk. Before that write the file is read again: where
// its bytes are not those the app last read or wrote (another program's
// change, of any size, whatever its times say) or it could not be read
// before, the app's changes not yet on disk go over its values. A write
// that fails keeps the change in memory and is tried again with the next
// change or retryWrite(); after one that failed for want of room, none is
// tried until the disk holds it. A settings file that is a symbolic link is
// written through, to the file at its end.
namespace Settings {

QString filePath();
QVariant value(const QString &key, const QVariant &fallback = {});
bool contains(const QString &key);
// The value reads back as the INI file gives it back: a one-element list as
// its text, numbers and switches as text, byte arrays as bytes.
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);
// A one-element list reads back from INI as a plain string: always use this for lists.
QStringList stringList(const QString &key, const QStringList &fallback = {});
bool boolean(const QString &key, bool fallback);

// `done` runs on the main thread, while `context` (a main-thread object)
// lives, once every change made so far is on disk (0) or its write failed
// (the errno). Never waits.
void whenWritten(QObject *context, std::function<void(int error)> done);
// Writes the settings file again from memory (after a failed write).
void retryWrite();
// Blocks until every settings write queued so far has finished. Only tests
// and the end of the process (no event loop, no window) call it.
void flush();

// Removes what settings writes cut off in earlier runs left beside the file:
// temporary and scratch files no live writer holds. Runs on the file writer's
// thread (it touches the disk).
void sweepInterruptedWrites();

// Called on the main thread after each write of a settings file with that
// file and 0 when it reached the disk, else the errno (the change stays in
// memory); `reading` when the file could not be read before the write (it is
// read again at the next try); an empty function removes it.
void setWriteOutcomeHandler(std::function<void(const QString &file, int error, bool reading)> handler);

// Called on the main thread, once, after a write of a settings file that
// put the app's values over keys another program had changed in that file
// since the app last read or wrote it (the app changed them too); `keys` as
// stored, sorted. An empty function removes it.
void setReplacedChangeHandler(std::function<void(const QString &file, const QStringList &keys)> handler);

} // namespace Settings
