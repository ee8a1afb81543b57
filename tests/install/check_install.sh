#!/usr/bin/env bash
# check_install.sh <build folder>
set -euo pipefail
BUILD=$1
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$PREFIX/bin/talvik" ] || fail "talvik not installed"
[ -x "$PREFIX/bin/whisper-cli" ] || fail "whisper-cli not installed (scripts/build-whisper.sh puts it into the build folder)"
DESKTOP=$PREFIX/share/applications/app.talvik.mac.desktop
[ -f "$DESKTOP" ] || fail "launcher entry not installed"
desktop-file-validate "$DESKTOP" || fail "launcher entry is not valid"
grep -qx 'Categories=AudioVideo;Audio;Recorder;' "$DESKTOP" || fail "launcher categories"
grep -qx 'Icon=app.talvik.mac' "$DESKTOP" || fail "launcher icon name"
[ -f "$PREFIX/share/icons/hicolor/scalable/apps/app.talvik.mac.svg" ] || fail "icon not in the hicolor theme"

# The installed app starts on a private home and keeps running; it prints nothing.
export HOME=$PREFIX/home XDG_CONFIG_HOME=$PREFIX/home/.config XDG_DATA_HOME=$PREFIX/home/.local/share
export XDG_CACHE_HOME=$PREFIX/home/.cache
# Its own runtime folder too: a starting app empties its work folder there,
# which other tests of this run share. The sound server stays the run's.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -z "${PULSE_SERVER:-}" ]; then
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
fi
export XDG_RUNTIME_DIR=$PREFIX/runtime
mkdir -p "$HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
set +e
timeout 6 "$PREFIX/bin/talvik" >"$PREFIX/out.txt" 2>"$PREFIX/err.txt"
RC=$?
set -e
[ "$RC" -eq 124 ] || fail "the installed app ended with $RC: $(cat "$PREFIX/err.txt")"
[ ! -s "$PREFIX/out.txt" ] && [ ! -s "$PREFIX/err.txt" ] || fail "the app printed: $(cat "$PREFIX/out.txt" "$PREFIX/err.txt")"
