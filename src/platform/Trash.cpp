/*
 * Passes an existing file or folder to Qt's trash call, reporting whether it moved.
 */
#include "platform/Trash.h"

#include <QFile>
#include <QFileInfo>

namespace Trash {

bool moveToTrash(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    return QFile::moveToTrash(path);
}

} // namespace Trash
