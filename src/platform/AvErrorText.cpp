/*
 * Words an FFmpeg return code as a Korean cause: a code that wraps an errno is handled first, and
 * the rest go through a table of FFmpeg's own tags.
 */
#include "platform/AvErrorText.h"

#include "core/FileErrors.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace AvErrorText {

// Both bounds are exclusive: -13 gives 13, while 0, positive values and -4096 give 0.
int errnoOf(int averror)
{
    // AVERROR(e) is -e; FFmpeg's own codes are tags far outside that range.
    return averror < 0 && averror > -4096 ? -averror : 0;
}

QString cause(int averror, bool reading)
{
    // `e` stays in scope for the whole else chain, so a refused permission with `reading` false
    // falls through to FileErrors::cause.
    if (const int e = errnoOf(averror); reading && (e == EACCES || e == EPERM))
        return QStringLiteral("파일을 읽을 권한이 없습니다");
    else if (e == ENOMEM)
        return QStringLiteral("메모리가 부족합니다");
    else if (e == EINVAL)
        return QStringLiteral("오디오 형식이 올바르지 않습니다");
    else if (e != 0)
        return FileErrors::cause(e);
    // Reached only when errnoOf gave 0, so a code of 0 or above also ends in the default, shown by
    // number.
    switch (averror) {
    case AVERROR_INVALIDDATA:
        return QStringLiteral("오디오 데이터가 손상되었거나 지원하지 않는 형식입니다");
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
        return QStringLiteral("이 오디오 형식을 읽을 수 없습니다");
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
        return QStringLiteral("AAC 인코더를 찾을 수 없습니다");
    case AVERROR_STREAM_NOT_FOUND:
        return QStringLiteral("파일에 오디오가 없습니다");
    case AVERROR_EOF:
        return QStringLiteral("파일이 중간에 끝났습니다");
    default:
        return QStringLiteral("오디오 처리 오류 (코드 %1)").arg(averror);
    }
}

} // namespace AvErrorText
