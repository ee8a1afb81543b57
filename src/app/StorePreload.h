#pragma once

#include "core/MeetingRecord.h"
#include "core/RecordJson.h"

#include <QList>
#include <QString>

#include <optional>

// The meetings file read on a thread of its own from the first moment of the
// process, while the application sets up Qt, its fonts and its windows;
// AppState then takes the records instead of reading the file itself.
namespace StorePreload {

// Starts reading `meetingsFile`. Call at most once, on the main thread. When
// `lockFile` names a live process other than this one, a running copy holds
// the data folder and this start will only hand over to it: nothing is read.
void start(const QString &meetingsFile, const QString &lockFile = {});

// What the read of `meetingsFile` gave, once it is done: a version read
// whole, by the rules or not. None when no read of that file was started, it
// ended otherwise (no file, an error, a file that kept changing), or the file
// on disk is no longer the version that was read (it was replaced or changed
// in the meantime): the caller then reads it itself.
std::optional<RecordJson::StoreRead<MeetingRecord>> take(const QString &meetingsFile);

// Drops a read that is no longer wanted: it stops at its next part, and its
// thread has ended on return.
void discard();

// For tests: whether the started read has ended, and how many reads read
// their file and how many of them were taken.
bool readEnded();
struct Counts {
    int read = 0;
    int taken = 0;
};
Counts counts();

} // namespace StorePreload
