#include "core/FileErrors.h"

#include <cerrno>

namespace FileErrors {

bool isDiskFull(int errnum)
{
    return errnum == ENOSPC || errnum == EDQUOT;
}

QString cause(int errnum)
{
    switch (errnum) {
    case ENOSPC:
        return QStringLiteral("디스크 공간이 부족합니다");
    case EDQUOT:
        return QStringLiteral("디스크 사용 한도를 넘었습니다");
    case EFBIG:
        return QStringLiteral("파일이 허용된 크기를 넘었습니다");
    case EROFS:
        return QStringLiteral("폴더가 읽기 전용입니다");
    case EACCES:
    case EPERM:
        return QStringLiteral("쓰기 권한이 없습니다");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("폴더나 파일이 없습니다");
    case EIO:
        return QStringLiteral("디스크 입출력 오류가 났습니다");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("열린 파일이 너무 많습니다");
    case ENAMETOOLONG:
        return QStringLiteral("파일 경로가 너무 깁니다");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("다른 프로그램이 파일을 쓰고 있습니다");
    case EISDIR:
        return QStringLiteral("같은 이름의 폴더가 있습니다");
    case EINVAL:
        return QStringLiteral("저장할 내용을 만들지 못했습니다");
    case kProgramFault:
        return QStringLiteral("앱 내부 오류로 파일을 쓰지 못했습니다");
    default:
        return QStringLiteral("파일을 쓰지 못했습니다 (오류 코드 %1)").arg(errnum);
    }
}

QString advice(int errnum)
{
    switch (errnum) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("공간을 비우면 자동으로 다시 저장합니다");
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("폴더를 쓸 수 있게 바꾸면 자동으로 다시 저장합니다");
    case EIO:
        return QStringLiteral("디스크 연결을 확인해 주세요");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("데이터 폴더가 있는지 확인해 주세요");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("다른 프로그램을 닫으면 자동으로 다시 저장합니다");
    case ENAMETOOLONG:
        return QStringLiteral("데이터 폴더를 더 짧은 경로로 옮겨 주세요");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("그 프로그램이 끝나면 자동으로 다시 저장합니다");
    case EISDIR:
        return QStringLiteral("그 폴더를 옮기면 자동으로 다시 저장합니다");
    case EINVAL:
    case kProgramFault:
        return QStringLiteral("디스크 문제는 아니며, 자동으로 다시 시도합니다");
    default:
        return QStringLiteral("자동으로 다시 시도합니다");
    }
}

QString readCause(int errnum)
{
    switch (errnum) {
    case EACCES:
    case EPERM:
        return QStringLiteral("읽기 권한이 없습니다");
    case EIO:
        return QStringLiteral("디스크 입출력 오류가 났습니다");
    case kBrokenContent:
        return QStringLiteral("내용이 손상되었고, 그 사본을 둘 수 없습니다");
    case kKeepsChanging:
        return QStringLiteral("다른 프로그램이 계속 바꾸고 있어 온전히 읽지 못했습니다");
    case EISDIR:
        return QStringLiteral("같은 이름의 폴더가 있습니다");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("열린 파일이 너무 많습니다");
    case EINVAL:
        return QStringLiteral("일반 파일이 아닙니다");
    case ENOMEM:
        return QStringLiteral("파일을 읽을 메모리가 부족합니다");
    case ENOTDIR:
        return QStringLiteral("폴더나 파일이 없습니다");
    case ENAMETOOLONG:
        return QStringLiteral("파일 경로가 너무 깁니다");
    default:
        return QStringLiteral("파일을 읽지 못했습니다 (오류 코드 %1)").arg(errnum);
    }
}

QString readAdvice(int errnum)
{
    switch (errnum) {
    case EACCES:
    case EPERM:
        return QStringLiteral("파일을 읽을 수 있게 바꾸면 자동으로 읽어 와 저장합니다");
    case EIO:
        return QStringLiteral("디스크 연결을 확인해 주세요. 파일을 읽을 수 있게 되면 자동으로 읽어 와 저장합니다");
    case kBrokenContent:
        return QStringLiteral("폴더를 쓸 수 있게 하거나 공간을 비우면 자동으로 사본을 만들고 저장합니다");
    default:
        return QStringLiteral("파일을 읽을 수 있게 되면 자동으로 읽어 와 저장합니다");
    }
}

QString describeForRetryByHand(int errnum)
{
    QString a;
    switch (errnum) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        a = QStringLiteral("공간을 비운 뒤 다시 시도해 주세요");
        break;
    case EROFS:
    case EACCES:
    case EPERM:
        a = QStringLiteral("폴더를 쓸 수 있게 바꾼 뒤 다시 시도해 주세요");
        break;
    case EIO:
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
        a = advice(errnum);
        break;
    case EINVAL:
    case kProgramFault:
        a = QStringLiteral("디스크 문제는 아니니 다시 시도해 주세요");
        break;
    default:
        a = QStringLiteral("잠시 뒤 다시 시도해 주세요");
        break;
    }
    return a.isEmpty() ? cause(errnum) + QLatin1Char('.') : cause(errnum) + QStringLiteral(". ") + a + QLatin1Char('.');
}

QString describeRead(int errnum)
{
    // The settings file is read again before each write, so the advice is
    // what lets that read succeed.
    QString advice;
    switch (errnum) {
    case EACCES:
    case EPERM:
        advice = QStringLiteral("파일을 읽을 수 있게 바꾸면 자동으로 다시 저장합니다");
        break;
    case EIO:
        advice = QStringLiteral("디스크 연결을 확인해 주세요");
        break;
    case EISDIR:
        advice = QStringLiteral("그 폴더를 옮기면 자동으로 다시 저장합니다");
        break;
    default:
        advice = QStringLiteral("파일을 읽을 수 있게 되면 자동으로 다시 저장합니다");
        break;
    }
    return readCause(errnum) + QStringLiteral(". ") + advice + QLatin1Char('.');
}

QString describe(int errnum)
{
    const QString a = advice(errnum);
    return a.isEmpty() ? cause(errnum) + QLatin1Char('.') : cause(errnum) + QStringLiteral(". ") + a + QLatin1Char('.');
}

} // namespace FileErrors
