#!/usr/bin/env bash
# Takes the screen after a change from 1440 x 900 to 1024 x 768 under xfwm4,
# IceWM, metacity and KWin (the rail at its edge, the notes popover and the live
# panel shown), and the rail as i3 floats it, into docs/screenshots/wm-*.png:
# the window-manager test's own X servers and window manager, inside the
# environment of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
BUILD_DIR="$BUILD" TALVIK_RUN="for wm in xfwm4 icewm metacity kwin; do TALVIK_WM_SCREENSHOTS='$OUT' '$BUILD/tests/wm/tst_wm' \$wm screenSizeChange || exit 1; done; TALVIK_WM_SCREENSHOTS='$OUT' '$BUILD/tests/wm/tst_wm' i3 railKeepsItsSize" scripts/test.sh
