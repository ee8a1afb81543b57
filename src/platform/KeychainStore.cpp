#include "platform/KeychainStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace KeychainStore {

static std::atomic<int> g_timeoutMs{ 10000 };

void setTimeoutMs(int ms)
{
    g_timeoutMs = ms;
}

static std::atomic<bool> g_failReads{ false };

void setReadFailureForTesting(bool fail)
{
    g_failReads = fail;
}

// Starts `job` on the main thread and reports its end (or the time-out) once,
// to `finish` on the main thread. `finish` gets nullptr after a time-out.
static void startAsync(QKeychain::Job *job, QObject *context, std::function<void(QKeychain::Job *)> finish,
                       int timeoutMs = 0)
{
    const int waitMs = timeoutMs > 0 ? std::min(timeoutMs, g_timeoutMs.load()) : g_timeoutMs.load();
    QCoreApplication *app = QCoreApplication::instance();
    QPointer<QObject> guard(context);
    auto start = [job, guard, waitMs, finish = std::move(finish)]() {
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
        timer->start(waitMs);
        job->start();
    };
    if (!app || QThread::currentThread() == app->thread())
        start();
    else {
        job->moveToThread(app->thread());
        QMetaObject::invokeMethod(app, start, Qt::QueuedConnection);
    }
}

void read(const QString &account, QObject *context, std::function<void(const ReadResult &)> done, int timeoutMs)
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
    }, timeoutMs);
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
