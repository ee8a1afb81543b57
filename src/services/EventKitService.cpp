/*
 * Translates between the app's requests and CalendarStore: it works out due dates and event times,
 * passes the request on, and turns the store's status into an optional error or an Upcoming value
 * for the caller's completion. The object holds no state of its own; the caller's context goes
 * straight to the store with each request.
 */
#include "services/EventKitService.h"

#include "core/Clock.h"

QString EventKitServiceError::localizedDescription() const
{
    // Only the platform kind falls through to the stored message; the other two build their text
    // from the resource name and leave the message unshown.
    switch (kind) {
    case Kind::permissionDenied:
        return name + QStringLiteral(" 서비스에 연결할 수 없습니다. 캘린더 서비스(evolution-data-server)가 설치되어 "
                                     "실행 중인지 확인해 주세요.");
    case Kind::noDefaultContainer:
        return QStringLiteral("기본 ") + name + QStringLiteral(" 목록을 찾을 수 없습니다.");
    case Kind::platform:
        break;
    }
    return message;
}

EventKitService::EventKitService() : QObject(nullptr) {}

EventKitService &EventKitService::shared()
{
    // Allocated once and never deleted, so the reference stays valid even while other statics are
    // destroyed at exit.
    static EventKitService *service = new EventKitService;
    return *service;
}

static std::optional<EventKitServiceError> toError(const CalendarStore::Result &r, const QString &name)
{
    using K = EventKitServiceError::Kind;
    // An empty optional is how a completion learns of success. A failed status leaves the switch
    // and becomes the platform kind.
    switch (r.status) {
    case CalendarStore::Status::ok:
        return std::nullopt;
    case CalendarStore::Status::unreachable:
        return EventKitServiceError{K::permissionDenied, name, r.message};
    case CalendarStore::Status::noDefault:
        return EventKitServiceError{K::noDefaultContainer, name, r.message};
    case CalendarStore::Status::failed:
        break;
    }
    return EventKitServiceError{K::platform, name, r.message};
}

QDateTime EventKitService::reminderDue(const QDateTime &now, int dueInDays)
{
    // Days are added in local time, so the hour holds across a daylight-saving change; then the
    // seconds are cut: 3 March 14:37:52 with dueInDays 2 gives 5 March 14:37.
    const QDateTime due = now.toLocalTime().addDays(dueInDays);
    return QDateTime(due.date(), QTime(due.time().hour(), due.time().minute()), Qt::LocalTime);
}

QDateTime EventKitService::defaultEventStart(const QDateTime &now)
{
    // Same wall-clock time tomorrow, across a daylight-saving change too.
    return now.toLocalTime().addDays(1);
}

void EventKitService::addReminder(const QString &title, const std::optional<QString> &notes, int dueInDays,
                                  QObject *context, Completion done)
{
    const QDateTime due = reminderDue(Clock::instance()->now().toDateTime(), dueInDays);
    CalendarStore::NewTask task{title, notes, due.date(), due.time()};
    CalendarStore::instance().addTask(task, context, [done](CalendarStore::Result r) {
        done(toError(r, QStringLiteral("미리알림")));
    });
}

void EventKitService::addCalendarEvent(const QString &title, const std::optional<QString> &notes,
                                       const std::optional<QDateTime> &startDate, int durationMinutes,
                                       QObject *context, Completion done)
{
    const QDateTime start = startDate ? *startDate : defaultEventStart(Clock::instance()->now().toDateTime());
    // The cast comes before the multiplication so that a large duration cannot overflow int; 90
    // minutes become 5400 seconds.
    CalendarStore::NewEvent event{title, notes, start, start.addSecs(qint64(durationMinutes) * 60)};
    CalendarStore::instance().addEvent(event, context, [done](CalendarStore::Result r) {
        done(toError(r, QStringLiteral("캘린더")));
    });
}

void EventKitService::fetchEvents(const QDateTime &from, const QDateTime &to, QObject *context,
                                  std::function<void(Upcoming)> done)
{
    CalendarStore::instance().occurrences(from, to, context, [done](CalendarStore::Occurrences r) {
        Upcoming u;
        // Any status but unreachable counts as an answer, so a failed read is still reachable,
        // with whatever items came with it.
        u.reachable = r.status != CalendarStore::Status::unreachable;
        u.occurrences = std::move(r.items);
        done(u);
    });
}
