#pragma once

#include <QStringList>

class AppState;
class QMimeData;

// Dropping audio and video files on the meetings views: each dropped regular
// file (a link is followed) goes to its own import; folders, sockets and
// devices are refused here, because an import of one could never be deleted.
namespace FileDropHelper {

// Whether the drag carries at least one local file URL (drives the highlight).
bool carriesFiles(const QMimeData *mime);
// The local paths of the drop that name regular files, in the drop's order.
QStringList regularFiles(const QMimeData *mime);
// Hands each path to AppState::importAudioFiles in a call of its own, on the
// next turn of the event loop.
void importEach(AppState *app, const QStringList &paths);

} // namespace FileDropHelper
