#pragma once

#include <QStringList>

#include <optional>

class AppState;
class QMimeData;

// Dropping audio and video files on the meetings views: each dropped regular
// file (a link is followed) goes to its own import; folders, sockets and
// devices are refused here, because an import of one could never be deleted.
namespace FileDropHelper {

// Whether the drag carries at least one URL (drives the highlight). What the
// import cannot take is refused with a word when dropped.
bool carriesFiles(const QMimeData *mime);
// The local paths of the drop that name regular files, in the drop's order.
QStringList regularFiles(const QMimeData *mime);
// Hands each path to AppState::importAudioFiles in a call of its own, on the
// next turn of the event loop.
void importEach(AppState *app, const QStringList &paths);
// The one toast for what a drop holds that the import refuses (a folder or
// other non-regular file, a file of another type, a URL that is not a local
// file); none when the import takes everything.
std::optional<QString> refusalText(const QMimeData *mime);
// A drop: imports the regular files and says once what was refused.
void importDrop(AppState *app, const QMimeData *mime);

} // namespace FileDropHelper
