#!/usr/bin/env bash
# Renders the meetings workspace's states into docs/screenshots/meetings-*.png:
# the states a stored file gives offscreen, then a real recording (speech fed
# into the test microphone), its transcription by the local whisper-cli and
# the inspector at two window sizes in a real window, inside the environment
# of scripts/test.sh (X server, sound server).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target meetings_screenshots meetings_live_screenshots
QT_QPA_PLATFORM=offscreen "$BUILD/tests/meetings/meetings_screenshots" "$OUT"
TALVIK_SKIP_PACKAGES=${TALVIK_SKIP_PACKAGES:-} BUILD_DIR="$BUILD" \
  TALVIK_RUN="'$BUILD/tests/meetings/live/meetings_live_screenshots' '$OUT'" scripts/test.sh
