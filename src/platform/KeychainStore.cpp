/*
 * Runs keyring jobs without blocking the caller. Reading, writing and erasing each build a job and
 * hand it to startAsync, which runs it on the application's thread against a timer and passes on
 * whichever ends first. Success, and a missing entry when reading or erasing, go straight to the
 * caller. Other ends pass through explainFailure, which may first ask the bus whether a keyring
 * exists, then records the reason and calls back, so the reason is in place when the caller's
 * `done` runs.
 */
#include "platform/KeychainStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

namespace KeychainStore {

// Atomic because startAsync reads it on the caller's thread, which need not be the main one. A
// change affects only calls made after it.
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

// Needs no lock because it is written only on the main thread. A success does not reset it, so it
// means something only inside the `done` of a failed call.
static Failure g_lastFailure = Failure::none;

Failure lastFailure()
{
    return g_lastFailure;
}

QString failureText(Failure failure)
{
    switch (failure) {
    case Failure::none:
        return {};
    case Failure::noKeyring:
        return QStringLiteral("키링이 없습니다. 시스템 키링 서비스를 설치하거나 실행해 주세요.");
    case Failure::noAnswer:
        return QStringLiteral("키링이 응답하지 않습니다. 키링이 잠겨 있다면 잠금을 풀어 주세요.");
    case Failure::refused:
        return QStringLiteral("키링이 잠겨 있거나 접근을 거부했습니다. 키링 잠금을 풀어 주세요.");
    case Failure::other:
        break;
    }
    return QStringLiteral("키링에서 오류가 났습니다.");
}

// The keyring services a desktop offers on the session bus.
static const QStringList kKeyringServices = {QStringLiteral("org.freedesktop.secrets"),
                                             QStringLiteral("org.kde.kwalletd6"),
                                             QStringLiteral("org.kde.kwalletd5")};

// Says (later, on the main thread) whether a keyring runs on the session bus
// or can be started there: false only when there is no bus, or the bus
// answered and lists none; a bus that does not answer within `waitMs` may
// have one. The bus is asked on the worker pool: connecting to it blocks.
static void findKeyring(int waitMs, std::function<void(bool)> found)
{
    QThreadPool::globalInstance()->start([waitMs, found] {
        // One deadline covers connecting and both calls: if 1500 of 2000 ms are gone after
        // ListNames, ListActivatableNames gets 500.
        const QDeadlineTimer deadline(waitMs);
        bool present = true;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            // A bus that took longer than the wait to refuse did not answer.
            present = deadline.hasExpired();
        } else {
            bool seen = false;
            bool answered = true;
            // The first method lists names in use now, the second those the bus can start; a match
            // in the first spares the second call.
            for (const char *method : {"ListNames", "ListActivatableNames"}) {
                const QDBusMessage call = QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
                const QDBusMessage reply =
                    bus.call(call, QDBus::Block, int(std::max<qint64>(deadline.remainingTime(), 1)));
                if (reply.type() != QDBusMessage::ReplyMessage) {
                    answered = false;
                    break;
                }
                const QStringList names = reply.arguments().value(0).toStringList();
                for (const QString &name : kKeyringServices)
                    seen = seen || names.contains(name);
                if (seen)
                    break;
            }
            // False needs both lists received and no match in either.
            present = seen || !answered;
        }
        // Back to the main thread, where the last failure is kept and callers expect their answer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [found, present] { found(present); }, Qt::QueuedConnection);
    });
}

// Records why `job` failed (nullptr: it timed out) and then calls `done`:
// a keyring that is not there at all is told apart from one that refused.
static void explainFailure(QKeychain::Job *job, std::function<void(Failure)> done)
{
    Failure failure = Failure::other;
    if (!job)
        failure = Failure::noAnswer;
    else if (job->error() == QKeychain::AccessDenied || job->error() == QKeychain::AccessDeniedByUser)
        failure = Failure::refused;
    else if (job->error() == QKeychain::NoBackendAvailable)
        failure = Failure::noKeyring;
    // A refusal or a missing backend is already definite. A time-out or general error can also
    // come from an absent keyring, so those two go on to the bus check.
    if (failure != Failure::other && failure != Failure::noAnswer) {
        g_lastFailure = failure;
        done(failure);
        return;
    }
    // This wait comes on top of the job's own: with the default 10 s, a silent keyring may take
    // about 12 s to be reported.
    findKeyring(2000, [failure, done](bool present) {
        g_lastFailure = present ? failure : Failure::noKeyring;
        done(g_lastFailure);
    });
}

