#!/usr/bin/env bash
# Renders every image in docs/screenshots from the current code: installs the
# packages once, builds, then runs each scripts/screenshots-*.sh (each one
# renders its views inside the environment of scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
[ -n "${TALVIK_SKIP_PACKAGES:-}" ] || scripts/packages.sh --tests
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
for part in scripts/screenshots-*.sh; do
  echo "== $part"
  TALVIK_SKIP_PACKAGES=1 BUILD_DIR="$BUILD" bash "$part"
done
