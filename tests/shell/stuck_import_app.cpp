// Not a test: the application's run and end as main() has them, with an
// import of the file given as the one argument, and a quit half a second
// after the start ("quitting" on stdout). tst_shell_commands starts it with a
// source whose read never answers.

#include "app/AppState.h"
#include "app/SingleInstance.h"
#include "core/AppPaths.h"
#include "ui/shell/ProcessEnd.h"
#include "ui/shell/TalvikMacApp.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication qapp(argc, argv);
    const QString source = QApplication::arguments().value(1);
    SingleInstance instance(AppPaths::appSupportDir());
    if (source.isEmpty() || instance.acquire() != SingleInstance::Outcome::primary)
        return 2;
    TalvikMacApp app(&AppState::shared(), TalvikMacApp::Options{ false, true });
    app.openMainWindow();
    AppState::shared().importAudioFiles({ source });
    QTimer::singleShot(500, &app, [&app] {
        std::puts("quitting");
        std::fflush(stdout);
        app.quit();
    });
    const int rc = QApplication::exec();
    ProcessEnd::afterEventLoop(AppState::shared(), instance, rc);
    return rc;
}
