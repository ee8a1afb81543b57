#pragma once

#include "core/MeetingRecord.h"

#include <QList>
#include <QString>

#include <optional>

// The meetings file read on a thread of its own from the first moment of the
// process, while the application sets up Qt, its fonts and its windows;
// AppState then takes the records instead of reading the file itself.
namespace StorePreload {

// Starts reading `meetingsFile`. Call at most once, on the main thread.
void start(const QString &meetingsFile);

// What the read of `meetingsFile` gave (none inside when the file broke the
// rules), once it is done. None when no read of that file was started, or
// the file on disk is no longer the one that was read (it was replaced or
// changed in the meantime): the caller then reads it itself.
std::optional<std::optional<QList<MeetingRecord>>> take(const QString &meetingsFile);

// Drops a read that is no longer wanted, once its thread has ended.
void discard();

} // namespace StorePreload
