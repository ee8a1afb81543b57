#include "ui/shell/ServiceLinks.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"

namespace ServiceLinks {

RecorderState recorderState(AppState *app)
{
    RecorderState s;
    if (app && app->recorder())
        s.isRecording = app->recorder()->isRecording();
    return s;
}

void togglePause(AppState *app)
{
    Q_UNUSED(app);
}

void onRecorderChanged(AppState *app, QObject *context, std::function<void()> changed)
{
    Q_UNUSED(app);
    Q_UNUSED(context);
    Q_UNUSED(changed);
}

std::optional<ActiveEngine> activeEngine(AppState *app)
{
    Q_UNUSED(app);
    return std::nullopt;
}

void onActiveEngineChanged(AppState *app, QObject *context, std::function<void()> changed)
{
    Q_UNUSED(app);
    Q_UNUSED(context);
    Q_UNUSED(changed);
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
