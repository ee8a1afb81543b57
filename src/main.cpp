#include "app/AppState.h"
#include "app/SingleInstance.h"
#include "core/AppPaths.h"
#include "ui/TalvikTheme.h"
#include "ui/player/MediaFilePlayer.h"
#include "ui/shell/QuitSignals.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QThreadPool>

#include <cstdio>

int main(int argc, char **argv)
{
    // Windows are placed, kept on top and keys grabbed through X11 (also
    // under XWayland); native Wayland allows none of it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    MediaFilePlayer::preferFfmpegBackend();
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvik"));
    QApplication::setDesktopFileName(QStringLiteral("app.talvik.mac"));

    // One copy per user: a second start hands over to the running one before
    // it reads or writes any store.
    SingleInstance instance(AppPaths::appSupportDir());
    switch (instance.acquire()) {
    case SingleInstance::Outcome::primary:
        break;
    case SingleInstance::Outcome::forwarded:
        return 0;
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "Talvik is already running but does not answer.\n");
        return 1;
    }
    // A SIGTERM or SIGINT from here on waits in its pipe for the orderly quit
    // that the application installs.
    QuitSignals::install([] {});
    // Work files of earlier runs belong to no one now that the lock is ours.
    AppPaths::sweepWorkDirs();
    AppPaths::ensurePrivateDir(AppPaths::audioDir());
    AppPaths::ensurePrivateDir(AppPaths::modelsDir());
    AppPaths::ensurePrivateDir(AppPaths::voiceCloneDir());
    QThreadPool::globalInstance()->start([] {
        AppPaths::tightenPrivateTree(AppPaths::audioDir());
        AppPaths::tightenPrivateTree(AppPaths::modelsDir());
        AppPaths::tightenPrivateTree(AppPaths::voiceCloneDir());
    });

    TalvikTheme::applyApplicationLook(qapp);
    TalvikMacApp app(&AppState::shared());
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &TalvikMacApp::bringMainWindowForward);
    app.openMainWindow();
    const int rc = QApplication::exec();

    // The quit cancelled the running transcriptions; their work files go
    // while the lock is still held.
    QThreadPool::globalInstance()->waitForDone(3000);
    AppState::shared().flushStore();
    AppPaths::sweepWorkDirs();
    return rc;
}
