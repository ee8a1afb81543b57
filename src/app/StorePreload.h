#pragma once

#include "core/MeetingRecord.h"
#include "core/MemoryEntry.h"
#include "core/PersonContact.h"
#include "core/RecordJson.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>

#include <optional>

// The store files read on threads of their own from the first moment of the
// process, while the application sets up Qt, its fonts and its windows: the
// meetings file, and the people and memories files beside it, each on its
// own thread, so that the start waits for the slowest verdict once rather
// than for one after another. AppState then takes the records instead of
// reading the files itself.
//
// The main thread never waits for a read longer than the deadline it gives:
// a file system that hangs keeps only its own thread, which ends by itself
// once the read returns (or with the process).
namespace StorePreload {

// Starts reading `meetingsFile` and "people.json" and "memories.json" in its
// folder. Does nothing while reads of the same folder started earlier are
// not all taken or discarded (reads of another folder are discarded). Main
// thread only. When `lockFile` names a live process other than this one, a
// running copy holds the data folder and this start will only hand over to
// it: nothing is read until a take says the folder is this process's.
void start(const QString &meetingsFile, const QString &lockFile = {});

// What the read of a file gave, once it is done, waiting for it until
// `deadline` at most. Its verdict stands: a file that kept changing through
// the read or could not be read is not read again. A file that is no longer
// the version that was read whole (or found missing) is read again on the
// read's thread before the verdict is given (a change of its metadata alone
// is no other version). A store path that is a link to a missing file comes
// as an ioError with FileErrors::kDanglingLink. None when the read has not
// ended by the deadline (or no read of that file was started): the caller
// takes the store as not answering.
std::optional<RecordJson::StoreRead<MeetingRecord>> take(const QString &meetingsFile, QDeadlineTimer deadline);
std::optional<RecordJson::StoreRead<PersonContact>> takePeople(const QString &peopleFile, QDeadlineTimer deadline);
std::optional<RecordJson::StoreRead<MemoryEntry>> takeMemories(const QString &memoryFile, QDeadlineTimer deadline);

// Drops the reads that are no longer wanted: they stop at their next part
// and end by themselves; nothing waits for them.
void discard();

// For tests: whether the started reads have given their first verdict (or
// found the folder held), and how many reads of the meetings file read it
// and how many of them were taken as they were read ahead.
bool readEnded();
struct Counts {
    int read = 0;
    int taken = 0;
};
Counts counts();

} // namespace StorePreload
