#!/usr/bin/env bash
# Renders the floating panels' states into docs/screenshots/panel-*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target panels_screenshots
QT_QPA_PLATFORM=offscreen "$BUILD/tests/panels/panels_screenshots" "$PWD/docs/screenshots"
