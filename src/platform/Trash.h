#pragma once

#include <QString>

// The user's Trash (freedesktop Trash specification on Linux).
namespace Trash {

// Moves the file or folder at `path` to the Trash. True when it was moved.
bool moveToTrash(const QString &path);

} // namespace Trash
