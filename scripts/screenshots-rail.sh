#!/usr/bin/env bash
# Takes the screen-edge rail and its popovers from the X server of
# scripts/test.sh's environment into docs/screenshots/rail-*.png: the rail at
# both edges and each popover in the states a user reaches. The calendar's
# connect card is taken first, from a session without any bus; the rail with
# a popover under a window manager (openbox, started here and stopped by its
# process id) last.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
SHOTS="'$BUILD/tests/rail/rail_screenshots'"
BUILD_DIR="$BUILD" TALVIK_RUN="DBUS_SESSION_BUS_ADDRESS=unix:path=\$XDG_RUNTIME_DIR/no-bus $SHOTS --unreachable '$OUT' \
  && $SHOTS '$OUT' && { openbox --sm-disable & OB=\$!; \
  for i in \$(seq 100); do wmctrl -m 2>/dev/null | grep -q Openbox && break; sleep 0.1; done; \
  $SHOTS --openbox '$OUT'; RC=\$?; kill \$OB; wait \$OB; exit \$RC; }" scripts/test.sh