// Starts `job` on the main thread and reports its end (or the time-out) once,
// to `finish` on the main thread. `finish` gets nullptr after a time-out.
static void startAsync(QKeychain::Job *job, QObject *context, std::function<void(QKeychain::Job *)> finish,
                       int timeoutMs = 0)
{
    // A call can shorten the common time-out but not lengthen it: against 10000, 3000 waits 3000,
    // while 20000 or 0 waits 10000.
    const int waitMs = timeoutMs > 0 ? std::min(timeoutMs, g_timeoutMs.load()) : g_timeoutMs.load();
    QCoreApplication *app = QCoreApplication::instance();
    QPointer<QObject> guard(context);
    auto start = [job, guard, waitMs, finish = std::move(finish)]() {
        // Shared because the timer and the job each hold a copy of `report`, and the first to
        // arrive must silence the other. Both run on the main thread, so a plain bool is enough.
        auto reported = std::make_shared<bool>(false);
        auto report = [reported, guard, finish](QKeychain::Job *j) {
            if (*reported)
                return;
            *reported = true;
            if (guard)
                finish(j);
        };
        // As the job's child the timer goes away with it. A time-out only ends the waiting: the
        // job is not cancelled, so a write reported as failed may still take effect later.
        auto *timer = new QTimer(job);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, QCoreApplication::instance(), [report] { report(nullptr); });
        QObject::connect(job, &QKeychain::Job::finished, QCoreApplication::instance(),
            [report](QKeychain::Job *j) { report(j); });
        // The job deletes itself after finishing, so `finish` must take what it needs from the
        // pointer at once and not keep it.
        job->setAutoDelete(true);
        timer->start(waitMs);
        job->start();
    };
    if (!app || QThread::currentThread() == app->thread())
        start();
    else {
        // The job must move before it is started, and from the thread that created it. The timer
        // is made inside `start`, so it belongs to the main thread too.
        job->moveToThread(app->thread());
        QMetaObject::invokeMethod(app, start, Qt::QueuedConnection);
    }
}

void read(const QString &account, QObject *context, std::function<void(const ReadResult &)> done, int timeoutMs)
{
    if (g_failReads.load()) {
        QPointer<QObject> guard(context);
        // Queued even though the result is known, so that `done` still runs after this call has
        // returned.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done = std::move(done)] {
                g_lastFailure = Failure::other;
                if (guard)
                    done(ReadResult{ ReadStatus::failed, {}, Failure::other });
            },
            Qt::QueuedConnection);
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kServiceName));
    job->setKey(account);
    QPointer<QObject> guard(context);
    startAsync(job, context, [guard, done = std::move(done)](QKeychain::Job *j) {
        if (j && j->error() == QKeychain::NoError)
            return done(ReadResult{ ReadStatus::found, static_cast<QKeychain::ReadPasswordJob *>(j)->textData() });
        if (j && j->error() == QKeychain::EntryNotFound)
            return done(ReadResult{ ReadStatus::absent, {} });
        // The bus check may outlast the context, so it is tested again here; startAsync tested it
        // only when the job ended.
        explainFailure(j, [guard, done](Failure why) {
            if (guard)
                done(ReadResult{ ReadStatus::failed, {}, why });
        });
    }, timeoutMs);
}

void write(const QString &value, const QString &account, QObject *context, std::function<void(bool)> done)
{
    if (value.isEmpty())
        return erase(account, context, std::move(done));
    auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(kServiceName));
    job->setKey(account);
    job->setTextData(value);
    QPointer<QObject> guard(context);
    startAsync(job, context, [guard, done = std::move(done)](QKeychain::Job *j) {
        if (j && j->error() == QKeychain::NoError)
            return done(true);
        // The reason is not passed on, but lastFailure() holds it by the time `done` gets false.
        explainFailure(j, [guard, done](Failure) {
            if (guard)
                done(false);
        });
    });
}

void erase(const QString &account, QObject *context, std::function<void(bool)> done)
{
    auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kServiceName));
    job->setKey(account);
    QPointer<QObject> guard(context);
    startAsync(job, context, [guard, done = std::move(done)](QKeychain::Job *j) {
        // After a time-out there is no job to ask, hence the null test first.
        if (j && (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound))
            return done(true);
        explainFailure(j, [guard, done](Failure) {
            if (guard)
                done(false);
        });
    });
}

} // namespace KeychainStore
