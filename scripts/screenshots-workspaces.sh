#!/usr/bin/env bash
# Renders the model hub, people, phone pairing and settings workspaces into
# docs/screenshots/{modelhub,people,sync,settings}-*.png, on a private X server
# and, when gnome-keyring is installed, a private session bus with an unlocked
# keyring (nothing of the user's own session is touched).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target workspaces_screenshots
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
RUN=$(mktemp -d /tmp/talvik-shots.XXXXXX)
PIDS=()
cleanup() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  rm -rf "$RUN"
}
trap cleanup EXIT
if command -v Xvfb >/dev/null; then
  export DISPLAY=:$((300 + RANDOM % 100))
  Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 & PIDS+=($!)
  sleep 1
else
  export QT_QPA_PLATFORM=offscreen
fi
if command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  export XDG_RUNTIME_DIR=$RUN
  dbus-daemon --session --nofork --address="unix:path=$RUN/bus" >/dev/null 2>&1 & PIDS+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$RUN/bus
  for _ in $(seq 50); do [ -S "$RUN/bus" ] && break; sleep 0.1; done
  { printf 'talvik-screenshots' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & PIDS+=($!); }
  sleep 1
fi
"$BUILD/tests/workspaces/workspaces_screenshots" "$OUT"
