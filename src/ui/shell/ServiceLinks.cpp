#include "ui/shell/ServiceLinks.h"

#include "app/AppState.h"
#include "services/AudioCaptureEngine.h"
#include "services/ModelHubStore.h"
#include "ui/panels/GlobalContextPanelController.h"
#include "ui/panels/LiveTranslatePanelController.h"

#include <QTimer>

#include <memory>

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
    // The active entry follows the selection and the downloaded model files.
    QObject::connect(app->modelHub(), &ModelHubStore::selectedModelIDChanged, context, changed);
    QObject::connect(app->modelHub(), &ModelHubStore::modelFilesChanged, context, changed);
}

void toggleLiveTranslatePanel(AppState *app)
{
    LiveTranslatePanelController::shared().toggle(app);
}

void toggleContextPanel(AppState *app)
{
    GlobalContextPanelController::shared().toggle(app);
}

void stopRecordingBeforeQuit(AppState *app, QObject *context, std::function<void()> done)
{
    if (!app || !app->recorder() || (!app->recorder()->isRecording() && !app->recorder()->isStopping())) {
        done();
        return;
    }
    // The ordinary stop: the engine finishes the file and hands it back on
    // the main thread, where the meeting gets its duration and bookmarks and
    // is saved, and the draft is released. That hand-back ends the wait,
    // which is bounded so that a device that never answers cannot hold the
    // quit for ever.
    AudioCaptureEngine *recorder = app->recorder();
    auto *watch = new QObject(context);
    auto reported = std::make_shared<bool>(false);
    auto finish = [watch, reported, done] {
        if (*reported)
            return;
        *reported = true;
        watch->deleteLater();
        done();
    };
    // The draft is released first and the meeting stored right after, in the
    // same turn: the wait ends on the next one.
    auto check = [app, recorder, watch, finish] {
        if (!recorder->isRecording() && !app->activeDraftID())
            QMetaObject::invokeMethod(watch, finish, Qt::QueuedConnection);
    };
    QObject::connect(app, &AppState::activeDraftIDChanged, watch, check);
    QObject::connect(recorder, &AudioCaptureEngine::isRecordingChanged, watch, check);
    QTimer::singleShot(15000, watch, finish);
    // A recording already stopping hands back on its own.
    app->stopRecording();
    check();
}

} // namespace ServiceLinks
