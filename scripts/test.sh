#!/usr/bin/env bash
# Installs everything, builds, starts the services the tests use (X server,
# D-Bus session with an unlocked keyring and the calendar service, a sound
# server with a null sink as system output and a file-fed microphone), runs
# every test and stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

[ -n "${TALVIK_SKIP_PACKAGES:-}" ] || scripts/packages.sh --tests

BUILD=${BUILD_DIR:-$ROOT/build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
scripts/build-whisper.sh "$BUILD/whisper-cli"

RUN=$(mktemp -d /tmp/talvik-test.XXXXXX)
export HOME=$RUN/home XDG_RUNTIME_DIR=$RUN/xdg
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache
export GGML_NO_BACKTRACE=1 WHISPER_CLI=$BUILD/whisper-cli NO_AT_BRIDGE=1
# A test still running after this long prints its threads' stacks (gdb) into the log.
export TALVIK_HANG_DUMP_SECS=${TALVIK_HANG_DUMP_SECS:-200}
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

PIDS=()
cleanup() {
  for ((i=${#PIDS[@]}-1; i>=0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  # services the bus started on demand (calendar, speech) belong to this run only
  pkill -f "$RUN" 2>/dev/null || true
  rm -rf "$RUN"
}
trap cleanup EXIT
# A service waited for up to 60 s: on a machine whose cores are all busy it starts many times slower.
wait_for() { for _ in $(seq 600); do if eval "$1" >/dev/null 2>&1; then return 0; fi; sleep 0.1; done; echo "not ready after 60 s: $1" >&2; return 1; }

# X server
DISPLAY_NUM=:$((90 + RANDOM % 100))
Xvfb "$DISPLAY_NUM" -screen 0 1440x900x24 -nolisten tcp >"$RUN/xvfb.log" 2>&1 & PIDS+=($!)
export DISPLAY=$DISPLAY_NUM
wait_for "xdpyinfo"

# Session bus (services it activates inherit this environment) and an unlocked keyring
dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$RUN/dbus.log" 2>&1 & PIDS+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
wait_for "[ -S '$XDG_RUNTIME_DIR/bus' ]"
{ printf 'talvik-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$RUN/keyring.log" 2>&1 & PIDS+=($!); }
wait_for "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true"

# Calendar service: started through the bus now, so the first test does not pay for it
for name in org.gnome.evolution.dataserver.Sources5 org.gnome.evolution.dataserver.Calendar8; do
  dbus-send --session --print-reply --reply-timeout=20000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.StartServiceByName "string:$name" uint32:0 >/dev/null 2>&1 || echo "calendar service $name did not start" >&2
done

# Sound server: "sys" is the system output, "mic" a microphone fed through the "micfeed" sink
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$RUN/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1" \
  --load="module-null-sink sink_name=sys" --load="module-null-sink sink_name=micfeed" \
  --load="module-remap-source source_name=mic master=micfeed.monitor" & PIDS+=($!)
wait_for "pactl info"
pactl set-default-sink sys
pactl set-default-source mic

# Speech synthesis server for the system voice: this run's socket, sound into this run's sound server
speech-dispatcher -s -t 0 -L "$RUN" >"$RUN/speechd.log" 2>&1 & PIDS+=($!)
wait_for "[ -S '$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock' ]"

# TALVIK_RUN runs one command in this environment in place of the tests
# (scripts/screenshots-meetings.sh renders real recording states so).
if [ -n "${TALVIK_RUN:-}" ]; then
  bash -c "$TALVIK_RUN"
  exit $?
fi

set +e
# TALVIK_CTEST_ARGS narrows a run while developing, for example "-R modelhub"
# or "-R 'store_disk|appstate' -j2": split into words as xargs does, quotes
# taken away, nothing run. A selection that matches no test fails the run.
mapfile -t CTEST_ARGS < <(printf '%s' "${TALVIK_CTEST_ARGS:-}" | xargs -r printf '%s\n')
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j"$(nproc)" --timeout 600 "${CTEST_ARGS[@]}"
RC=$?
set -e
exit $RC
