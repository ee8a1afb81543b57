#include "app/AppState.h"

void AppState::startNewRecording() {}
void AppState::addLiveBookmark(const QString &) {}
void AppState::stopRecording() {}
void AppState::installAutoStopHandler() {}
void AppState::finishRecordingAndTranscribe(const QString &, double) {}
