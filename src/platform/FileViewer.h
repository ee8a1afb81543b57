#pragma once

#include <QString>

#include <functional>

class QObject;

// The desktop's file manager, showing a file selected in its folder.
namespace FileViewer {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus) to show this one file selected. Where no file manager offers
// that service, the folder that holds the file is opened instead; the file
// itself is never opened. Returns at once; when nothing could show the file,
// `failed` runs on the calling thread, provided `context` still exists.
void revealFile(const QString &path, QObject *context, std::function<void()> failed);

} // namespace FileViewer
