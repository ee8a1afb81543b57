#include "app/StorePreload.h"

#include "core/RecordJson.h"

#include <QFile>
#include <QThread>

#include <sys/stat.h>

#include <memory>
#include <thread>

namespace StorePreload {

namespace {

// Which file a path names and in what state: a replacement (a new inode) or
// a change in place (size, times) gives another identity.
struct Identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static Identity of(const QByteArray &path)
    {
        Identity id;
        struct ::stat st;
        if (::stat(path.constData(), &st) != 0)
            return id;
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
        id.ctime = st.st_ctim;
        return id;
    }
    bool operator==(const Identity &o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
            && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

struct Read {
    QString file;
    std::thread thread;
    // Written by the thread, read after it is joined.
    Identity before;
    bool unchanged = false;
    std::optional<QList<MeetingRecord>> meetings;

    ~Read()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Main thread only.
std::unique_ptr<Read> g_read;

} // namespace

void start(const QString &meetingsFile)
{
    if (g_read)
        return;
    // Qt takes the first thread that asks for its thread data as the main
    // thread: this one asks before the reading thread (a QFile) does.
    QThread::currentThread();
    g_read = std::make_unique<Read>();
    Read *r = g_read.get();
    r->file = meetingsFile;
    r->thread = std::thread([r] {
        const QByteArray path = QFile::encodeName(r->file);
        r->before = Identity::of(path);
        if (!r->before.exists)
            return;
        r->meetings = RecordJson::readMeetingsFile(r->file, 0, RecordJson::Transcripts::onFirstUse);
        r->unchanged = Identity::of(path) == r->before;
    });
}

std::optional<std::optional<QList<MeetingRecord>>> take(const QString &meetingsFile)
{
    if (!g_read || g_read->file != meetingsFile)
        return std::nullopt;
    const std::unique_ptr<Read> r = std::move(g_read);
    r->thread.join();
    if (!r->before.exists || !r->unchanged || !(Identity::of(QFile::encodeName(meetingsFile)) == r->before))
        return std::nullopt;
    return std::move(r->meetings);
}

void discard()
{
    if (!g_read)
        return;
    g_read->thread.join();
    g_read.reset();
}

} // namespace StorePreload
