#!/usr/bin/env bash
# Renders the main window in every workspace, with the side panel collapsed,
# with the command palette open (empty and searching, also at the minimum
# window size with an empty store) and with a toast, into
# docs/screenshots/*.png, inside the environment of scripts/test.sh but
# without its sound server (the settings show the sound rows not granted).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
BUILD_DIR="$BUILD" TALVIK_RUN="PULSE_SERVER=unix:\$XDG_RUNTIME_DIR/no-sound-server '$BUILD/tests/shell/shell_screenshots' '$OUT'" scripts/test.sh
