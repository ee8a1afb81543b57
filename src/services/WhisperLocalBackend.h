#pragma once

#include "services/TranscriptionEngine.h"

#include <QStringList>

// Transcribes on this machine with whisper.cpp's command-line tool: the audio
// becomes a 16 kHz mono WAV work file, the tool writes its JSON output beside
// it, and both work files are removed whatever the outcome.
namespace WhisperLocalBackend {

// Where the tool is looked for, in order: beside the application binary,
// then the usual install folders.
QStringList toolCandidates();
// The first candidate that is an executable regular file.
std::optional<QString> findWhisperBinary();

// The tool's arguments for one run.
QStringList arguments(const QString &modelPath, const QString &wavPath, const QString &outputBase,
                      const QString &language, int threads);

// The longest a run may take: 30 minutes, or twice the audio's length when
// that is more, so that long meetings on a CPU-only machine can finish.
qint64 timeLimitMs(double audioSeconds);

// Grace between the polite stop (SIGTERM) and the forced one (SIGKILL).
inline constexpr int kKillGraceMs = 2000;
// The watcher's poll interval.
inline constexpr int kPollMs = 100;
// The tool's error output is kept up to this many bytes.
inline constexpr int kErrorLogBytes = 8192;

// Turns the tool's JSON output into segments (speaker "화자 1"). Control
// characters and broken UTF-8 inside texts are cleaned first; keys and types
// stay strict.
TranscriptionEngine::Result parseOutput(const QByteArray &json, double duration, const QString &engineLabel);

// The message of a run that exited with a non-zero status, from the first
// bytes of its error output.
QString failureMessage(const QByteArray &errorOutput);

// Runs the tool; progress and done as TranscriptionEngine::transcribe. Runs
// take the tool one at a time, in the order their audio is ready; the time
// limit counts from the tool's launch.
void run(const QString &audioPath, const QString &modelPath, const QString &language, const QString &engineLabel,
         const CancelToken &cancel, TranscriptionEngine::ProgressFn progress, TranscriptionEngine::DoneFn done);

QString notInstalledMessage();
QString timeoutMessage();

} // namespace WhisperLocalBackend
