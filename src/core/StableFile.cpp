#include "core/StableFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace StableFile {

namespace {

// The clock the file system takes its times from, in nanoseconds.
qint64 coarseNowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// How long a version must have stood unchanged before a try to be taken:
// a write changes the times before its bytes land, and a writer stopped in
// the middle of a rewrite leaves a file whose times stand still as well. At
// least two ticks of the clock, so that a file system that keeps times to
// the tick cannot hide a write within one.
qint64 settleNs()
{
    constexpr qint64 kSettle = 100000000;
    timespec res{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &res) != 0)
        return kSettle;
    return std::max<qint64>(2 * (qint64(res.tv_sec) * 1000000000 + res.tv_nsec), kSettle);
}

// The same for a version whose times carry no part of a second: the file
// system keeps whole seconds (ext3, ext4 with small inodes, sshfs) or two
// (vfat), so a change is seen only once its stamp is that far behind the
// clock; any write after that bears a later stamp.
constexpr qint64 kCoarseSettleNs = 2000000000;
// A version that has not settled by this long after the first try is not
// waited for: the file keeps changing.
constexpr qint64 kSettleWithinNs = kCoarseSettleNs + 1000000000;

// Sleeps `ns`, in short steps so that `cancel` is seen; false when it was.
bool pause(qint64 ns, const std::atomic<bool> *cancel)
{
    while (ns > 0) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const qint64 step = std::min<qint64>(ns, 5000000);
        const timespec ts{ 0, long(step) };
        nanosleep(&ts, nullptr);
        ns -= step;
    }
    return !(cancel && cancel->load(std::memory_order_relaxed));
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool pauseMs(int ms, const std::atomic<bool> *cancel)
{
    return pause(qint64(ms) * 1000000, cancel);
}

bool stoodFor(const Stamp &stamp, qint64 ns)
{
    return coarseNowNs() - stamp.ctimeNs >= ns;
}

int readBytes(int fd, char *out, size_t size, int threads, const std::atomic<bool> *cancel)
{
    constexpr size_t kBlock = size_t(4) << 20;
    std::atomic<int> failure{ 0 };
    const auto share = [&](size_t from, size_t to) {
        while (from < to && failure.load(std::memory_order_relaxed) == 0) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                failure = ECANCELED;
                return;
            }
            const ssize_t n = pread(fd, out + from, std::min(kBlock, to - from), off_t(from));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? errno : -1;
                return;
            }
            from += size_t(n);
        }
    };
    threads = int(std::clamp<size_t>(size_t(std::max(threads, 1)), 1, std::max<size_t>(size / kBlock, 1)));
    std::vector<std::thread> helpers;
    const size_t per = (size + size_t(threads) - 1) / size_t(threads);
    for (int t = 1; t < threads; ++t) {
        const size_t from = std::min(size, per * size_t(t));
        helpers.emplace_back(share, from, std::min(size, from + per));
    }
    share(0, std::min(size, per));
    for (std::thread &t : helpers)
        t.join();
    return failure.load();
}

Result readWhole(const QString &path, const Buffer &buffer, int threads, const std::atomic<bool> *cancel)
{
    return read(
        path,
        [&](int fd, size_t size) {
            char *out = buffer(size);
            if (!out && size > 0)
                return ENOMEM;
            return size > 0 ? readBytes(fd, out, size, threads, cancel) : 0;
        },
        cancel);
}

Result read(const QString &path, const Reader &reader, const std::atomic<bool> *cancel)
{
    // Pauses before the second and later tries: a program that writes the
    // file in bursts is given time to finish one.
    static constexpr int kPausesMs[] = { 0, 10, 25, 50, 100, 200, 400, 400 };
    const QByteArray name = QFile::encodeName(path);
    const qint64 settle = settleNs();
    qint64 notBeforeNs = 0; // a try after an unsettled one waits until the clock passes this
    const qint64 firstNs = coarseNowNs();
    for (int attempt = 0; attempt < int(std::size(kPausesMs)); ++attempt) {
        if (notBeforeNs > firstNs + kSettleWithinNs)
            break;
        qint64 wait = qint64(kPausesMs[attempt]) * 1000000;
        wait = std::max(wait, notBeforeNs - coarseNowNs());
        if (!pause(wait, cancel))
            return { Outcome::ioError, ECANCELED, {} };
        // Opened anew each try: a replaced file is read as the new one. Not
        // blocking, so that a pipe in the file's place cannot hold the read.
        Descriptor file;
        do
            file.fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        while (file.fd < 0 && errno == EINTR);
        if (file.fd < 0) {
            if (errno == ENOENT)
                return { Outcome::missing, 0, {} };
            return { Outcome::ioError, errno, {} };
        }
        const qint64 startNs = coarseNowNs();
        struct ::stat st { };
        if (::fstat(file.fd, &st) != 0)
            return { Outcome::ioError, errno, {} };
        if (S_ISDIR(st.st_mode))
            return { Outcome::ioError, EISDIR, {} };
        if (!S_ISREG(st.st_mode))
            return { Outcome::ioError, EINVAL, {} };
        const Stamp before = Stamp::of(st);
        const int got = reader(file.fd, size_t(before.size));
        if (got > 0)
            return { Outcome::ioError, got, {} };
        if (::fstat(file.fd, &st) != 0)
            return { Outcome::ioError, errno, {} };
        const qint64 endNs = coarseNowNs();
        if (got < 0 || !Stamp::of(st).identical(before))
            continue;
        // A version changed just before the try may still be in the middle
        // of a rewrite: it is taken from a later try once it has settled.
        // (Every write moves the change time; only it cannot be set back.)
        const qint64 settled = before.coarseTimes() ? std::max(settle, kCoarseSettleNs) : settle;
        if (before.ctimeNs > startNs - settled && before.ctimeNs <= endNs + settled) {
            notBeforeNs = before.ctimeNs + settled + 1;
            continue;
        }
        return { Outcome::read, 0, before };
    }
    return { Outcome::keepsChanging, 0, {} };
}

} // namespace StableFile
