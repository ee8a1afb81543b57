#include "platform/DesktopOpener.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QUrl>

#include <unistd.h>

namespace DesktopOpener {

bool openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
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
