#!/usr/bin/env bash
# Renders the live-translation studio (empty with the servers offline, the
# servers online, recording a voice sample, a history with both voices) into
# docs/screenshots/translate-*.png and redoes workspace-liveTranslate.png.
# Starts its own X server, sound server and speech server, and stops them.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" --target translate_screenshots
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"

RUN=$(mktemp -d /tmp/talvik-shots.XXXXXX)
export XDG_RUNTIME_DIR=$RUN/xdg HOME=$RUN/home NO_AT_BRIDGE=1
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$RUN"
}
trap cleanup EXIT
wait_for() { for _ in $(seq 100); do if eval "$1" >/dev/null 2>&1; then return 0; fi; sleep 0.1; done; echo "not ready: $1" >&2; return 1; }

export DISPLAY=:$((300 + RANDOM % 100))
Xvfb "$DISPLAY" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 & PIDS+=($!)
wait_for "xdpyinfo"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$RUN/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1" \
  --load="module-null-sink sink_name=sys sink_properties=device.description=시스템_출력" \
  --load="module-null-sink sink_name=micfeed sink_properties=device.description=가상_마이크_입력" \
  --load="module-remap-source source_name=mic master=micfeed.monitor" & PIDS+=($!)
wait_for "pactl info"
pactl set-default-sink sys
pactl set-default-source mic
speech-dispatcher -s -t 0 -L "$RUN" >"$RUN/speechd.log" 2>&1 & PIDS+=($!)
wait_for "[ -S '$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock' ]"

"$BUILD/tests/translate/translate_screenshots" "$OUT"
