#pragma once

#include "core/Date.h"
#include "platform/CalendarStore.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// One upcoming calendar event (one occurrence of a recurring event).
struct UpcomingCalendarEvent {
    QString id;
    QString title;
    Date startDate;
    Date endDate;
    QString location;
    std::optional<QUrl> meetingURL;

    bool operator==(const UpcomingCalendarEvent &) const = default;
};

// A failed hand-off to the calendar service. `name` is the Korean name of the
// resource concerned: "미리알림" for reminders, "캘린더" for calendar events.
struct EventKitServiceError {
    enum class Kind {
        permissionDenied,   // the calendar service cannot be reached
        noDefaultContainer, // no default task list or calendar
        platform,           // the service's own error, passed on unchanged
    };
    Kind kind = Kind::platform;
    QString name;
    QString message; // the service's text for `platform`

    QString localizedDescription() const;
};

// Writes reminders (tasks) and calendar events into the desktop calendar
// service's default task list and default calendar, and reads upcoming event
// occurrences. Every operation returns at once; its completion runs on the
// main thread, unless `context` is gone by then.
//
// There is no per-application calendar permission on Linux: access counts as
// granted whenever the calendar service answers.
class EventKitService : public QObject {
    Q_OBJECT
public:
    static EventKitService &shared();

    using Completion = std::function<void(std::optional<EventKitServiceError>)>;

    // A task in the default task list, due `dueInDays` days from now at the
    // same local hour and minute (no seconds, no time zone).
    void addReminder(const QString &title, const std::optional<QString> &notes, int dueInDays, QObject *context,
                     Completion done);
    // An event in the default calendar from `startDate` (else now plus one
    // day by the local calendar) lasting `durationMinutes`.
    void addCalendarEvent(const QString &title, const std::optional<QString> &notes,
                          const std::optional<QDateTime> &startDate, int durationMinutes, QObject *context,
                          Completion done);

    struct Upcoming {
        bool reachable = false;
        QList<CalendarStore::Occurrence> occurrences; // every occurrence in the window, unsorted
    };
    // Occurrences overlapping [from, to) over all calendars.
    void fetchEvents(const QDateTime &from, const QDateTime &to, QObject *context,
                     std::function<void(Upcoming)> done);

    // The start of an event made without a start date, and a reminder's due
    // time, from `now` (local calendar arithmetic).
    static QDateTime defaultEventStart(const QDateTime &now);
    static QDateTime reminderDue(const QDateTime &now, int dueInDays);

private:
    EventKitService();
};
