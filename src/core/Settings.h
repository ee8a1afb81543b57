#pragma once

#include "core/SecurityGuard.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// The user defaults: one INI file under the XDG config folder
// ($XDG_CONFIG_HOME/TalvikMac/settings.ini), keys as "talvik.mac.<name>".
namespace Settings {

QString filePath();
QVariant value(const QString &key, const QVariant &fallback = {});
bool contains(const QString &key);
// Each change replaces the file through the checked write: on failure the
// file keeps its former content, the result holds the errno and the failure
// handler (if any) hears of it.
SecurityGuard::WriteResult setValue(const QString &key, const QVariant &value);
SecurityGuard::WriteResult remove(const QString &key);
// A one-element list reads back from INI as a plain string: always use this for lists.
QStringList stringList(const QString &key, const QStringList &fallback = {});
bool boolean(const QString &key, bool fallback);

// The errno of the last change on this thread, 0 after a change that was kept.
int lastWriteError();
// How many changes this thread has asked for so far (kept or not).
quint64 changeCount();
// Called (on the thread of the change) with the errno of every change that
// could not be kept; an empty function removes it.
void setWriteFailureHandler(std::function<void(int error)> handler);

} // namespace Settings
