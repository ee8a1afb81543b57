#pragma once

#include "core/Enums.h"

#include <QString>
#include <functional>
#include <optional>

class AppState;
class QObject;

// The one place where the shell, the tray menu and the palette reach the
// services that are built in other parts of the tree: the recorder's state
// and pause, the active transcription engine, the two floating panels and
// the stop used on quit. Each function does the most the services
// offer today; wire the rest here as the services grow.
namespace ServiceLinks {

struct RecorderState {
    bool isRecording = false;
    bool isPaused = false;
    double elapsed = 0; // seconds
};
RecorderState recorderState(AppState *app);
void togglePause(AppState *app);
// Calls `changed` (with `context` alive) whenever isRecording, isPaused or
// elapsed change, as far as the recorder publishes them.
void onRecorderChanged(AppState *app, QObject *context, std::function<void()> changed);

struct ActiveEngine {
    QString name;
    ModelBackendKind kind = ModelBackendKind::openSourceLocal;
};
// The model hub's active engine; none while the hub offers no catalogue.
std::optional<ActiveEngine> activeEngine(AppState *app);
void onActiveEngineChanged(AppState *app, QObject *context, std::function<void()> changed);

void toggleLiveTranslatePanel(AppState *app);
void toggleContextPanel(AppState *app);

// Stops a running capture and calls `done` (with `context` alive) once its
// file and meeting record are finished, or after 15 s when the device never
// answers; at once when nothing records. Never waits on the calling thread.
void stopRecordingBeforeQuit(AppState *app, QObject *context, std::function<void()> done);

} // namespace ServiceLinks
