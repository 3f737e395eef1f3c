#!/usr/bin/env bash
# Benchmark of ibcc on a generated input: load speed against wc and gzip, time
# per VB iteration against the arithmetic floor, peak memory, the speed-up of a
# second thread, and whole runs against the baseline build, alternated A B,
# B A, ..., whose output and standard error must match the current build's
# byte for byte (the script fails otherwise). Each ratio is the median
# [min, max] over the pairs; the CPU time that other processes used during
# the runs is shown, so that a loaded machine shows in the figures.
#
#   make bench                      # or: bash bench/run_bench.sh
#   BENCH_EPOCHS=50000 BENCH_TEST=5000 make bench
#
# Settings (environment):
#   BENCH_EPOCHS   epochs E                        (default 500000)
#   BENCH_SOURCES  sources S                       (default 20)
#   BENCH_CLASSES  classes K = outputs N           (default 5)
#   BENCH_TEST     test epochs T of supervised runs (default 50000)
#   BENCH_ITERS    VB iterations of the compared runs (default 30)
#   BENCH_SEED     generator seed                  (default 1)
#   BENCH_PAIRS    pairs of compared runs, alternated (default 3)
#   BENCH_REBUILD_BASELINE=1  rebuild the baseline binary even if one is kept
# Then, when build/ibcc-labels exists, bench/labels_bench.sh runs ibcc-labels on
# crowd answers beside a numpy peer (see there for its settings).
#
# Everything goes to build-bench/: the data (kept and reused while the
# parameters and the generator's sources are unchanged), the runs' outputs and
# standard errors, and the baseline binary. The baseline is built from its
# commit in a temporary git worktree that is removed again; only the binary is
# kept. Progress lines go to standard error, the table to standard output.
set -euo pipefail
export LC_ALL=C

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)

# The build before the threads, the sparse records and the exact shortcuts:
# the reference for the speed-up and for byte-identical results.
BASELINE_COMMIT=624a3ac

EPOCHS=${BENCH_EPOCHS:-500000}
SOURCES=${BENCH_SOURCES:-20}
CLASSES=${BENCH_CLASSES:-5}
TEST=${BENCH_TEST:-50000}
ITERS=${BENCH_ITERS:-30}
SEED=${BENCH_SEED:-1}
PAIRS=${BENCH_PAIRS:-3}
[[ "$PAIRS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_PAIRS must be a whole number from 1" >&2; exit 2; }
JOBS=${JOBS:-2}

OUT=$ROOT/build-bench
BASELINE_BIN=$OUT/baseline-$BASELINE_COMMIT/ibcc

IBCC=$ROOT/build/ibcc
GEN=$ROOT/build/bench/ibcc_gen
FLOOR=$ROOT/build/bench/ibcc_floor
LABELS=$ROOT/build/ibcc-labels
PHASES=(python3 "$ROOT/bench/phases.py")
declare -A BASELINE_NOTE=([current]="" [baseline]=" $BASELINE_COMMIT (may take several minutes at full size)")

source "$ROOT/bench/bench_lib.sh"

# Tools the measurements rely on beyond the build's own.
tools/ensure-build-tools bench
for tool in /usr/bin/time gzip wc python3 git; do
  command -v "$tool" >/dev/null ||
    die "$tool is missing (on Debian: apt-get install time gzip coreutils python3 git)"
done

# Seconds taken by a command, its output discarded.
seconds_of() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  calc '%.6f' "$t1 - $t0"
}

# Runs ibcc (or its baseline) under phases.py; NAME.phases holds the measures,
# NAME.stderr its standard error. A complete run of ibcc exits with status 1.
run_timed() {
  local name=$1
  shift
  "${PHASES[@]}" --stderr "$OUT/$name.stderr" --expect-status 1 -- "$@" >"$OUT/$name.phases" ||
    die "$name: the run did not complete; its standard error is in $OUT/$name.stderr"
}

mkdir -p "$OUT"

