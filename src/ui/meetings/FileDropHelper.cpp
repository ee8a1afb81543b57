/*
 * Sorts the contents of a drop into files to import and items to refuse. importDrop() is the entry
 * for a finished drop: it queues one import per accepted file, then shows at most one toast for
 * the rest. Null mime data counts as carrying nothing.
 */
#include "ui/meetings/FileDropHelper.h"

#include "app/AppState.h"
#include "platform/AudioConversion.h"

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
    return !mime->urls().isEmpty();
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
    // The queued calls run after this function has returned, so each checks the guard, which turns
    // null once the AppState is destroyed. Each also holds its own copy of the path and needs
    // nothing from the drop.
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

std::optional<QString> refusalText(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return std::nullopt;
    QStringList reasons;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile()) {
            // User info, query and fragment are cut from the address before it appears in a toast.
            reasons.append(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                           + QStringLiteral("은(는) 이 컴퓨터의 파일이 아닙니다."));
            continue;
        }
        const QFileInfo info(url.toLocalFile());
        if (info.exists() && !info.isFile())
            reasons.append(info.fileName() + QStringLiteral("은(는) 일반 파일이 아닙니다."));
        else if (!AudioConversion::supportedExtensions().contains(info.suffix().toLower()))
            reasons.append(info.fileName() + QStringLiteral("은(는) 가져올 수 없는 형식입니다. (")
                           + AudioConversion::supportedExtensions().join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    if (reasons.isEmpty())
        return std::nullopt;
    QString text = QStringLiteral("파일 가져오기 실패: ") + reasons.first();
    // Only the first reason is spelled out: with three refused items the toast gives one reason
    // and counts 2 more.
    if (reasons.size() > 1)
        text += QStringLiteral(" 외 %1개 항목도 가져오지 않았습니다.").arg(reasons.size() - 1);
    return text;
}

void importDrop(AppState *app, const QMimeData *mime)
{
    QStringList files;
    for (const QString &path : regularFiles(mime)) {
        // Only the part after the last dot counts, in lower case: "a.b.WAV" is looked up as "wav".
        if (AudioConversion::supportedExtensions().contains(QFileInfo(path).suffix().toLower()))
            files.append(path);
    }
    importEach(app, files);
    // The imports are only queued at this point, so the toast for refused items is asked for
    // before they start.
    if (const auto refused = refusalText(mime))
        app->showToast(*refused);
}

} // namespace FileDropHelper
