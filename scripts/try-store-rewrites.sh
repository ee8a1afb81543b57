#!/bin/bash
# Twelve rewrites of a 1,000 x 500 meetings.json, either in the first second
# after the window appears (the app must still run and end orderly on
# SIGTERM), or in the first 0.8 s after launch, while the app reads it (the
# app must hold one version whole, never a mix of two).
# Usage, inside the test environment:
#   TALVIK_SKIP_PACKAGES=1 TALVIK_RUN="scripts/try-store-rewrites.sh build/talvik build/bench/bench_startup inplace 5" scripts/test.sh
# mode: inplace (8 MiB of another version written over the file, shifted by a
# few bytes, without truncating) or truncate (the other version written over
# it whole), after the first paint; start-inplace (the whole other version
# written over the file at the same length) or start-truncate (cut to nothing
# and written again), from launch on. In the start modes one meeting was left
# recording, so that the app saves its store as soon as it has read it; the
# rewrites go to the file the app read, never to the one it saves, and the
# saved store must hold the words of one version only.
set -u
APP=$1; BENCH=$2; MODE=$3; RUNS=$4
BASE=$(mktemp -d /tmp/try-store-rewrites.XXXX)
BENCH_WRITE_HOME=$BASE/gen QT_QPA_PLATFORM=offscreen "$BENCH" || { echo "no store"; exit 1; }
ORIG=$BASE/gen/data/TalvikMac/meetings.json
OTHER=$BASE/other.json
case $MODE in start-*)
  # The first meeting interrupted while recording, its sound kept: the app
  # reads the length of the sound and saves the store right after start-up.
  sed -i -e '0,/"duration":3000,/s//"duration":0,/' -e '0,/"status":"done"/s//"status":"recording"/' "$ORIG"
  AUDIO=$(grep -o -m1 '"audioFileName":"[^"]*"' "$ORIG" | head -1 | cut -d'"' -f4)
  ffmpeg -loglevel error -f lavfi -i sine=d=2 -c:a aac "$BASE/$AUDIO" || { echo "no sound file"; exit 1; } ;;
esac
# Another version of the same length: every text changed, byte counts kept.
sed 's/이번 주/다음 주/g' "$ORIG" > "$OTHER"
ls -l "$ORIG" "$OTHER" | awk '{print $5, $9}'
ok=0
for run in $(seq "$RUNS"); do
  ROOT=$BASE/run$run
  mkdir -p "$ROOT/data/TalvikMac/Audio" "$ROOT/config" "$ROOT/cache" && mkdir -m 700 "$ROOT/runtime"
  cp "$ORIG" "$ROOT/data/TalvikMac/meetings.json"
  F=$ROOT/data/TalvikMac/meetings.json
  case $MODE in start-*) cp "$BASE/$AUDIO" "$ROOT/data/TalvikMac/Audio/" ;; esac
  # The file the app reads, held open: a save puts another file in its place.
  exec 3<>"$F"
  READ_INODE=$(stat -c %i "$F")
  HOME=$ROOT XDG_DATA_HOME=$ROOT/data XDG_CONFIG_HOME=$ROOT/config XDG_CACHE_HOME=$ROOT/cache \
    TALVIK_MARK_FIRST_PAINT=1 "$APP" 2> "$ROOT/stderr" &
  PID=$!
  case $MODE in
  start-*)
    for i in $(seq 12); do
      if [ $((i % 2)) = 1 ]; then SRC=$OTHER; else SRC=$ORIG; fi
      if [ "$MODE" = start-inplace ]; then dd if="$SRC" of=/dev/fd/3 conv=notrunc bs=1M status=none
      else cat "$SRC" > /dev/fd/3; fi
      sleep 0.04
    done
    # The app's save: another file at the path.
    for i in $(seq 200); do [ "$(stat -c %i "$F")" != "$READ_INODE" ] && break; sleep 0.05; done
    ;;
  *)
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
    ;;
  esac
  exec 3>&-
  if kill -0 "$PID" 2>/dev/null; then alive=yes; else alive=no; fi
  kill -TERM "$PID" 2>/dev/null
  wait "$PID"; rc=$?
  case $MODE in
  start-*)
    if [ "$(stat -c %i "$F")" = "$READ_INODE" ]; then
      held="not saved (the store was kept unwritten)"; good=yes
    else
      this=$(grep -o '이번 주' "$F" | wc -l); next=$(grep -o '다음 주' "$F" | wc -l)
      if [ "$this" -gt 0 ] && [ "$next" -gt 0 ]; then held="A MIX ($this and $next texts of the two versions)"; good=no
      else held="one version whole ($this / $next texts)"; good=yes; fi
    fi
    echo "run $run ($MODE): saved store: $held; exit status $rc"
    [ "$good" = yes ] && [ "$rc" = 0 ] && ok=$((ok + 1)) ;;
  *)
    echo "run $run ($MODE): alive 5 s after the rewrites: $alive, exit status $rc"
    [ "$alive" = yes ] && [ "$rc" = 0 ] && ok=$((ok + 1)) ;;
  esac
done
echo "$ok of $RUNS runs passed ($MODE)"
rm -rf "$BASE"