# ---------------------------------------------------------------------------
# Builds

progress "building the release binaries (make build)"
quietly make build JOBS="$JOBS"
for tool in "$IBCC" "$GEN" "$FLOOR"; do
  [ -x "$tool" ] || die "$tool was not built"
done

buildBaseline "$BASELINE_COMMIT" ibcc "$BASELINE_BIN"

# ---------------------------------------------------------------------------
# Data

DATA=$OUT/data-s$SOURCES-k$CLASSES-e$EPOCHS-seed$SEED.tsv
GZ=$DATA.gz
STAMP=$DATA.stamp
stamp=$(cd "$ROOT" && sha256sum bench/synth.h bench/gen_input.cpp)
if [ ! -s "$DATA" ] || [ ! -s "$GZ" ] || [ "$(cat "$STAMP" 2>/dev/null)" != "$stamp" ]; then
  rm -f "$DATA" "$GZ" "$STAMP"
  progress "generating $(basename "$DATA") and its .gz ($((SOURCES * EPOCHS)) records)"
  gen=("$GEN" --seed "$SEED" --sources "$SOURCES" --classes "$CLASSES" --epochs "$EPOCHS")
  "${gen[@]}" --out "$OUT/partial.tsv"
  "${gen[@]}" --out "$OUT/partial.tsv.gz"
  mv "$OUT/partial.tsv" "$DATA"
  mv "$OUT/partial.tsv.gz" "$GZ"
  printf '%s\n' "$stamp" >"$STAMP"
else
  progress "reusing $(basename "$DATA") and its .gz"
fi
PLAIN_BYTES=$(stat -c %s "$DATA")
GZ_BYTES=$(stat -c %s "$GZ")
cat "$DATA" "$GZ" >/dev/null  # into the page cache, for every reader alike

# ---------------------------------------------------------------------------
# Runs

RECORDS=$(wc -l <"$DATA")
RUN_OUT=$OUT/run.out  # one output name for the compared runs: it shows on standard error

# The reference readers and the .gz load, one round per pair, interleaved so
# that a change in the machine's speed touches them alike. The decompressor
# writing into a pipe, as it does for ibcc, is timed too.
for ((p = 1; p <= PAIRS; p++)); do
  progress "reference readers (wc -l, gzip -dc) and the .gz load (-vb 0), round $p of $PAIRS"
  {
    echo "wc=$(seconds_of wc -l "$DATA")"
    echo "gunzip=$(seconds_of gzip -dc "$GZ")"
    # shellcheck disable=SC2016 # the inner shell expands $1
    echo "gunzip_pipe=$(seconds_of sh -c 'gzip -dc "$1" | cat' sh "$GZ")"
  } >"$OUT/reference.$p"
  run_timed "gz.$p" "$IBCC" -i "$GZ" -o "$OUT/gz.out" -t "$TEST" -vb 0
done

progress "arithmetic floor of one iteration (ibcc_floor, best of 3)"
"$FLOOR" --input "$DATA" --test-epochs "$TEST" >"$OUT/floor.txt" || die "ibcc_floor failed"

# CPU seconds (user + system) that the whole machine has spent so far.
machine_cpu() { awk '$1 == "cpu" { printf "%.2f", ($2 + $3 + $4 + $7 + $8 + $9) / 100 }' /proc/stat; }
# CPU seconds of a run, from /usr/bin/time -v's report.
run_cpu() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$1"; }

