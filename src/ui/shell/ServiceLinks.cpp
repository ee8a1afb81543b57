#include "ui/shell/ServiceLinks.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"

namespace ServiceLinks {

RecorderState recorderState(AppState *app)
{
    RecorderState s;
    if (app && app->recorder()) {
        const AudioCaptureEngine *r = app->recorder();
        s.isRecording = r->isRecording();
        s.isPaused = r->isPaused();
        s.elapsed = r->elapsed();
    }
    return s;
}

void togglePause(AppState *app)
{
    if (app && app->recorder())
        app->recorder()->togglePause();
}

void onRecorderChanged(AppState *app, QObject *context, std::function<void()> changed)
{
    if (!app || !app->recorder())
        return;
    AudioCaptureEngine *r = app->recorder();
    QObject::connect(r, &AudioCaptureEngine::isRecordingChanged, context, changed);
    QObject::connect(r, &AudioCaptureEngine::isPausedChanged, context, changed);
    QObject::connect(r, &AudioCaptureEngine::elapsedChanged, context, changed);
}

std::optional<ActiveEngine> activeEngine(AppState *app)
{
    if (!app || !app->modelHub())
        return std::nullopt;
    const ModelCatalogEntry e = app->modelHub()->activeEntry();
    return ActiveEngine{e.name, e.kind};
}

void onActiveEngineChanged(AppState *app, QObject *context, std::function<void()> changed)
{
    if (!app || !app->modelHub())
        return;
    QObject::connect(app->modelHub(), &ModelHubStore::activeEntryChanged, context, changed);
}

void toggleLiveTranslatePanel(AppState *app)
{
    Q_UNUSED(app);
}

void toggleContextPanel(AppState *app)
{
    Q_UNUSED(app);
}

void stopRecordingBeforeQuit(AppState *app)
{
    if (app && app->recorder() && app->recorder()->isRecording())
        app->stopRecording();
}

} // namespace ServiceLinks
