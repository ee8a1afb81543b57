#!/usr/bin/env bash
# Renders the floating panels' states into docs/screenshots/panel-*.png, inside
# the environment of scripts/test.sh (its sound server plays the speech clips).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
BUILD_DIR="$BUILD" TALVIK_RUN="QT_QPA_PLATFORM=offscreen '$BUILD/tests/panels/panels_screenshots' '$OUT'" scripts/test.sh
