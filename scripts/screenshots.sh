#!/usr/bin/env bash
# Renders the main window in every workspace, with the side panel collapsed,
# with the command palette open (empty and searching, also at the minimum
# window size with an empty store) and with a toast, into
# docs/screenshots/*.png. Uses a private X server when none is given.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target shell_screenshots
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
XPID=""
if [ -z "${DISPLAY:-}" ]; then
  if command -v Xvfb >/dev/null; then
    export DISPLAY=:$((200 + RANDOM % 100))
    Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
    XPID=$!
    sleep 1
  else
    export QT_QPA_PLATFORM=offscreen
  fi
fi
trap '[ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true' EXIT
"$BUILD/tests/shell/shell_screenshots" "$OUT"
