#include "services/BarToolsStore.h"

BarToolsStore::BarToolsStore(QObject *parent) : QObject(parent) {}

void BarToolsStore::ingestMemories(const MeetingRecord &meeting)
{
    Q_UNUSED(meeting);
}
