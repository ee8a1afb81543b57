#include "app/StorePreload.h"

#include "core/RecordJson.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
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

// One file's read on a thread of its own.
template <typename T> struct Read {
    QString file;
    std::thread thread;
    std::atomic<bool> ended{ false };
    bool skipped = false; // a running copy holds the folder: nothing was read
    // Written by the thread, read after it is joined.
    RecordJson::StoreRead<T> result;

    ~Read()
    {
        if (thread.joinable())
            thread.join();
    }
};

struct Reads {
    QString lockFile;
    std::atomic<bool> cancel{ false };
    std::unique_ptr<Read<MeetingRecord>> meetings;
    std::unique_ptr<Read<PersonContact>> people;
    std::unique_ptr<Read<MemoryEntry>> memories;

    bool empty() const { return !meetings && !people && !memories; }
};

// Main thread only.
std::unique_ptr<Reads> g_reads;

template <typename T, typename ReadFile>
std::unique_ptr<Read<T>> startRead(const QString &file, const Reads *reads, ReadFile readFile)
{
    auto r = std::make_unique<Read<T>>();
    r->file = file;
    Read<T> *read = r.get();
    read->thread = std::thread([read, reads, readFile] {
        const auto ended = qScopeGuard([read] { read->ended = true; });
        if (heldByOtherProcess(reads->lockFile)) {
            read->skipped = true;
            return;
        }
        read->result = readFile(read->file, &reads->cancel);
    });
    return r;
}

// Takes the read of `file` out of `slot` once it has ended.
template <typename T>
std::optional<RecordJson::StoreRead<T>> takeRead(std::unique_ptr<Read<T>> &slot, const QString &file)
{
    if (!g_reads || !slot || slot->file != file)
        return std::nullopt;
    const std::unique_ptr<Read<T>> r = std::move(slot);
    r->thread.join();
    const bool stands = !r->skipped
        && (r->result.outcome == StableFile::Outcome::keepsChanging || r->result.outcome == StableFile::Outcome::ioError
            || StableFile::Stamp::of(file).identical(r->result.stamp));
    if (g_reads->empty())
        g_reads.reset();
    if (!stands)
        return std::nullopt;
    return std::move(r->result);
}

} // namespace

void start(const QString &meetingsFile, const QString &lockFile)
{
    if (g_reads)
        return;
    // Qt takes the first thread that asks for its thread data as the main
    // thread: this one asks before the reading threads (a QFile) do.
    QThread::currentThread();
    g_reads = std::make_unique<Reads>();
    Reads *reads = g_reads.get();
    reads->lockFile = lockFile;
    const QString folder = QFileInfo(meetingsFile).absolutePath();
    reads->meetings = startRead<MeetingRecord>(meetingsFile, reads, [](const QString &file, const auto *cancel) {
        auto read = RecordJson::readMeetingsStore(file, 0, RecordJson::Transcripts::onFirstUse, cancel);
        if (read.outcome != StableFile::Outcome::missing)
            ++g_filesRead;
        return read;
    });
    reads->people = startRead<PersonContact>(folder + QStringLiteral("/people.json"), reads,
        [](const QString &file, const auto *) { return RecordJson::readListFile<PersonContact>(file); });
    reads->memories = startRead<MemoryEntry>(folder + QStringLiteral("/memories.json"), reads,
        [](const QString &file, const auto *) { return RecordJson::readListFile<MemoryEntry>(file); });
}

std::optional<RecordJson::StoreRead<MeetingRecord>> take(const QString &meetingsFile)
{
    auto read = g_reads ? takeRead(g_reads->meetings, meetingsFile) : std::nullopt;
    if (read)
        ++g_taken;
    return read;
}

std::optional<RecordJson::StoreRead<PersonContact>> takePeople(const QString &peopleFile)
{
    return g_reads ? takeRead(g_reads->people, peopleFile) : std::nullopt;
}

std::optional<RecordJson::StoreRead<MemoryEntry>> takeMemories(const QString &memoryFile)
{
    return g_reads ? takeRead(g_reads->memories, memoryFile) : std::nullopt;
}

void discard()
{
    if (!g_reads)
        return;
    g_reads->cancel = true;
    g_reads.reset();
}

bool readEnded()
{
    if (!g_reads)
        return true;
    const auto ended = [](const auto &r) { return !r || r->ended; };
    return ended(g_reads->meetings) && ended(g_reads->people) && ended(g_reads->memories);
}

Counts counts()
{
    return Counts{ g_filesRead.load(), g_taken };
}

} // namespace StorePreload