# The compared runs: each mode, baseline (A) and current (B) alternated
# A B, B A, ... over PAIRS pairs. Every run's output and standard error are
# compared with the other build's of the same pair.
MISMATCH=()
OTHER_CPU=0
COMPARED_WALL=0
declare -A MODE_ARGS=([sup]="-t $TEST -vb $ITERS" [unsup]="-t $TEST -vb $ITERS -unsup")
for mode in sup unsup; do
  for ((p = 1; p <= PAIRS; p++)); do
    if ((p % 2)); then order=(baseline current); else order=(current baseline); fi
    for side in "${order[@]}"; do
      if [ "$side" = current ]; then bin=$IBCC; else bin=$BASELINE_BIN; fi
      progress "$side build${BASELINE_NOTE[$side]}: $mode run, pair $p of $PAIRS (${MODE_ARGS[$mode]})"
      rm -f "$RUN_OUT"
      before=$(machine_cpu)
      # shellcheck disable=SC2086 # the options are words
      run_timed "$mode.$side.$p" /usr/bin/time -v -o "$OUT/$mode.$side.$p.time" "$bin" -i "$DATA" \
        -o "$RUN_OUT" ${MODE_ARGS[$mode]}
      after=$(machine_cpu)
      OTHER_CPU=$(calc '%f' "$OTHER_CPU + ($after - $before) - $(run_cpu "$OUT/$mode.$side.$p.time")")
      COMPARED_WALL=$(calc '%f' "$COMPARED_WALL + $(phase "$OUT/$mode.$side.$p.phases" total)")
      mv "$RUN_OUT" "$OUT/$mode.$side.$p.out"
    done
    cmp -s "$OUT/$mode.current.$p.out" "$OUT/$mode.baseline.$p.out" || MISMATCH+=("$mode output, pair $p")
    cmp -s "$OUT/$mode.current.$p.stderr" "$OUT/$mode.baseline.$p.stderr" ||
      MISMATCH+=("$mode standard error, pair $p")
  done
done

# One thread against two, on the current build's unsupervised iterations.
for ((p = 1; p <= PAIRS; p++)); do
  if ((p % 2)); then order=(1 2); else order=(2 1); fi
  for threads in "${order[@]}"; do
    progress "current build: $threads thread(s), unsupervised, pair $p of $PAIRS (-vb 5)"
    rm -f "$RUN_OUT"
    IBCC_THREADS=$threads run_timed "threads$threads.$p" "$IBCC" -i "$DATA" -o "$RUN_OUT" -t "$TEST" -vb 5 -unsup
    mv "$RUN_OUT" "$OUT/threads$threads.out"
  done
  cmp -s "$OUT/threads1.$p.stderr" "$OUT/threads2.$p.stderr" || MISMATCH+=("standard error, 1 vs 2 threads")
done
cmp -s "$OUT/threads1.out" "$OUT/threads2.out" || MISMATCH+=("output, 1 vs 2 threads")

# ---------------------------------------------------------------------------
# Table

floor_field() { awk -v mode="$1" -v key="$2" '$1 == "floor" && $2 == mode {
  for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == key) print kv[2] } }' "$OUT/floor.txt"; }
# A phase measure of every pair of a mode and side.
per_pair() {
  local p
  for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/$1.$2.$p.phases" "$3"; done
}
# Ratios, pair by pair, of a measure: side A over side B.
pair_ratios() {
  local p
  for ((p = 1; p <= PAIRS; p++)); do
    calc '%f\n' "$(phase "$OUT/$1.$p.phases" "$3") / $(phase "$OUT/$2.$p.phases" "$3")"
  done
}
peak_mb() {
  local p values=()
  for ((p = 1; p <= PAIRS; p++)); do values+=("$(rss_kb "$OUT/$1.$2.$p.time")"); done
  calc '%.1f' "$(median "${values[@]}") / 1024"
}

