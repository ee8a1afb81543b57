#!/bin/bash
# Twelve rewrites of a 1,000 x 500 meetings.json in the first second after the
# window appears; the app must still run and end orderly on SIGTERM.
# Usage, inside the test environment:
#   TALVIK_SKIP_PACKAGES=1 TALVIK_RUN="scripts/try-store-rewrites.sh build/talvik build/bench/bench_startup inplace 5" scripts/test.sh
# mode: inplace (8 MiB of another version written over the file, shifted by a
# few bytes, without truncating) or truncate (the other version written over it whole).
set -u
APP=$1; BENCH=$2; MODE=$3; RUNS=$4
BASE=$(mktemp -d /tmp/try-store-rewrites.XXXX)
BENCH_WRITE_HOME=$BASE/gen QT_QPA_PLATFORM=offscreen "$BENCH" || { echo "no store"; exit 1; }
ORIG=$BASE/gen/data/TalvikMac/meetings.json
OTHER=$BASE/other.json
# Another version of the same length: every text changed, byte counts kept.
sed 's/이번 주/다음 주/g' "$ORIG" > "$OTHER"
ls -l "$ORIG" "$OTHER" | awk '{print $5, $9}'
ok=0
for run in $(seq "$RUNS"); do
  ROOT=$BASE/run$run
  mkdir -p "$ROOT/data/TalvikMac" "$ROOT/config" "$ROOT/cache" && mkdir -m 700 "$ROOT/runtime"
  cp "$ORIG" "$ROOT/data/TalvikMac/meetings.json"
  F=$ROOT/data/TalvikMac/meetings.json
  HOME=$ROOT XDG_DATA_HOME=$ROOT/data XDG_CONFIG_HOME=$ROOT/config XDG_CACHE_HOME=$ROOT/cache \
    TALVIK_MARK_FIRST_PAINT=1 "$APP" 2> "$ROOT/stderr" &
  PID=$!
  for i in $(seq 600); do grep -q "first paint" "$ROOT/stderr" 2>/dev/null && break; sleep 0.05; done
  for i in $(seq 12); do
    if [ $((i % 2)) = 1 ]; then SRC=$OTHER; else SRC=$ORIG; fi
    # in place: 8 MiB of the other version over the same bytes, each time elsewhere
    # (shifted by a few bytes, so the layout changes too)
    if [ "$MODE" = inplace ]; then dd if="$SRC" of="$F" conv=notrunc bs=1M skip=$((i * 9)) seek=$((i * 9 * 1048576 + 7 * i)) oflag=seek_bytes count=8 status=none
    else cat "$SRC" > "$F"; fi
    sleep 0.05
  done
  sleep 5
  if kill -0 "$PID" 2>/dev/null; then alive=yes; else alive=no; fi
  kill -TERM "$PID" 2>/dev/null
  wait "$PID"; rc=$?
  echo "run $run ($MODE): alive 5 s after the rewrites: $alive, exit status $rc"
  [ "$alive" = yes ] && [ "$rc" = 0 ] && ok=$((ok + 1))
done
echo "$ok of $RUNS runs survived ($MODE)"
rm -rf "$BASE"
