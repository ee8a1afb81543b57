#!/usr/bin/env bash
# Renders the rail's notes, voice, clipboard and tray popovers in their states into
# docs/screenshots/rail-*.png. Uses a private X server when none is given.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target railtools_screenshots
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
XPID=""
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:$((200 + RANDOM % 100))
  Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
  XPID=$!
  sleep 1
fi
trap '[ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true' EXIT
"$BUILD/tests/railtools/railtools_screenshots" "$OUT"
