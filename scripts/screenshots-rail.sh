#!/usr/bin/env bash
# Takes the screen-edge rail and its popovers from an X server of its own
# into docs/screenshots/rail-*.png: the rail at both edges and each popover
# in the states a user reaches. Starts, for this run only, an X server, a
# session bus (which starts the calendar service) and a sound server with a
# file-fed microphone, all under a temporary home, and stops them after.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD_DIR:-$ROOT/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target rail_screenshots
OUT="$ROOT/docs/screenshots"
mkdir -p "$OUT"

RUN=$(mktemp -d /tmp/talvik-rail-shots.XXXXXX)
export HOME=$RUN/home XDG_RUNTIME_DIR=$RUN/xdg NO_AT_BRIDGE=1
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  # the calendar service leaves with the session bus it was started on
  rm -rf "$RUN"
}
trap cleanup EXIT
wait_for() { for _ in $(seq 100); do if eval "$1" >/dev/null 2>&1; then return 0; fi; sleep 0.1; done; echo "not ready: $1" >&2; return 1; }

export DISPLAY=:$((500 + RANDOM % 200))
Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >"$RUN/xvfb.log" 2>&1 & PIDS+=($!)
wait_for "xdpyinfo"

# The calendar's connect card: a session without any bus.
DBUS_SESSION_BUS_ADDRESS="unix:path=$RUN/no-bus" "$BUILD/tests/rail/rail_screenshots" --unreachable "$OUT"

dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$RUN/dbus.log" 2>&1 & PIDS+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
wait_for "[ -S '$XDG_RUNTIME_DIR/bus' ]"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$RUN/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1" \
  --load="module-null-sink sink_name=sys" --load="module-null-sink sink_name=micfeed" \
  --load="module-remap-source source_name=mic master=micfeed.monitor" & PIDS+=($!)
wait_for "pactl info"
pactl set-default-sink sys
pactl set-default-source mic

"$BUILD/tests/rail/rail_screenshots" "$OUT"
