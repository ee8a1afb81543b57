#include "app/AppState.h"
#include "app/SingleInstance.h"
#include "app/StorePreload.h"
#include "core/AppPaths.h"
#include "ui/FirstPaint.h"
#include "ui/ScrollAreaAccessible.h"
#include "ui/TalvikTheme.h"
#include "ui/player/MediaFilePlayer.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuitSignals.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QFontMetrics>
#include <QThreadPool>

#include <cstdio>

int main(int argc, char **argv)
{
    // The meetings are read and decoded on other cores while Qt, the fonts
    // and the window are set up on this one; a start that finds a running
    // copy's lock reads nothing, and one that hands over stops the read.
    StorePreload::start(AppPaths::appSupportDir() + QStringLiteral("/meetings.json"),
        AppPaths::appSupportDir() + QStringLiteral("/.talvik.lock"));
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
        StorePreload::discard();
        return 0;
    case SingleInstance::Outcome::failed:
        StorePreload::discard();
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
    ScrollAreaAccessible::install();
    // The application font is found and opened while the meetings are read.
    QFontMetrics(QApplication::font()).height();
    TalvikMacApp app(&AppState::shared());
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &TalvikMacApp::bringMainWindowForward);
    // A start during the quit waits for this copy's lock rather than being
    // answered by a copy that is about to end.
    QObject::connect(&app, &TalvikMacApp::quitStarted, &instance, &SingleInstance::stopListening);
    QWidget *window = app.openMainWindow();
    // Start-up can be timed from outside: one line on stderr once the first
    // window has painted.
    if (qEnvironmentVariableIsSet("TALVIK_MARK_FIRST_PAINT"))
        FirstPaint::after(window, &app, [] { std::fputs("talvik: first paint\n", stderr); });
    const int rc = QApplication::exec();

    // The quit cancelled the running transcriptions; their work files go
    // while the lock is still held.
    QThreadPool::globalInstance()->waitForDone(3000);
    AppState::shared().flushStore();
    AppPaths::sweepWorkDirs();
    return rc;
}
