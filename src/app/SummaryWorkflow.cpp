#include "app/AppState.h"

void AppState::generateAISummary(const QString &) {}
void AppState::loadDemoMeeting() {}
