#pragma once

// The one rule every writer of the app asks before it puts bytes on a disk
// (the stores and their copies, the settings, model downloads, imported
// audio, the backup of an unreadable file): a write may go ahead when the
// file system it lands on keeps a margin free after it, and the file stays
// within the process's file size limit. The margin is kept for the running
// recording, whose audio is worth more than any retry; it is 8 MiB, or a
// 32nd of a smaller file system, so that a small disk is not asked for more
// than it holds. The size limit is a hard line with no margin: a file of
// the limit's size is still written.
//
// A writer asks with the size of the content it has at hand (measured, not
// remembered from an earlier failure), so that content that shrank or room
// that came back lets the next try through at once.

#include <QString>
#include <QtGlobal>

namespace RoomGate {

// The margin on a file system of `total` bytes (unknown: -1).
qint64 marginFor(qint64 total);

struct Answer {
    // 0: the write may go ahead. ENOSPC: the file system keeps too little
    // free after it. EFBIG: the file would pass the file size limit.
    int error = 0;
    // ENOSPC: the free space the file system must have for the write (its
    // bytes and the margin). EFBIG: the size of the file.
    qint64 needed = 0;
    // EFBIG: the process's file size limit.
    qint64 limit = -1;
    // The free space when asked (-1 when unknown).
    qint64 free = -1;

    bool fits() const { return error == 0; }
};

// May `bytes` more be written into a file at `path` (links followed to the
// file they end at; the file need not exist yet) that is then `fileSize`
// bytes long (`bytes` when not given: a new file)? A file system that cannot
// be measured lets the write through.
Answer ask(const QString &path, qint64 bytes, qint64 fileSize = -1);

// The same for a folder the file is made in.
Answer askFolder(const QString &folder, qint64 bytes, qint64 fileSize = -1);

// What a refused save asks of the user, in Korean: "저장하려면 빈 공간이
// 1.5 MB 필요합니다." / "이 앱에 걸린 파일 크기 제한(64 KB)보다 큰 3.0 MB 파일은
// 쓸 수 없습니다."; empty for an answer that fits. `toDo` takes the place of
// "저장하려면" ("받으려면", "가져오려면").
QString needText(const Answer &answer, const QString &toDo = QString());

// A size as the app says it: "12 KB" below a megabyte, "1.5 MB" below ten,
// else as Formatters::fileSize ("300 MB", "1.2 GB"); rounded up, so that
// room of that size is enough.
QString sizeText(qint64 bytes);

} // namespace RoomGate
