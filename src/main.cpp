#include "app/AppState.h"
#include "ui/TalvikTheme.h"
#include "ui/player/MediaFilePlayer.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>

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
    TalvikTheme::applyApplicationLook(qapp);

    TalvikMacApp app(&AppState::shared());
    app.openMainWindow();
    QApplication::exec();
    return 0;
}
