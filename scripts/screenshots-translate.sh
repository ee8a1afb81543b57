#!/usr/bin/env bash
# Renders the live-translation studio (empty with the servers offline, the
# servers online, recording a voice sample, a history with both voices) into
# docs/screenshots/translate-*.png and redoes workspace-liveTranslate.png,
# inside the environment of scripts/test.sh (X server, sound server, speech
# server), its two sinks named as a user's devices would be.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-$PWD/build}
OUT="$PWD/docs/screenshots"
mkdir -p "$OUT"
BUILD_DIR="$BUILD" TALVIK_RUN="pactl load-module module-cli-protocol-unix >/dev/null \
  && pacmd update-sink-proplist sys device.description=시스템_출력 \
  && pacmd update-sink-proplist micfeed device.description=가상_마이크_입력 \
  && '$BUILD/tests/translate/translate_screenshots' '$OUT'" scripts/test.sh
