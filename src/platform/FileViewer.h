#pragma once

#include <QString>

// The desktop's file manager, showing a file selected in its folder.
namespace FileViewer {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus) to show this one file selected. Where no file manager offers
// that service, the folder that holds the file is opened instead; the file
// itself is never opened. Returns at once; nothing is reported.
void revealFile(const QString &path);

} // namespace FileViewer
