#!/usr/bin/env bash
# Takes the screen-edge rail and its popovers from the X server of
# scripts/test.sh's environment into docs/screenshots/rail-*.png: the rail at
# both edges and each popover in the states a user reaches. The calendar's
# connect card is taken first, from a session without any bus.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
SHOTS="'$BUILD/tests/rail/rail_screenshots'"
BUILD_DIR="$BUILD" TALVIK_RUN="DBUS_SESSION_BUS_ADDRESS=unix:path=\$XDG_RUNTIME_DIR/no-bus $SHOTS --unreachable '$OUT' \
  && $SHOTS '$OUT'" scripts/test.sh
