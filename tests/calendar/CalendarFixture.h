#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// Direct access to the calendar service for tests: reads back, adds and
// removes items through the service itself, on the process's calendar thread.
namespace CalendarFixture {

struct Item {
    QString uid;
    QString summary;
    QString description;
    // DUE of a task as written (no zone = floating).
    QDateTime due;
    bool dueHasZone = false;
    QDateTime start; // UTC
    QDateTime end;   // UTC
};

// The item of the default task list (tasks) or calendar whose summary is `summary`.
std::optional<Item> find(bool tasks, const QString &summary);
// Adds iCalendar VEVENT texts to the default calendar; false on any failure.
bool addEvents(const QStringList &vevents);
void remove(bool tasks, const QStringList &uids);
// Switches the built-in default task list or calendar off and on.
bool setDefaultEnabled(bool tasks, bool enabled);

} // namespace CalendarFixture
