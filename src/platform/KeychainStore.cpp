#include "platform/KeychainStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <functional>
#include <memory>

namespace KeychainStore {

static std::atomic<int> g_timeoutMs{ 10000 };

// The keyring library is driven from the main thread's event loop; a call from
// any other thread is carried out there while the caller waits.
template <typename F> static auto onMainThread(F f) -> decltype(f())
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return f();
    decltype(f()) result{};
    QMetaObject::invokeMethod(
        app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

void setTimeoutMs(int ms)
{
    g_timeoutMs = ms;
}

// Runs a job to completion on the calling thread's event loop, or gives up
// after the time-out. The job deletes itself whenever it ends.
static bool runJob(
    QKeychain::Job *job, QKeychain::Error *error, const std::function<void(QKeychain::Job *)> &onDone = {})
{
    QEventLoop loop;
    bool finished = false;
    QKeychain::Error result = QKeychain::OtherError;
    // Connected with the loop as context: after a time-out nothing here is
    // touched again.
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *j) {
        finished = true;
        result = j->error();
        if (onDone)
            onDone(j);
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(g_timeoutMs.load());
    job->setAutoDelete(true);
    job->start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!finished) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        *error = QKeychain::OtherError;
        return false;
    }
    *error = result;
    return result == QKeychain::NoError;
}

std::optional<QString> load(const QString &account)
{
    return onMainThread([&]() -> std::optional<QString> {
        auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kServiceName));
        job->setKey(account);
        QString value;
        QKeychain::Error err;
        if (!runJob(job, &err,
                [&value](QKeychain::Job *j) { value = static_cast<QKeychain::ReadPasswordJob *>(j)->textData(); }))
            return std::nullopt;
        return value;
    });
}

bool save(const QString &value, const QString &account)
{
    if (value.isEmpty())
        return remove(account);
    return onMainThread([&] {
        auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(kServiceName));
        job->setKey(account);
        job->setTextData(value);
        QKeychain::Error err;
        return runJob(job, &err);
    });
}

bool remove(const QString &account)
{
    return onMainThread([&] {
        auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kServiceName));
        job->setKey(account);
        QKeychain::Error err;
        if (runJob(job, &err))
            return true;
        return err == QKeychain::EntryNotFound;
    });
}

static std::atomic<bool> g_failReads{ false };

void setReadFailureForTesting(bool fail)
{
    g_failReads = fail;
}

// Starts `job` on the main thread and reports its end (or the time-out) once,
// to `finish` on the main thread. `finish` gets nullptr after a time-out.
static void startAsync(QKeychain::Job *job, QObject *context, std::function<void(QKeychain::Job *)> finish)
{
    QCoreApplication *app = QCoreApplication::instance();
    QPointer<QObject> guard(context);
    auto start = [job, guard, finish = std::move(finish)]() {
        auto reported = std::make_shared<bool>(false);
        auto report = [reported, guard, finish](QKeychain::Job *j) {
            if (*reported)
                return;
            *reported = true;
            if (guard)
                finish(j);
        };
        auto *timer = new QTimer(job);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, QCoreApplication::instance(), [report] { report(nullptr); });
        QObject::connect(job, &QKeychain::Job::finished, QCoreApplication::instance(),
            [report](QKeychain::Job *j) { report(j); });
        job->setAutoDelete(true);
        timer->start(g_timeoutMs.load());
        job->start();
    };
    if (!app || QThread::currentThread() == app->thread())
        start();
    else {
        job->moveToThread(app->thread());
        QMetaObject::invokeMethod(app, start, Qt::QueuedConnection);
    }
}

void read(const QString &account, QObject *context, std::function<void(const ReadResult &)> done)
{
    if (g_failReads.load()) {
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done)] {
                if (guard)
                    done(ReadResult{ ReadStatus::failed, {} });
            },
            Qt::QueuedConnection);
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kServiceName));
    job->setKey(account);
    startAsync(job, context, [done = std::move(done)](QKeychain::Job *j) {
        if (!j)
            return done(ReadResult{ ReadStatus::failed, {} });
        if (j->error() == QKeychain::NoError)
            return done(ReadResult{ ReadStatus::found, static_cast<QKeychain::ReadPasswordJob *>(j)->textData() });
        if (j->error() == QKeychain::EntryNotFound)
            return done(ReadResult{ ReadStatus::absent, {} });
        done(ReadResult{ ReadStatus::failed, {} });
    });
}

void write(const QString &value, const QString &account, QObject *context, std::function<void(bool)> done)
{
    if (value.isEmpty())
        return erase(account, context, std::move(done));
    auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(kServiceName));
    job->setKey(account);
    job->setTextData(value);
    startAsync(job, context,
        [done = std::move(done)](QKeychain::Job *j) { done(j && j->error() == QKeychain::NoError); });
}

void erase(const QString &account, QObject *context, std::function<void(bool)> done)
{
    auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kServiceName));
    job->setKey(account);
    startAsync(job, context, [done = std::move(done)](QKeychain::Job *j) {
        done(j && (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound));
    });
}

} // namespace KeychainStore
