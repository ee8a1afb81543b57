#pragma once

#include "core/MeetingRecord.h"
#include "core/MemoryEntry.h"
#include "core/PersonContact.h"
#include "core/RecordJson.h"

#include <QList>
#include <QString>

#include <optional>

// The store files read on threads of their own from the first moment of the
// process, while the application sets up Qt, its fonts and its windows: the
// meetings file, and the people and memories files beside it, each on its
// own thread, so that the start waits for the slowest verdict once rather
// than for one after another. AppState then takes the records instead of
// reading the files itself; its start-up starts the reads when nothing did.
namespace StorePreload {

// Starts reading `meetingsFile` and "people.json" and "memories.json" in its
// folder. Does nothing while reads started earlier are not all taken or
// discarded. Main thread only. When `lockFile` names a live process other
// than this one, a running copy holds the data folder and this start will
// only hand over to it: nothing is read.
void start(const QString &meetingsFile, const QString &lockFile = {});

// What the read of a file gave, once it is done (these wait for it). Its
// verdict stands: a file that kept changing through the read or could not be
// read is not read again. None when no read of that file was started, or the
// file on disk is no longer the version that was read whole (or found
// missing): it was replaced or changed in the meantime, and the caller reads
// it again.
std::optional<RecordJson::StoreRead<MeetingRecord>> take(const QString &meetingsFile);
std::optional<RecordJson::StoreRead<PersonContact>> takePeople(const QString &peopleFile);
std::optional<RecordJson::StoreRead<MemoryEntry>> takeMemories(const QString &memoryFile);

// Drops the reads that are no longer wanted: they stop at their next part,
// and their threads have ended on return.
void discard();

// For tests: whether the started reads have ended, and how many reads of the
// meetings file read it and how many of them were taken.
bool readEnded();
struct Counts {
    int read = 0;
    int taken = 0;
};
Counts counts();

} // namespace StorePreload
