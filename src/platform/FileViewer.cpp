/*
 * Asks for the file over the session bus and falls back to opening its folder when the bus is not
 * connected or the call ends in an error. Both ways lead to one helper, so `failed` runs at most
 * once.
 */
#include "platform/FileViewer.h"

#include "platform/DesktopOpener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace FileViewer {

namespace {
void openParentFolder(const QString &path, const QPointer<QObject> &context, const std::function<void()> &failed)
{
    if (DesktopOpener::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())))
        return;
    // The context matters only for the report: the folder is opened even after it is gone.
    if (context && failed)
        failed();
}
} // namespace

void revealFile(const QString &path, QObject *context, std::function<void()> failed)
{
    QPointer<QObject> guard(context);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openParentFolder(path, guard, failed);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // No parent: the watcher has to outlive this function, and its handler frees it once the reply
    // or error is in.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), nullptr);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [path, guard, failed](QDBusPendingCallWatcher *w) {
                         if (w->isError())
                             openParentFolder(path, guard, failed);
                         w->deleteLater();
                     });
}

} // namespace FileViewer
