#!/bin/sh
# Builds the fuzz targets with clang under the sanitizers and runs each for
# the given number of seconds, all at once at the lowest priority, one job
# each. Findings (crash-*, leak-*, timeout-*) land in fuzz/findings/<target>/.
#   fuzz/run.sh [seconds=600] [build dir=build-fuzz]
set -eu
seconds=${1:-600}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-fuzz}
targets="record_file whisper_output transcription_reply summary_answer redact_secrets"

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVIK_FUZZ=ON -DTALVIK_BUILD_TESTS=OFF >/dev/null
nice -n 19 cmake --build "$build" -j"${JOBS:-4}" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

pids=""
for t in $targets; do
    corpus="$build/corpus/$t"
    findings="$src/fuzz/findings/$t"
    mkdir -p "$corpus" "$findings"
    GGML_NO_BACKTRACE=1 QT_QPA_PLATFORM=offscreen nice -n 19 "$build/fuzz/fuzz_$t" "$corpus" "$src/fuzz/seeds/$t" \
        -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 \
        >"$build/fuzz_$t.log" 2>&1 &
    pids="$pids $!"
done
status=0
for p in $pids; do wait "$p" || status=1; done
for t in $targets; do
    echo "== $t: $(grep -E 'stat::number_of_executed_units' "$build/fuzz_$t.log" | tail -1)"
    ls "$src/fuzz/findings/$t" 2>/dev/null | sed 's/^/   finding: /'
done
exit $status
