#pragma once

// Writing the files a test starts from.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Writes `bytes` to `path`, making its folder first; a file that cannot be
// opened fails the test.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A sparse file of `size` bytes (all zero, hardly any disk), as a big
// recording stands in for; false when it cannot be made.
inline bool makeSparseFile(const QString &path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.resize(size);
}

// The permission bits of `path` (st_mode & 07777), or -1 when it is missing.
inline int fileMode(const QString &path)
{
    struct ::stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// One of the kernel's per-thread I/O counts of the calling thread ("rchar",
// "wchar"), or -1 where the system does not say.
inline qint64 threadIoCount(const QByteArray &field)
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

// The bytes the calling thread has passed to write calls so far (the
// kernel's per-thread count), or -1 where the system does not say.
inline qint64 threadBytesWritten()
{
    return threadIoCount("wchar");
}

// The bytes the calling thread has read from files and pipes so far.
inline qint64 threadBytesRead()
{
    return threadIoCount("rchar");
}

// The inotify events of `mask` on a file or folder from the construction on.
class FileEvents {
public:
    FileEvents(const QString &path, uint32_t mask)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), mask);
    }
    ~FileEvents()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileEvents(const FileEvents &) = delete;
    FileEvents &operator=(const FileEvents &) = delete;
    bool ready() const { return m_fd >= 0; }
    // The events since the last call: each one's name in the watched
    // folder (empty for the watched file itself).
    QStringList take()
    {
        QStringList names;
        alignas(struct inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return names;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                names.append(event->len > 0 ? QFile::decodeName(event->name) : QString());
                at += ssize_t(sizeof(struct inotify_event)) + event->len;
            }
        }
    }

private:
    int m_fd;
};
