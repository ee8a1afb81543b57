#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>

// The desktop calendar service (Evolution Data Server, reached over the D-Bus
// session bus through libecal). It keeps a default task list and a default
// calendar for new items and reads every enabled calendar.
//
// All calls to the service run on one calendar thread of the process, which
// also owns the one source registry; results come back to the thread of the
// given context object through a queued call, and are dropped when that
// object is gone. Before any work the thread checks, with its own short
// time-out, that the service answers on the bus, so a missing or stuck
// service costs seconds, not the bus's 25 s per call.
class CalendarStore {
public:
    enum class Status {
        ok,
        unreachable, // no session bus, or the service is missing or does not answer
        noDefault,   // no enabled default task list or calendar
        failed,      // the service refused or failed the request (message holds its text)
    };

    struct Result {
        Status status = Status::ok;
        QString message; // the service's own text for `failed` and `unreachable`
        QString uid;     // the new item's UID on success
    };

    struct NewTask {
        QString title;
        std::optional<QString> notes;
        // Due date as wall-clock year/month/day/hour/minute without a time
        // zone (a floating time), when given.
        std::optional<QDate> dueDate;
        QTime dueTime;
    };

    struct NewEvent {
        QString title;
        std::optional<QString> notes;
        QDateTime start; // any time spec; written in UTC
        QDateTime end;
    };

    // One occurrence of an event: a recurring event gives one per instance.
    struct Occurrence {
        QString uid;
        bool recurring = false;
        QString summary;
        QDateTime start; // UTC
        QDateTime end;   // UTC
        QString location;
        QString description;
        QString url;
    };

    struct Occurrences {
        Status status = Status::ok;
        QString message;
        QList<Occurrence> items;
    };

    // How long the reachability check waits for the bus to start or find the service.
    static constexpr int kPingTimeoutMs = 5000;

    static CalendarStore &instance();

    void addTask(const NewTask &task, QObject *context, std::function<void(Result)> done);
    void addEvent(const NewEvent &event, QObject *context, std::function<void(Result)> done);
    // Occurrences overlapping [from, to) over all enabled calendars, recurring
    // events expanded, in no particular order.
    void occurrences(const QDateTime &from, const QDateTime &to, QObject *context,
                     std::function<void(Occurrences)> done);

    // Runs `job` on the calendar thread with the process's source registry (an
    // ESourceRegistry *, or null when the service cannot be reached) and waits
    // until it has run. Never call it from a thread that the job waits for.
    void runBlocking(const std::function<void(void *registry)> &job);

    struct Impl;

private:
    CalendarStore();
    std::unique_ptr<Impl> d;
};
