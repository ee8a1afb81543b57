#pragma once

#include <QString>

#include <functional>

class QObject;

// The start-up look at the data folder: whether the stores can be written
// there. A read-only or full folder is said in the window at once, not only
// at the first edit that fails to save.
namespace DataFolderCheck {

// "데이터 폴더 <dir> 에 쓸 수 없습니다: <cause>. <advice>."
QString notice(const QString &dir, int errnum);

// Looks at `dir` on the worker pool. When it cannot be written, `found`
// runs on the main thread with the errno and the notice, while `context`
// lives; nothing runs when the folder is fine.
void start(const QString &dir, QObject *context, std::function<void(int errnum, const QString &notice)> found);

} // namespace DataFolderCheck