PLAIN_MB=$(calc '%.1f' "$PLAIN_BYTES / 1e6")
GZ_MB=$(calc '%.1f' "$GZ_BYTES / 1e6")
ELEMENTS=$((SOURCES * EPOCHS * CLASSES * CLASSES))
# shellcheck disable=SC2046 # one number per pair
LOAD_PLAIN=$(median $(per_pair sup current load))
# shellcheck disable=SC2046
LOAD_GZ=$(median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/gz.$p.phases" load; done))
# The median of a reference reader's times.
reference() {
  local p
  # shellcheck disable=SC2046
  median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/reference.$p" "$1"; done)
}
# Ratios, round by round, of a load (phases file NAME.p) to a reference reader.
load_ratios() {
  local p
  for ((p = 1; p <= PAIRS; p++)); do
    calc '%f\n' "$(phase "$OUT/$1.$p.phases" load) / $(phase "$OUT/reference.$p" "$2")"
  done
}
# shellcheck disable=SC2046
ITER_SUP=$(median $(per_pair sup current iter_mean))
# shellcheck disable=SC2046
ITER_UNSUP=$(median $(per_pair unsup current iter_mean))
FLOOR_SUP=$(floor_field supervised seconds)
FLOOR_UNSUP=$(floor_field unsupervised seconds)
if [ "$ITERS" -gt 1 ]; then ITER_NOTE="mean of iterations 2..$ITERS"; else ITER_NOTE="iteration 1"; fi

# A load row: label, seconds, and the ratio to a reference, if any.
load_row() {
  printf '  %-40s %9.3f %9.1f %12.0f' "$1" "$2" "$(calc '%f' "$PLAIN_BYTES / 1e6 / $2")" \
    "$(calc '%f' "$RECORDS / $2")"
  if [ -n "${3:-}" ]; then printf '   %s' "$3"; fi
  printf '\n'
}

# An iteration row: label, seconds, floor seconds.
iteration_row() {
  printf '  %-40s %9.4f %11.3f %9.4f %9.2f\n' "$1" "$2" "$(calc '%f' "$2 * 1e9 / $ELEMENTS")" "$3" \
    "$(calc '%f' "$2 / $3")"
}

# A compared row: label, mode, measure.
compared_row() {
  # shellcheck disable=SC2046
  printf '  %-40s %9.2f s %9.2f s   %s x\n' "$1" "$(median $(per_pair "$2" baseline "$3"))" \
    "$(median $(per_pair "$2" current "$3"))" "$(spread $(pair_ratios "$2.baseline" "$2.current" "$3"))"
}

HEAD_REV=$(git rev-parse --short HEAD)
if [ -n "$(git --no-optional-locks status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  HEAD_REV="$HEAD_REV + uncommitted changes"
fi

echo
echo "ibcc benchmark  $(date '+%Y-%m-%d %H:%M:%S %Z')  nproc $(nproc)  load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "current build: $HEAD_REV;  baseline: $BASELINE_COMMIT;  threads: ${IBCC_THREADS:-all $(nproc)}"
echo "data: S=$SOURCES sources, K=N=$CLASSES, E=$EPOCHS epochs ($RECORDS records), seed $SEED;" \
  "plain $PLAIN_MB MB, gzip $GZ_MB MB;" \
  "$(awk '$2 == "data" { for (i = 3; i <= NF; i++) if ($i ~ /^zero_scores=/) { sub(/zero_scores=/, "", $i); z = $i; t = $(i + 2) } }
          END { if (t > 0) printf "%.1f%% of the scores are 0", 100 * z / t }' "$OUT/floor.txt")"
echo
printf '  %-40s %9s %9s %12s   %s\n' "Load (start to end of loading)" seconds "MB/s" "records/s" "ratio"
# shellcheck disable=SC2046
load_row "ibcc, plain file" "$LOAD_PLAIN" "$(spread $(load_ratios sup.current wc)) x wc -l"
load_row "wc -l FILE" "$(reference wc)"
# shellcheck disable=SC2046
load_row "ibcc, .gz file" "$LOAD_GZ" "$(spread $(load_ratios gz gunzip)) x gzip -dc"
# shellcheck disable=SC2046
load_row "ibcc, .gz file, beside a pipe" "$LOAD_GZ" "$(spread $(load_ratios gz gunzip_pipe)) x gzip -dc | cat"
load_row "gzip -dc FILE.gz > /dev/null" "$(reference gunzip)"
load_row "gzip -dc FILE.gz | cat > /dev/null" "$(reference gunzip_pipe)"
echo "  (medians over $PAIRS rounds; each ratio median [min, max] over the rounds;"
echo "   MB/s of the uncompressed text, $PLAIN_MB MB, for both files)"
echo
printf '  %-40s %9s %11s %9s %9s\n' "VB iteration ($ITER_NOTE)" seconds "ns/element" "floor s" "/ floor"
iteration_row "supervised (-t $TEST)" "$ITER_SUP" "$FLOOR_SUP"
iteration_row "unsupervised (-unsup)" "$ITER_UNSUP" "$FLOOR_UNSUP"
echo "  (element: one source, epoch, class and output, S*E*K*N = $ELEMENTS;" \
  "floor: $(floor_field supervised adds) and $(floor_field unsupervised adds) Log::add calls)"
printf '  %-40s %s supervised, %s unsupervised\n' "additions with a negligible term" \
  "$(calc '%.1f%%' "100 * $(floor_field supervised negligible) / $(floor_field supervised adds)")" \
  "$(calc '%.1f%%' "100 * $(floor_field unsupervised negligible) / $(floor_field unsupervised adds)")"
echo "  (of the first iteration's additions; such an addition skips exp and log)"
# shellcheck disable=SC2046
printf '  %-40s %s x   (iteration time, 1 thread / 2 threads, -unsup)\n' "second thread" \
  "$(spread $(pair_ratios threads1 threads2 iter_mean))"
echo
for mode in sup unsup; do
  printf '  %-40s %9s MB   plain file %s MB   ratio %.2f   (baseline %s MB)\n' "Peak RSS, $mode run" \
    "$(peak_mb "$mode" current)" "$PLAIN_MB" "$(calc '%f' "$(peak_mb "$mode" current) / $PLAIN_MB")" \
    "$(peak_mb "$mode" baseline)"
done
echo
echo "  Compared runs (-t $TEST -vb $ITERS), alternated over $PAIRS pairs; ratio baseline / current,"
echo "  median [min, max] over the pairs"
printf '  %-40s %11s %11s   %s\n' "" "baseline" "current" "ratio"
compared_row "whole supervised run" sup total
compared_row "  its load" sup load
compared_row "  its iteration" sup iter_mean
compared_row "whole unsupervised run" unsup total
compared_row "  its iteration" unsup iter_mean
printf '  other processes used %.1f CPU-seconds during the %.0f s of compared runs (%.0f%% of one core)\n' \
  "$OTHER_CPU" "$COMPARED_WALL" "$(calc '%f' "100 * $OTHER_CPU / $COMPARED_WALL")"
if [ "${#MISMATCH[@]}" -eq 0 ]; then
  echo "  output file and standard error: identical (cmp, current vs baseline and 1 vs 2 threads, every run)"
else
  echo "  output file and standard error: DIFFERENT"
  {
    echo
    echo "################################################################"
    echo "FAIL: the current build does not reproduce baseline $BASELINE_COMMIT byte for byte"
    printf 'differs: %s\n' "$(IFS=';'; echo "${MISMATCH[*]}")"
    echo "compare: $OUT/{sup,unsup}.{current,baseline}.N.{out,stderr}, $OUT/threads{1,2}.*"
    echo "################################################################"
  } >&2
  exit 1
fi

# ---------------------------------------------------------------------------
# Long form and the crowd sizes: bench/labels_bench.sh, when ibcc-labels is built

if [ ! -x "$LABELS" ]; then
  progress "$LABELS is not built: no long-form section"
  exit 0
fi
BENCH_IBCC_LOAD_US=$(calc '%f' "$LOAD_PLAIN * 1e6 / $RECORDS") bash "$ROOT/bench/labels_bench.sh"

# ---------------------------------------------------------------------------
# The default stop at scale: bench/convergence_bench.sh
bash "$ROOT/bench/convergence_bench.sh"
