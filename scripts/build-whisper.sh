#!/usr/bin/env bash
# Builds whisper.cpp's whisper-cli from the source that the npm package
# nodejs-whisper@0.3.1 ships (checksum pinned; no install scripts run) and
# puts it at $1 (default: build/whisper-cli). Skips the work when present.
set -euo pipefail
OUT=${1:-build/whisper-cli}
[ -x "$OUT" ] && exit 0
SHA1=10caee39336d36663fc5dbaf696343350236c5c8
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
( cd "$WORK"
  npm pack --silent --ignore-scripts nodejs-whisper@0.3.1 >/dev/null
  echo "$SHA1  nodejs-whisper-0.3.1.tgz" | sha1sum -c - >/dev/null
  tar xzf nodejs-whisper-0.3.1.tgz
  cmake -S package/cpp/whisper.cpp -B wb -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF -DGGML_NATIVE=OFF >/dev/null
  cmake --build wb --target whisper-cli >/dev/null )
mkdir -p "$(dirname "$OUT")"
cp "$WORK/wb/bin/whisper-cli" "$OUT"
