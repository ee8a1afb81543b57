#include "platform/DesktopOpener.h"

#include "platform/SessionBus.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

namespace DesktopOpener {

bool openUrl(const QUrl &url)
{
    if (!SessionBus::addressReplaced())
        return QDesktopServices::openUrl(url);
    // Qt would start the desktop's opener with this process's environment,
    // which names no session bus now: the browser or file manager would run
    // without the keyring and the rest of the session. The same opener gets
    // the user's own address instead.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    QProcess proc;
    proc.setProgram(opener);
    proc.setArguments({ url.toString(QUrl::FullyEncoded) });
    proc.setProcessEnvironment(SessionBus::childEnvironment());
    proc.setStandardInputFile(QProcess::nullDevice());
    return proc.startDetached();
}

void startProgram(const QString &program, const QStringList &arguments, QObject *context,
                  std::function<void()> failed)
{
    // No parent: the program outlives any window, and nothing kills it when
    // this program quits. The object goes once the program has ended.
    auto *proc = new QProcess;
    proc->setProgram(program);
    proc->setArguments(arguments);
    proc->setStandardInputFile(QProcess::nullDevice());
    proc->setProcessChannelMode(QProcess::ForwardedChannels);
    proc->setProcessEnvironment(SessionBus::childEnvironment());
    // Its own session, as a detached start gives: a signal to this program's
    // terminal does not reach it.
    proc->setChildProcessModifier([] { ::setsid(); });
    QPointer<QObject> guard(context);
    QObject::connect(proc, &QProcess::errorOccurred, proc, [proc, guard, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        proc->deleteLater();
        if (guard && failed)
            failed();
    });
    QObject::connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
    proc->start();
}

QString noProgramText(const QString &what)
{
    return what + QStringLiteral("을(를) 열 프로그램을 찾지 못했습니다.");
}

} // namespace DesktopOpener
