#include "KeychainBlocking.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>

#include <functional>

namespace KeychainStore {

namespace {

// Starts an asynchronous call and waits for its one answer: in a local event
// loop on the main thread, on a semaphore elsewhere (the answer comes on the
// main thread, which is not waiting then).
template <typename T> T wait(const std::function<void(QObject *, std::function<void(T)>)> &start)
{
    T out{};
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QEventLoop loop;
        start(&loop, [&](T v) {
            out = v;
            loop.quit();
        });
        loop.exec();
        return out;
    }
    QSemaphore done;
    start(QCoreApplication::instance(), [&](T v) {
        out = v;
        done.release();
    });
    done.acquire();
    return out;
}

} // namespace

std::optional<QString> load(const QString &account)
{
    return wait<std::optional<QString>>([&](QObject *ctx, std::function<void(std::optional<QString>)> done) {
        read(account, ctx, [done](const ReadResult &r) {
            done(r.status == ReadStatus::found ? std::optional<QString>(r.value) : std::nullopt);
        });
    });
}

bool save(const QString &value, const QString &account)
{
    return wait<bool>([&](QObject *ctx, std::function<void(bool)> done) { write(value, account, ctx, done); });
}

bool remove(const QString &account)
{
    return wait<bool>([&](QObject *ctx, std::function<void(bool)> done) { erase(account, ctx, done); });
}

} // namespace KeychainStore
