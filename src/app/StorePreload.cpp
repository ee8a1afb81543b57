#include "app/StorePreload.h"

#include "core/BlockedStore.h"
#include "core/RecordJson.h"
#include "core/Stamp.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <memory>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace StorePreload {

namespace {

// Whether `lockFile` names a live process other than this one: the lock of
// a copy that runs (its first line is its process id). A stale lock whose
// number went to another process only costs this start its read ahead.
bool heldByOtherProcess(const QString &lockFile)
{
    if (lockFile.isEmpty())
        return false;
    QFile f(lockFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const qint64 pid = f.read(64).split('\n').first().trimmed().toLongLong(&ok);
    if (!ok || pid <= 0 || pid == qint64(::getpid()))
        return false;
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::atomic<int> g_filesRead{ 0 };
int g_taken = 0;

// What the reading threads and the main thread share: the reads' states are
// guarded by `mutex`, and `changed` wakes whoever waits on one of them. Never
// destroyed: a thread stuck in a read may outlive every other object.
struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
};
Sync &sync()
{
    static Sync *s = new Sync;
    return *s;
}

// One file's read on a thread of its own, shared by that thread and the
// main thread's slot until both are done with it.
template <typename T> struct Read {
    QString file;
    QString lockFile;
    std::atomic<bool> cancel{ false };
    // Guarded by sync().mutex.
    bool firstDone = false; // the read ahead (or the look at the lock) is done
    bool confirmed = false; // a take wants the verdict: the folder is this process's
    bool ended = false; // `result` is the verdict
    bool reread = false; // the verdict is not the read ahead
    RecordJson::StoreRead<T> result;
};

template <typename T> using ReadPtr = std::shared_ptr<Read<T>>;

struct Reads {
    QString folder;
    ReadPtr<MeetingRecord> meetings;
    ReadPtr<PersonContact> people;
    ReadPtr<MemoryEntry> memories;

    bool empty() const { return !meetings && !people && !memories; }
};

// Main thread only.
std::unique_ptr<Reads> g_reads;

// The thread's work: the read ahead; then, once a take wants the verdict,
// a check that the file is still the version read (a read again when it is
// not, or when a running copy held the folder during the read ahead).
template <typename T, typename ReadFile> void runRead(const ReadPtr<T> &r, const ReadFile &readFile)
{
    const bool held = heldByOtherProcess(r->lockFile);
    RecordJson::StoreRead<T> got;
    if (!held)
        got = readFile(r->file, &r->cancel);
    {
        std::unique_lock lock(sync().mutex);
        r->firstDone = true;
        sync().changed.notify_all();
        sync().changed.wait(lock, [&r] { return r->confirmed || r->cancel.load(); });
    }
    bool reread = held;
    if (held && !r->cancel)
        got = readFile(r->file, &r->cancel);
    // A few changes in a row at most: a file that keeps changing is said so
    // by the read itself.
    for (int check = 0; check < 4 && !r->cancel; ++check) {
        if (got.outcome == StableFile::Outcome::keepsChanging || got.outcome == StableFile::Outcome::ioError)
            break;
        int error = 0;
        const Stamp now = Stamp::of(r->file, &error);
        const bool stands = got.outcome == StableFile::Outcome::missing ? !now.exists && error == ENOENT
                                                                        : now.sameVersion(got.stamp);
        if (stands)
            break;
        got = readFile(r->file, &r->cancel);
        reread = true;
    }
    got = BlockedStore::noDanglingLink(std::move(got), r->file);
    std::lock_guard lock(sync().mutex);
    r->result = std::move(got);
    r->reread = reread;
    r->ended = true;
    sync().changed.notify_all();
}

template <typename T, typename ReadFile>
ReadPtr<T> startRead(const QString &file, const QString &lockFile, ReadFile readFile)
{
    auto r = std::make_shared<Read<T>>();
    r->file = file;
    r->lockFile = lockFile;
    std::thread([r, readFile = std::move(readFile)] { runRead<T>(r, readFile); }).detach();
    return r;
}

template <typename T> void confirm(Read<T> *r)
{
    if (r)
        r->confirmed = true;
}

// Takes the read of `file` out of `slot`: its verdict once it has ended,
// waiting until `deadline` at most. A read that has not ended by then is
// left to end by itself.
template <typename T>
std::optional<RecordJson::StoreRead<T>> takeRead(ReadPtr<T> &slot, const QString &file, QDeadlineTimer deadline)
{
    if (!g_reads || !slot || slot->file != file)
        return std::nullopt;
    std::unique_lock lock(sync().mutex);
    // The folder is this process's now: every read still out gives its
    // verdict, side by side, while this one is waited for.
    confirm(g_reads->meetings.get());
    confirm(g_reads->people.get());
    confirm(g_reads->memories.get());
    sync().changed.notify_all();
    const ReadPtr<T> r = std::move(slot);
    if (g_reads->empty())
        g_reads.reset();
    while (!r->ended && !deadline.hasExpired())
        sync().changed.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    if (!r->ended) {
        r->cancel = true;
        return std::nullopt;
    }
    if (!r->reread && file.endsWith(QLatin1String("/meetings.json")))
        ++g_taken;
    return std::move(r->result);
}

template <typename T> void drop(ReadPtr<T> &slot)
{
    if (!slot)
        return;
    slot->cancel = true;
    slot.reset();
}

} // namespace

void start(const QString &meetingsFile, const QString &lockFile)
{
    const QString folder = QFileInfo(meetingsFile).absolutePath();
    if (g_reads && g_reads->folder == folder)
        return;
    discard();
    // Qt takes the first thread that asks for its thread data as the main
    // thread: this one asks before the reading threads (a QFile) do.
    QThread::currentThread();
    g_reads = std::make_unique<Reads>();
    g_reads->folder = folder;
    g_reads->meetings = startRead<MeetingRecord>(meetingsFile, lockFile, [](const QString &file, const auto *cancel) {
        auto read = RecordJson::readMeetingsStore(file, 0, RecordJson::Transcripts::onFirstUse, cancel);
        if (read.outcome != StableFile::Outcome::missing)
            ++g_filesRead;
        return read;
    });
    g_reads->people = startRead<PersonContact>(folder + QStringLiteral("/people.json"), lockFile,
        [](const QString &file, const auto *) { return RecordJson::readListFile<PersonContact>(file); });
    g_reads->memories = startRead<MemoryEntry>(folder + QStringLiteral("/memories.json"), lockFile,
        [](const QString &file, const auto *) { return RecordJson::readListFile<MemoryEntry>(file); });
}

std::optional<RecordJson::StoreRead<MeetingRecord>> take(const QString &meetingsFile, QDeadlineTimer deadline)
{
    return g_reads ? takeRead(g_reads->meetings, meetingsFile, deadline) : std::nullopt;
}

std::optional<RecordJson::StoreRead<PersonContact>> takePeople(const QString &peopleFile, QDeadlineTimer deadline)
{
    return g_reads ? takeRead(g_reads->people, peopleFile, deadline) : std::nullopt;
}

std::optional<RecordJson::StoreRead<MemoryEntry>> takeMemories(const QString &memoryFile, QDeadlineTimer deadline)
{
    return g_reads ? takeRead(g_reads->memories, memoryFile, deadline) : std::nullopt;
}

void discard()
{
    if (!g_reads)
        return;
    {
        std::lock_guard lock(sync().mutex);
        drop(g_reads->meetings);
        drop(g_reads->people);
        drop(g_reads->memories);
        sync().changed.notify_all();
    }
    g_reads.reset();
}

bool readEnded()
{
    if (!g_reads)
        return true;
    std::lock_guard lock(sync().mutex);
    const auto done = [](const auto &r) { return !r || r->firstDone; };
    return done(g_reads->meetings) && done(g_reads->people) && done(g_reads->memories);
}

Counts counts()
{
    return Counts{ g_filesRead.load(), g_taken };
}

} // namespace StorePreload
