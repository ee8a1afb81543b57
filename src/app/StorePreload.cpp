#include "app/StorePreload.h"

#include "core/RecordJson.h"

#include <QFile>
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

struct Read {
    QString file;
    QString lockFile;
    std::thread thread;
    std::atomic<bool> cancel{ false };
    std::atomic<bool> ended{ false };
    // Written by the thread, read after it is joined.
    RecordJson::StoreRead<MeetingRecord> meetings;

    ~Read()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Main thread only.
std::unique_ptr<Read> g_read;
std::atomic<int> g_filesRead{ 0 };
int g_taken = 0;

} // namespace

void start(const QString &meetingsFile, const QString &lockFile)
{
    if (g_read)
        return;
    // Qt takes the first thread that asks for its thread data as the main
    // thread: this one asks before the reading thread (a QFile) does.
    QThread::currentThread();
    g_read = std::make_unique<Read>();
    Read *r = g_read.get();
    r->file = meetingsFile;
    r->lockFile = lockFile;
    r->thread = std::thread([r] {
        const auto ended = qScopeGuard([r] { r->ended = true; });
        if (heldByOtherProcess(r->lockFile))
            return;
        r->meetings = RecordJson::readMeetingsStore(r->file, 0, RecordJson::Transcripts::onFirstUse, &r->cancel);
        if (r->meetings.outcome != StableFile::Outcome::missing)
            ++g_filesRead;
    });
}

std::optional<RecordJson::StoreRead<MeetingRecord>> take(const QString &meetingsFile)
{
    if (!g_read || g_read->file != meetingsFile)
        return std::nullopt;
    const std::unique_ptr<Read> r = std::move(g_read);
    r->thread.join();
    using StableFile::Outcome;
    const Outcome outcome = r->meetings.outcome;
    if ((outcome != Outcome::read && outcome != Outcome::unreadable)
        || !(StableFile::Stamp::of(meetingsFile) == r->meetings.stamp))
        return std::nullopt;
    ++g_taken;
    return std::move(r->meetings);
}

void discard()
{
    if (!g_read)
        return;
    g_read->cancel = true;
    g_read->thread.join();
    g_read.reset();
}

bool readEnded()
{
    return !g_read || g_read->ended;
}

Counts counts()
{
    return Counts{ g_filesRead.load(), g_taken };
}

} // namespace StorePreload
