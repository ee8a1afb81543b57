#include "ui/meetings/FileDropHelper.h"

#include "app/AppState.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

namespace FileDropHelper {

bool carriesFiles(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &u) { return u.isLocalFile(); });
}

QStringList regularFiles(const QMimeData *mime)
{
    QStringList out;
    if (!mime || !mime->hasUrls())
        return out;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isFile()) // follows links; false for folders and special files
            out.append(path);
    }
    return out;
}

void importEach(AppState *app, const QStringList &paths)
{
    QPointer<AppState> guard(app);
    for (const QString &path : paths) {
        QMetaObject::invokeMethod(
            app,
            [guard, path] {
                if (guard)
                    guard->importAudioFiles({path});
            },
            Qt::QueuedConnection);
    }
}

} // namespace FileDropHelper
