#!/usr/bin/env bash
# Renders the meetings workspace's states into docs/screenshots/meetings-*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target meetings_screenshots
QT_QPA_PLATFORM=offscreen "$BUILD/tests/meetings/meetings_screenshots" "$PWD/docs/screenshots"
