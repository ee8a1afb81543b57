#include "app/AppState.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvik"));
    QApplication::setDesktopFileName(QStringLiteral("app.talvik.mac"));

    AppState &state = AppState::shared();
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Talvik for Mac"));
    window.setMinimumSize(960, 640);
    window.setCentralWidget(new QLabel(QStringLiteral("회의 %1개").arg(state.meetings().size())));
    window.show();
    const int rc = app.exec();
    state.flushStore();
    return rc;
}
