#include "app/AppState.h"

void AppState::transcribeMeeting(const QString &) {}
void AppState::importAudioFiles(const QStringList &) {}
QString AppState::buildQuickSummary(const QList<TranscriptSegment> &) { return {}; }
