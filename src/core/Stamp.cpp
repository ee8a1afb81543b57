/*
 * Turns stat data into a stamp; the path form follows links and delegates to the other.
 */
#include "core/Stamp.h"

#include <QFile>

#include <cerrno>

Stamp Stamp::of(const struct ::stat &st)
{
    if (!S_ISREG(st.st_mode))
        return {};
    // Widening to 64 bits precedes scaling: 2 s plus 5 ns gives 2000000005.
    return { true, st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
        qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec };
}

Stamp Stamp::of(const QString &path, int *error)
{
    struct ::stat st { };
    const bool found = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    if (error)
        *error = found ? 0 : errno;
    if (!found)
        return {};
    return of(st);
}
