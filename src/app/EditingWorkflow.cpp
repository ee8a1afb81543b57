#include "app/AppState.h"

void AppState::deleteMeeting(const QString &) {}
void AppState::renameSpeaker(const QString &, const QString &, const QString &) {}
QString AppState::exportSRT(const MeetingRecord &) { return {}; }
QString AppState::exportMarkdown(const MeetingRecord &) { return {}; }
void AppState::addActionToReminders(const QString &, const QString &) {}
void AppState::addActionToCalendar(const QString &, const QString &) {}
void AppState::deletePerson(const QUuid &) {}
