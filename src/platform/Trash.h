#pragma once

#include <QString>

// The user's Trash (the freedesktop Trash folder on Linux).
namespace Trash {

// Moves the file or folder at `path` to the Trash. True when it was moved.
bool moveToTrash(const QString &path);

} // namespace Trash
