#pragma once

// Reading one version of a file whole while other programs may write it:
// the descriptor's identity and times before and after the read must agree,
// or the read is made again.

#include "core/Stamp.h"

#include <QString>

#include <atomic>
#include <functional>

#include <sys/stat.h>
#include <sys/types.h>

namespace StableFile {

using Stamp = ::Stamp;

enum class Outcome {
    read, // one version read whole: `stamp` names it
    missing, // no file at the path
    unreadable, // read whole, but its contents break the rules (set by the caller that decodes)
    keepsChanging, // another program kept writing it through every try
    ioError, // it could not be opened or read: `error` holds the errno
};

// Sleeps `ms` in short steps; false when `cancel` was set meanwhile.
bool pauseMs(int ms, const std::atomic<bool> *cancel = nullptr);

struct Result {
    Outcome outcome = Outcome::missing;
    int error = 0;
    Stamp stamp;
};

// One try at reading a version of `size` bytes (as the descriptor said before
// the try) from `fd`: 0 when every byte came, -1 when the file ended early,
// otherwise the errno of the failure.
using Reader = std::function<int(int fd, size_t size)>;

// Reads the file at `path` with `reader`. A try counts only when the
// descriptor's device, inode, size, modification and change times are the
// same before and after it, every byte came, and the file had stood unchanged
// for a moment before it (100 ms; 2 s where its times carry no part of a
// second, as the file system keeps them no finer); otherwise the file is opened and read
// again, a few times with growing pauses, before it is said to keep
// changing. `cancel` set ends it with ECANCELED.
Result read(const QString &path, const Reader &reader, const std::atomic<bool> *cancel = nullptr);

// Reads `size` bytes of `fd` into `out`, each of `threads` threads its share
// in blocks; the reader's result.
int readBytes(int fd, char *out, size_t size, int threads = 1, const std::atomic<bool> *cancel = nullptr);

// Memory for `size` bytes that a version is read into; nullptr when it
// cannot be had. Asked again at each try, with that try's size.
using Buffer = std::function<char *(size_t size)>;

// True when the version `stamp` names has stood unchanged for `ns` (its
// change time is that long ago).
bool stoodFor(const Stamp &stamp, qint64 ns);

// Reads and decodes with `once` (a StoreRead-like result with `outcome` and
// `stamp`). A version that comes out unreadable while it is new may be a
// rewrite caught in a pause longer than the settling time: it is read again
// until one reads by the rules, or the same version has stood for a while;
// a file that kept changing meanwhile keeps changing.
template <typename ReadOnce> auto readDecoded(ReadOnce once, const std::atomic<bool> *cancel = nullptr)
{
    constexpr qint64 kStood = 2000000000; // 2 s
    auto out = once();
    Stamp first = out.stamp;
    bool changed = false;
    for (int attempt = 0; attempt < 8 && out.outcome == Outcome::unreadable && !stoodFor(out.stamp, kStood); ++attempt) {
        if (!pauseMs(250, cancel))
            break;
        out = once();
        changed = changed || !(out.stamp == first);
    }
    if (out.outcome == Outcome::unreadable && changed && !stoodFor(out.stamp, kStood))
        out.outcome = Outcome::keepsChanging;
    return out;
}

// read() into `buffer`, on `threads` threads for a large file.
Result readWhole(const QString &path, const Buffer &buffer, int threads = 1, const std::atomic<bool> *cancel = nullptr);

} // namespace StableFile
