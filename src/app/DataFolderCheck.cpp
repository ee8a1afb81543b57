/*
 * Probes the folder through Async::run and turns a nonzero errno into the Korean warning handed to
 * the caller's callback.
 */
#include "app/DataFolderCheck.h"

#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileErrors.h"

#include <QDir>

namespace DataFolderCheck {

QString notice(const QString &dir, int errnum)
{
    return QStringLiteral("데이터 폴더 %1 에 쓸 수 없습니다: %2")
        .arg(QDir::toNativeSeparators(dir), FileErrors::describe(errnum));
}

void start(const QString &dir, QObject *context, std::function<void(int, const QString &)> found)
{
    // `dir` is captured by value, since both lambdas can run after the caller's string is gone.
    Async::run(
        context, [dir] { return AppPaths::writableProblem(dir); },
        [dir, found = std::move(found)](int errnum) {
            if (errnum != 0 && found)
                found(errnum, notice(dir, errnum));
        });
}

} // namespace DataFolderCheck
