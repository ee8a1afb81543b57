#include "app/AppState.h"
#include "app/DataFolderCheck.h"
#include "app/SingleInstance.h"
#include "app/StorePreload.h"
#include "core/AppPaths.h"
#include "core/FileWriter.h"
#include "core/SecurityGuard.h"
#include "core/Settings.h"
#include "platform/SessionBus.h"
#include "ui/FirstPaint.h"
#include "ui/ScrollAreaAccessible.h"
#include "ui/TalvikTheme.h"
#include "ui/player/MediaFilePlayer.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/ProcessEnd.h"
#include "ui/shell/QuitSignals.h"
#include "ui/shell/TalvikMacApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QFontMetrics>
#include <QThreadPool>

#include <csignal>
#include <cstdio>

namespace {

// The start cannot go on: says why in a window (no other window exists yet)
// and ends once it is closed.
int refuseToStart(const QString &text, const QString &detail)
{
    std::fprintf(stderr, "talvik: %s\n", qPrintable(text));
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Talvik"), text);
    box->setInformativeText(detail);
    box->setStandardButtons(QMessageBox::Close);
    box->button(QMessageBox::Close)->setText(QStringLiteral("닫기"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, qApp, [] { QApplication::exit(1); });
    box->show();
    QApplication::exec();
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // A write past the process's file size limit fails with EFBIG, which
    // every writer says in words, instead of ending the process; set before
    // any library starts a thread or maps a file.
    std::signal(SIGXFSZ, SIG_IGN);
    // The meetings are read and decoded on other cores while Qt, the fonts
    // and the window are set up on this one; a start that finds a running
    // copy's lock reads nothing, and one that hands over stops the read.
    StorePreload::start(AppPaths::appSupportDir() + QStringLiteral("/meetings.json"),
        AppPaths::appSupportDir() + QStringLiteral("/.talvik.lock"));
    // The session bus is asked at once, off this thread; its answer is in
    // before Qt (its tray icon, accessibility bridge and menu bar) may touch
    // the bus. A bus that does not answer is left out for this run.
    SessionBus::startProbe();
    // Windows are placed, kept on top and keys grabbed through X11 (also
    // under XWayland); native Wayland allows none of it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    MediaFilePlayer::preferFfmpegBackend();
    SessionBus::settle();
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
    case SingleInstance::Outcome::failed: {
        StorePreload::discard();
        const qint64 pid = instance.lockOwnerPid();
        return refuseToStart(
            QStringLiteral("Talvik이 이미 실행 중이지만 응답하지 않습니다."),
            pid > 0 ? QStringLiteral("실행 중인 Talvik(프로세스 %1)을 끝낸 뒤 다시 시작해 주세요.").arg(pid)
                    : QStringLiteral("실행 중인 Talvik을 끝낸 뒤 다시 시작해 주세요."));
    }
    }
    // A SIGTERM, SIGINT or SIGHUP from here on waits in its pipe for the orderly quit
    // that the application installs; one ignored by whoever started us stays ignored.
    QuitSignals::install([] {});
    // Work files of earlier runs belong to no one now that the lock is ours.
    AppPaths::sweepWorkDirs();
    // So are the leftovers of saves cut off then; on the writer's thread, before this run's first save.
    FileWriter::shared().append([dir = AppPaths::appSupportDir()] {
        for (const char *store : {"/meetings.json", "/people.json", "/memories.json"})
            SecurityGuard::sweepInterruptedWrites(dir + QLatin1String(store));
        Settings::sweepInterruptedWrites();
    });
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
    // A data folder that cannot be written (read-only, full) is said in the
    // window at once; edits stay in memory meanwhile.
    DataFolderCheck::start(AppPaths::appSupportDir(), &app,
                           [](int, const QString &notice) { AppState::shared().setDataFolderProblem(notice); });
    // Start-up can be timed from outside: one line on stderr once the first
    // window has painted.
    if (qEnvironmentVariableIsSet("TALVIK_MARK_FIRST_PAINT"))
        FirstPaint::after(window, &app, [] { std::fputs("talvik: first paint\n", stderr); });
    const int rc = QApplication::exec();

    // The quit cancelled the running work; what ends soon removes its work
    // files while the lock is still held. The store is written, and once the
    // lock is released the process ends within moments, even with a copy
    // stuck in a read.
    ProcessEnd::afterEventLoop(AppState::shared(), instance, rc);
    return rc;
}
