#pragma once

#include "support/LoadedWait.h"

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
// Asks again through a new client until the item shows or `timeoutMs` passes:
// another client of a loaded service can see a new item a moment late.
std::optional<Item> waitFor(bool tasks, const QString &summary, int timeoutMs = kLoadedWaitMs);
// Why the last find came back empty (the service, the source, the client, the
// list, or what the list held), then each calendar and task list the service
// lists, enabled or not, with its item count.
QString missReport();
// Adds iCalendar VEVENT texts to the default calendar; false on any failure.
bool addEvents(const QStringList &vevents);
void remove(bool tasks, const QStringList &uids);
// Switches the built-in default task list or calendar off and on.
bool setDefaultEnabled(bool tasks, bool enabled);

} // namespace CalendarFixture
