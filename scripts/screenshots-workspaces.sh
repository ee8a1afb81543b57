#!/usr/bin/env bash
# Renders the model hub, people, phone pairing and settings workspaces into
# docs/screenshots/{modelhub,people,sync,settings}-*.png, inside the
# environment of scripts/test.sh (a private X server and session bus with an
# unlocked keyring: nothing of the user's own session is touched) but without
# its sound server, so the settings show a row not granted.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
BUILD_DIR="$BUILD" TALVIK_RUN="PULSE_SERVER=unix:\$XDG_RUNTIME_DIR/no-sound-server '$BUILD/tests/workspaces/workspaces_screenshots' '$OUT'" scripts/test.sh
