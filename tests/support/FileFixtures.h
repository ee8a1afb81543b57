#pragma once

// Writing the files a test starts from.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <sys/stat.h>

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

// The bytes the calling thread has passed to write calls so far (the
// kernel's per-thread count), or -1 where the system does not say.
inline qint64 threadBytesWritten()
{
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}
