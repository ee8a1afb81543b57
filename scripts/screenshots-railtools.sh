#!/usr/bin/env bash
# Renders the rail's notes, voice, clipboard and tray popovers in their states into
# docs/screenshots/rail-*.png, inside the environment of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
BUILD_DIR="$BUILD" TALVIK_RUN="'$BUILD/tests/railtools/railtools_screenshots' '$OUT'" scripts/test.sh
