#pragma once

#include "core/CancelToken.h"
#include "core/TranscriptionOutput.h"

#include <QString>
#include <optional>

// Turns any audio file, or the audio track of a video file, into the two forms
// the transcription engines take: a compact AAC copy (16 kHz, mono, 32 kbit/s,
// .m4a) for uploads and a 16-bit 16 kHz mono WAV for the local tool.
//
// Both stream the source through FFmpeg (demux, decode, resample and downmix)
// in blocks of at most 32768 output frames, check `cancel` before each block,
// drain the resampler at the end so no tail is lost, and report the duration
// as the frames produced divided by 16000. They block the calling thread: call
// them from a worker, never from the main thread.
//
// Errors go to `*error` (when given): a Korean message, or a cancellation
// (`error->cancelled`, no message).
namespace AudioConversion {

inline constexpr int kSampleRate = 16000;
inline constexpr int kBlockFrames = 32768;
inline constexpr qint64 kFourHourCapFrames = 230400000; // 4 h at 16 kHz

inline constexpr const char *kFormatInitFailed = "오디오 포맷 초기화에 실패했습니다.";
inline constexpr const char *kConverterInitFailed = "오디오 변환기를 초기화하지 못했습니다.";
inline constexpr const char *kBufferAllocFailed = "오디오 버퍼 할당에 실패했습니다.";
inline constexpr const char *kWavInitFailed = "WAV 변환 초기화 실패";
inline constexpr const char *kReadFailed = "오디오 파일을 읽는 중 오류가 발생했습니다.";
inline constexpr const char *kCapExceeded = "1회 최대 4시간까지만 서버로 받아쓸 수 있습니다.";
inline constexpr const char *kNoAudio = "오디오 파일에 음성이 없습니다.";

// The audio and video file extensions the conversions take (lower case, no dot).
const QStringList &supportedExtensions();

struct UploadCopy {
    QString path;     // <workDir>/talvik-mac-uploads/upload-<UUID>.m4a, mode 0600
    double duration;  // seconds
};

// The folder of the upload copies (created, private to the user).
QString uploadsDir();

// Writes a new compact upload copy of `source`. With `enforceFourHourCap`, more
// than kFourHourCapFrames frames fail with kCapExceeded. On any failure the
// copy is removed; on success the caller removes it after use.
std::optional<UploadCopy> makeUploadCopy(const QString &source, bool enforceFourHourCap, const CancelToken &cancel,
                                         TranscriptionError *error);
// The same with an explicit cap in frames (none: no cap).
std::optional<UploadCopy> makeUploadCopyWithCap(const QString &source, std::optional<qint64> capFrames,
                                                const CancelToken &cancel, TranscriptionError *error);

// Writes `dest` as 16-bit PCM WAV, 16 kHz mono (created 0600 when new) and
// returns its duration in seconds. No cap. A partly written file is left for
// the caller to remove.
std::optional<double> makeWav16k(const QString &source, const QString &dest, const CancelToken &cancel,
                                 TranscriptionError *error);

// The length in seconds of the audio that `path` holds, read from its packets
// (no decoding), so a recording cut off by a crash still tells how much it
// kept; none when the file has no readable audio. Blocking.
std::optional<double> audioDuration(const QString &path);

// A new work file path "<workDir>/whisper-<UUID>.wav" for the local tool.
QString newWhisperWavPath();

} // namespace AudioConversion
