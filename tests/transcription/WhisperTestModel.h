#pragma once

// Tiny whisper.cpp model files made by the tests themselves, so the real
// whisper-cli runs without any downloaded weights:
// - an empty model (header, mel filters and a small vocabulary, no tensors),
//   which the tool loads in its testing mode and which always transcribes
//   to nothing;
// - a random-weight model (state 64, one layer, fixed seed), which runs the
//   whole decoder and emits segments of nonsense tokens.

#include <QString>

namespace WhisperTestModel {

bool writeEmpty(const QString &path);
bool writeRandom(const QString &path, quint32 seed = 1234);

// The tool used by the tests: $WHISPER_CLI, else build-*/whisper-cli in the
// source tree's usual places. Empty when none is found.
QString toolPath();

// Writes a stand-in tool: a shell script with the given body (after the
// "#!/bin/sh" line), mode 0755.
bool writeScript(const QString &path, const QByteArray &body);

// Makes an audio file of `seconds` of a 440 Hz tone with ffmpeg; the
// extension picks the container ("mp4" and "mov" get a video track too).
bool makeTone(const QString &path, double seconds);

// Keeps this process, and the tools it starts, on at most `n` of the CPUs it
// may use. The backend gives the tool one thread per usable CPU; a tiny model
// on a busy test machine runs far slower with many spinning threads.
void limitCpus(int n);

} // namespace WhisperTestModel
