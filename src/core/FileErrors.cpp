/*
 * Turns an error number into Korean sentences by finding its row in a constant table and filling
 * the gaps from a default row. The public text functions name a field of the row by member
 * pointer; text() fetches that field, and sentence() joins a cause with an advice. The tables are
 * constexpr, so the functions share no state that changes.
 */
#include "core/FileErrors.h"

#include <array>
#include <cerrno>

namespace FileErrors {

namespace {

// What is said of one cause. A text left out takes the default below; the
// write-side texts are for a save, the read-side ones for a store file that
// could not be read before it is written, and the settings read's advice
// for the settings file, read again before each of its writes.
struct Row {
    // A 0 marks an unused second slot. The first slot is compared as it is, so a row with one code
    // must put it first.
    std::array<int, 2> codes; // the errnos (or the codes above) it stands for
    const char *cause = nullptr;
    const char *advice = nullptr;
    const char *adviceByHand = nullptr; // a save that is not tried again by itself
    const char *readCause = nullptr;
    const char *readAdvice = nullptr;
    const char *settingsReadAdvice = nullptr;
    bool diskFull = false; // the disk (or the user's quota) is full
};

// Each text has to be set here, since text() falls back to this row without a further check; one
// left out would leave the user with no words at all.
constexpr Row kDefault{ .codes = { 0, 0 },
    .cause = "파일을 쓰지 못했습니다 (오류 코드 %1)",
    .advice = "자동으로 다시 시도합니다",
    .adviceByHand = "잠시 뒤 다시 시도해 주세요",
    .readCause = "파일을 읽지 못했습니다 (오류 코드 %1)",
    .readAdvice = "파일을 읽을 수 있게 되면 자동으로 읽어 와 저장합니다",
    .settingsReadAdvice = "파일을 읽을 수 있게 되면 자동으로 다시 저장합니다" };

// The first matching row wins, so a code repeated in a later row would not be reached there. The
// codes from the header are negative and so stay apart from the positive errno values. A row may
// hold read texts alone: ENOMEM has just a read cause, so a failed write with it shows the default
// cause and its number.
constexpr Row kRows[] = {
    { .codes = { ENOSPC, 0 },
        .cause = "디스크 공간이 부족합니다",
        .advice = "공간을 비우면 자동으로 다시 저장합니다",
        .adviceByHand = "공간을 비운 뒤 다시 시도해 주세요",
        .diskFull = true },
    { .codes = { EDQUOT, 0 },
        .cause = "디스크 사용 한도를 넘었습니다",
        .advice = "공간을 비우면 자동으로 다시 저장합니다",
        .adviceByHand = "공간을 비운 뒤 다시 시도해 주세요",
        .diskFull = true },
    // A file past the process's file size limit (RLIMIT_FSIZE): free space
    // does not help, a smaller file or a higher limit does.
    { .codes = { EFBIG, 0 },
        .cause = "파일 크기 제한을 넘었습니다",
        .advice = "내용을 줄이거나 파일 크기 제한(ulimit -f)을 늘리면 자동으로 다시 저장합니다",
        .adviceByHand = "내용을 줄이거나 파일 크기 제한(ulimit -f)을 늘린 뒤 다시 시도해 주세요" },
    { .codes = { EROFS, 0 },
        .cause = "폴더가 읽기 전용입니다",
        .advice = "폴더를 쓸 수 있게 바꾸면 자동으로 다시 저장합니다",
        .adviceByHand = "폴더를 쓸 수 있게 바꾼 뒤 다시 시도해 주세요" },
    { .codes = { EACCES, EPERM },
        .cause = "쓰기 권한이 없습니다",
        .advice = "폴더를 쓸 수 있게 바꾸면 자동으로 다시 저장합니다",
        .adviceByHand = "폴더를 쓸 수 있게 바꾼 뒤 다시 시도해 주세요",
        .readCause = "읽기 권한이 없습니다",
        .readAdvice = "파일을 읽을 수 있게 바꾸면 자동으로 읽어 와 저장합니다",
        .settingsReadAdvice = "파일을 읽을 수 있게 바꾸면 자동으로 다시 저장합니다" },
    { .codes = { ENOENT, ENOTDIR },
        .cause = "폴더나 파일이 없습니다",
        .advice = "데이터 폴더가 있는지 확인해 주세요",
        .adviceByHand = "데이터 폴더가 있는지 확인해 주세요",
        .readCause = "폴더나 파일이 없습니다" },
    { .codes = { EIO, 0 },
        .cause = "디스크 입출력 오류가 났습니다",
        .advice = "디스크 연결을 확인해 주세요",
        .adviceByHand = "디스크 연결을 확인해 주세요",
        .readCause = "디스크 입출력 오류가 났습니다",
        .readAdvice = "디스크 연결을 확인해 주세요. 파일을 읽을 수 있게 되면 자동으로 읽어 와 저장합니다",
        .settingsReadAdvice = "디스크 연결을 확인해 주세요" },
    { .codes = { EMFILE, ENFILE },
        .cause = "열린 파일이 너무 많습니다",
        .advice = "다른 프로그램을 닫으면 자동으로 다시 저장합니다",
        .readCause = "열린 파일이 너무 많습니다" },
    { .codes = { ENAMETOOLONG, 0 },
        .cause = "파일 경로가 너무 깁니다",
        .advice = "데이터 폴더를 더 짧은 경로로 옮겨 주세요",
        .adviceByHand = "데이터 폴더를 더 짧은 경로로 옮겨 주세요",
        .readCause = "파일 경로가 너무 깁니다" },
    { .codes = { ELOOP, 0 },
        .cause = "파일의 링크가 서로를 가리키고 있어 실제 파일에 닿지 않습니다",
        .advice = "링크가 실제 파일을 가리키도록 고치면 자동으로 다시 저장합니다",
        .adviceByHand = "링크가 실제 파일을 가리키도록 고친 뒤 다시 시도해 주세요",
        .readCause = "파일의 링크가 서로를 가리키고 있어 실제 파일에 닿지 않습니다",
        .readAdvice = "링크를 고치거나 지우면 자동으로 읽어 오거나 새로 저장합니다",
        .settingsReadAdvice = "링크가 실제 파일을 가리키도록 고치면 자동으로 다시 저장합니다" },
    { .codes = { EBUSY, ETXTBSY },
        .cause = "다른 프로그램이 파일을 쓰고 있습니다",
        .advice = "그 프로그램이 끝나면 자동으로 다시 저장합니다" },
    { .codes = { EISDIR, 0 },
        .cause = "같은 이름의 폴더가 있습니다",
        .advice = "그 폴더를 옮기면 자동으로 다시 저장합니다",
        .readCause = "같은 이름의 폴더가 있습니다",
        .settingsReadAdvice = "그 폴더를 옮기면 자동으로 다시 저장합니다" },
    { .codes = { EINVAL, 0 },
        .cause = "저장할 내용을 만들지 못했습니다",
        .advice = "디스크 문제는 아니며, 자동으로 다시 시도합니다",
        .adviceByHand = "디스크 문제는 아니니 다시 시도해 주세요",
        .readCause = "일반 파일이 아닙니다" },
    { .codes = { kProgramFault, 0 },
        .cause = "앱 내부 오류로 파일을 쓰지 못했습니다",
        .advice = "디스크 문제는 아니며, 자동으로 다시 시도합니다",
        .adviceByHand = "디스크 문제는 아니니 다시 시도해 주세요" },
    { .codes = { ENOMEM, 0 }, .readCause = "파일을 읽을 메모리가 부족합니다" },
    { .codes = { kBrokenContent, 0 },
        .readCause = "내용이 손상되었고, 그 사본을 둘 수 없습니다",
        .readAdvice = "폴더를 쓸 수 있게 하거나 공간을 비우면 자동으로 사본을 만들고 저장합니다" },
    { .codes = { kKeepsChanging, 0 },
        .readCause = "다른 프로그램이 계속 바꾸고 있어 온전히 읽지 못했습니다",
        .readAdvice = "그 프로그램이 파일을 다 쓰면 자동으로 읽어 와 저장합니다" },
    { .codes = { kDanglingLink, 0 },
        .cause = "링크가 가리키는 파일이 없습니다",
        .advice = "링크가 가리키는 드라이브나 폴더가 연결되면 자동으로 읽어 와 저장합니다",
        .adviceByHand = "링크가 가리키는 드라이브나 폴더를 연결한 뒤 다시 시도해 주세요",
        .readCause = "링크가 가리키는 파일이 없습니다",
        .readAdvice = "링크가 가리키는 드라이브나 폴더가 연결되면 자동으로 읽어 와 저장합니다. "
                      "새로 시작하려면 링크를 지워 주세요",
        .settingsReadAdvice = "링크가 가리키는 드라이브나 폴더가 연결되면 자동으로 다시 저장합니다" },
    { .codes = { kCopyPastSizeLimit, 0 },
        .cause = "다른 프로그램이 바꿔 둔 파일을 먼저 보관해야 하는데, 그 파일이 파일 크기 제한을 넘습니다",
        .advice = "파일 크기 제한(ulimit -f)을 늘리면 그 파일을 보관하고 자동으로 다시 저장합니다",
        .adviceByHand = "파일 크기 제한(ulimit -f)을 늘린 뒤 다시 시도해 주세요" },
    { .codes = { kNotResponding, 0 },
        .cause = "파일이 응답하지 않습니다",
        .advice = "디스크나 네트워크 드라이브의 연결을 확인해 주세요",
        .readCause = "파일이 응답하지 않습니다",
        .readAdvice = "디스크나 네트워크 드라이브의 연결을 확인해 주세요. 읽기가 끝나면 자동으로 합쳐 저장합니다",
        .settingsReadAdvice = "디스크나 네트워크 드라이브의 연결을 확인해 주세요" },
};

// The pointer leads into the static table, so it stays valid and is not to be freed.
const Row *rowOf(int errnum)
{
    for (const Row &row : kRows) {
        // Without the test for 0, error number 0 would match the first row whose second slot is
        // unused (ENOSPC) and be reported as a full disk.
        if (row.codes[0] == errnum || (row.codes[1] != 0 && row.codes[1] == errnum))
            return &row;
    }
    // Having no row is a normal outcome: text() then uses the default texts and isDiskFull()
    // answers false.
    return nullptr;
}

// The row's text in `field`, or the default's; "%1" is the error's number
// (only the defaults have one).
QString text(int errnum, const char *Row::*field)
{
    const Row *row = rowOf(errnum);
    // The default serves both a number without a row and a row without this text. EISDIR, for
    // example, has a row but no readAdvice, so it gets the default's.
    const char *said = row && row->*field ? row->*field : kDefault.*field;
    const QString out = QString::fromUtf8(said);
    // arg() on a text without a place marker logs a warning, hence the test. A number with no row,
    // say 99, gives "파일을 쓰지 못했습니다 (오류 코드 99)".
    return out.contains(QLatin1String("%1")) ? out.arg(errnum) : out;
}

// The final period is added here, so the table's texts must not end in one. ENOSPC becomes "디스크
// 공간이 부족합니다. 공간을 비우면 자동으로 다시 저장합니다."
QString sentence(const QString &cause, const QString &advice)
{
    return advice.isEmpty() ? cause + QLatin1Char('.') : cause + QStringLiteral(". ") + advice + QLatin1Char('.');
}

} // namespace

// Goes by the row's flag alone: another code for a full disk needs diskFull set in its row, or
// this answers false for it.
bool isDiskFull(int errnum)
{
    const Row *row = rowOf(errnum);
    return row && row->diskFull;
}

QString cause(int errnum)
{
    return text(errnum, &Row::cause);
}

QString advice(int errnum)
{
    return text(errnum, &Row::advice);
}

QString readCause(int errnum)
{
    return text(errnum, &Row::readCause);
}

QString readAdvice(int errnum)
{
    return text(errnum, &Row::readAdvice);
}

QString describe(int errnum)
{
    return sentence(cause(errnum), advice(errnum));
}

// Shares the cause with describe() and differs in the advice field. EBUSY has no text of its own
// there, so it ends with the default "잠시 뒤 다시 시도해 주세요".
QString describeForRetryByHand(int errnum)
{
    return sentence(cause(errnum), text(errnum, &Row::adviceByHand));
}

// Uses the settings file's advice, not readAdvice(): for EACCES this one says that the file is
// saved again, while readAdvice() says that it is read in first and then saved.
QString describeRead(int errnum)
{
    return sentence(readCause(errnum), text(errnum, &Row::settingsReadAdvice));
}

} // namespace FileErrors
