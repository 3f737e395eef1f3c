#!/usr/bin/env bash
# Benchmark of ibcc-labels on generated crowd answers (build/bench/ibcc_gen_labels),
# beside bench/ds_peer.py, a numpy Dawid-Skene and majority vote of the same
# answers. bench/run_bench.sh ends with it; on its own:
#
#   bash bench/labels_bench.sh [long-form] [many-sources] [stall] [crowds] [methods] [python] [warm]
#                             [classes] [small]
#                             # all by default, then the table of targets
#   make bench-scale          # the crowds alone, up to 10M items (100M answers)
#
# long-form: one file; the peer and ibcc-labels --iterations N in each of its
#   arithmetics, exact and ibcc, alternated over BENCH_PAIRS pairs (with one
#   more ibcc-labels run of one iteration of each, for the time of an
#   iteration), the ratios ibcc-labels / peer as median [min, max] over the
#   pairs, and the accuracy of all three against the true classes.
# many-sources: the same with BENCH_MANY_SOURCES sources of a few answers each,
#   whose confusion matrices the M-step takes one by one.
# stall: binary labels, 3 answers an item, sources of mixed reliability with
#   spammers and always-wrong sources, BENCH_STALL_ITEMS items: the same
#   alternated runs, and the accuracy and class counts (each class's
#   posteriors added up over the items) of both arithmetics, of the peer and
#   of its --vb, ibcc-labels' model with counts in float64, against the truth.
#   float32 logarithms of the class counts stop growing near 2^21 items.
# crowds: binary labels, 10 answers an item, the same kinds of sources, for
#   each size in BENCH_SCALE_ITEMS: one run of each arithmetic and of the
#   peer, beside figures published for a distributed toolkit.
# methods: the same crowds, fitted by ibcc-labels --method vote, ds and ibcc,
#   each with its own settings (ds and ibcc until they converge): the time,
#   iterations and accuracy of each.
# python: the long form's answers as a data frame of categorical columns, fitted
#   by the Python package (bench/python_fit.py) and alternated with ibcc-labels
#   over the file: the fit against ibcc-labels less its reading (its whole run
#   less the time to its line of counts), and the fit's peak memory beyond the
#   data frame.
# warm: a crowd of BENCH_WARM_ITEMS items, run to convergence on 95% of its
#   answers (all but every 20th), then on all of them cold and warm (--init-predictions, and with
#   --init-confusion too): iterations, time and the labels that differ.
# classes: 3 sources that answer every one of BENCH_CLASSES_ITEMS items, for
#   each number of classes in BENCH_MANY_CLASSES: --iterations 2 with --sources,
#   whose spammer scores and intervals take each source's K*K matrix, beside
#   the same run without --sources. Time and phases of each.
# small: the crowds of BENCH_SMALL_ITEMS items, 10 answers each, fitted with
#   ibcc-labels' own settings for BENCH_SMALL_ITERS iterations with
#   IBCC_THREADS=BENCH_SMALL_THREADS and with 1, alternated over BENCH_PAIRS
#   pairs: wall and system times, and the many threads' time over one's, where
#   each step has too little work to share out.
# The targets: the default arithmetic's figures of the sections run, against
# what is asked of them at the default sizes.
# Every file's outputs (-o, --confusion, --sources) of --arithmetic ibcc must
# match those of the labels baseline, whose arithmetic that was, byte for byte
# in the columns it writes; those of --arithmetic exact must be the same with
# IBCC_THREADS=1 as with BENCH_THREADS; and each run's the same in every pair;
# or the bench fails.
#
# Settings (environment):
#   BENCH_SEED           generator seed                   (default 1)
#   BENCH_PAIRS          pairs of the alternated runs      (default 3)
#   BENCH_THREADS        IBCC_THREADS of ibcc-labels      (default 2)
#   BENCH_LABEL_SOURCES  sources of the long form          (default 10000)
#   BENCH_LABEL_ITEMS    items                             (default 1000000)
#   BENCH_LABEL_CLASSES  classes                           (default 5)
#   BENCH_LABEL_ANSWERS  answers, lines of the file        (default 10000000)
#   BENCH_LABEL_ITERS    iterations of every timed run, from 2 (default 10)
#   BENCH_MANY_SOURCES   sources of many-sources, with the long form's items,
#                        classes and answers               (default 1000000)
#   BENCH_STALL_ITEMS    items of the stall crowd           (default 10000000)
#   BENCH_SCALE_ITEMS    the crowds' sizes in items        (default 10000 100000 1000000)
#   BENCH_SCALE_SOURCES  sources of the crowds and the stall crowd (default 1000)
#   BENCH_SCALE_SPAMMERS, BENCH_SCALE_ALWAYS_WRONG
#                        percent of those sources          (default 10 and 5)
#   BENCH_WARM_ITEMS     items of the warm-start crowd      (default 100000)
#   BENCH_MANY_CLASSES   the numbers of classes of `classes` (default 100 200 400)
#   BENCH_CLASSES_ITEMS  its items                          (default 1000)
#   BENCH_SMALL_ITEMS    the small crowds' sizes in items  (default 1000 10000)
#   BENCH_SMALL_ITERS    their iterations                  (default 1000)
#   BENCH_SMALL_THREADS  the threads set against 1         (default 8)
#   BENCH_BUILD          the build whose ibcc-labels, bench/ibcc_gen_labels and
#                        python/ are measured, as they are (default: build/,
#                        built first with make build)
#   BENCH_OUT            the data and the runs' files       (default build-bench/)
#   BENCH_LABELS_BASELINE=none  no comparison with the labels baseline
#   BENCH_REBUILD_BASELINE=1  rebuild the baseline binary even if one is kept
# The data are kept in build-bench/ and reused while the parameters and the
# generator's sources are unchanged.
set -euo pipefail
export LC_ALL=C

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
OUT=${BENCH_OUT:-$ROOT/build-bench}
JOBS=${JOBS:-2}
source "$ROOT/bench/bench_lib.sh"

# The labels build before the benchmark's own changes: every output of the
# current build in that build's arithmetic must still be the same.
LABELS_BASELINE_COMMIT=6344e78

SEED=${BENCH_SEED:-1}
PAIRS=${BENCH_PAIRS:-3}
THREADS=${BENCH_THREADS:-2}
LABEL_SOURCES=${BENCH_LABEL_SOURCES:-10000}
LABEL_ITEMS=${BENCH_LABEL_ITEMS:-1000000}
LABEL_CLASSES=${BENCH_LABEL_CLASSES:-5}
LABEL_ANSWERS=${BENCH_LABEL_ANSWERS:-10000000}
ITERS=${BENCH_LABEL_ITERS:-10}
MANY_SOURCES=${BENCH_MANY_SOURCES:-1000000}
STALL_ITEMS=${BENCH_STALL_ITEMS:-10000000}
SCALE_ITEMS=${BENCH_SCALE_ITEMS:-10000 100000 1000000}
WARM_ITEMS=${BENCH_WARM_ITEMS:-100000}
MANY_CLASSES=${BENCH_MANY_CLASSES:-100 200 400}
CLASSES_ITEMS=${BENCH_CLASSES_ITEMS:-1000}
SMALL_ITEMS=${BENCH_SMALL_ITEMS:-1000 10000}
SMALL_ITERS=${BENCH_SMALL_ITERS:-1000}
SMALL_THREADS=${BENCH_SMALL_THREADS:-8}
SCALE_SOURCES=${BENCH_SCALE_SOURCES:-1000}
SPAMMERS=${BENCH_SCALE_SPAMMERS:-10}
ALWAYS_WRONG=${BENCH_SCALE_ALWAYS_WRONG:-5}
BUILD=${BENCH_BUILD:-$ROOT/build}
[[ "$ITERS" =~ ^([2-9]|[1-9][0-9]+)$ ]] || { echo "BENCH_LABEL_ITERS must be a whole number from 2" >&2; exit 2; }
[[ "$PAIRS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_PAIRS must be a whole number from 1" >&2; exit 2; }
for items in $SCALE_ITEMS; do
  [[ "$items" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_SCALE_ITEMS must be whole numbers from 1" >&2; exit 2; }
done
for items in $SMALL_ITEMS; do
  [[ "$items" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_SMALL_ITEMS must be whole numbers from 1" >&2; exit 2; }
done
for classes in $MANY_CLASSES; do
  [[ "$classes" =~ ^([2-9]|[1-9][0-9]+)$ ]] || { echo "BENCH_MANY_CLASSES must be whole numbers from 2" >&2; exit 2; }
done
for setting in CLASSES_ITEMS MANY_SOURCES STALL_ITEMS SMALL_ITERS SMALL_THREADS; do
  [[ "${!setting}" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_$setting must be a whole number from 1" >&2; exit 2; }
done
case "${BENCH_LABELS_BASELINE:-}" in
  "" | none) ;;
  *) echo "BENCH_LABELS_BASELINE is none or unset" >&2; exit 2 ;;
esac
ALL_SECTIONS=(long-form many-sources stall crowds methods python warm classes small)
SECTIONS=("$@")
[ "${#SECTIONS[@]}" -gt 0 ] || SECTIONS=("${ALL_SECTIONS[@]}")
for section in "${SECTIONS[@]}"; do
  [[ " ${ALL_SECTIONS[*]} " == *" $section "* ]] ||
    { echo "usage: labels_bench.sh $(printf '[%s] ' "${ALL_SECTIONS[@]}")" >&2; exit 2; }
done

LABELS=$BUILD/ibcc-labels
GEN_LABELS=$BUILD/bench/ibcc_gen_labels
BASELINE_LABELS=$OUT/baseline-$LABELS_BASELINE_COMMIT/ibcc-labels
PHASES=(python3 "$ROOT/bench/phases.py")

tools/ensure-build-tools bench
for tool in /usr/bin/time python3 git; do
  command -v "$tool" >/dev/null || die "$tool is missing (on Debian: apt-get install time python3 git)"
done
# The peer needs numpy and pandas, which the python3 first on the search path
# may lack: Debian's own interpreter has them once ensure-build-tools ran.
PEER_PYTHON=
for candidate in /usr/bin/python3 "$(command -v python3)"; do
  if "$candidate" -c 'import numpy, pandas' 2>/dev/null; then PEER_PYTHON=$candidate; break; fi
done
[ -n "$PEER_PYTHON" ] || die "no python3 here imports numpy and pandas (on Debian: apt-get install python3-numpy python3-pandas)"

mkdir -p "$OUT"
if [ -z "${BENCH_BUILD:-}" ]; then
  progress "building the release binaries (make build)"
  quietly make build JOBS="$JOBS"
fi
for tool in "$LABELS" "$GEN_LABELS"; do
  [ -x "$tool" ] || die "$tool was not built"
done
if [ "${BENCH_LABELS_BASELINE:-}" = none ]; then
  BASELINE_NOTE="not compared with the labels baseline (BENCH_LABELS_BASELINE=none)"
else
  buildBaseline "$LABELS_BASELINE_COMMIT" ibcc-labels "$BASELINE_LABELS"
  BASELINE_NOTE="those of --arithmetic ibcc identical to the labels baseline $LABELS_BASELINE_COMMIT in the columns it writes"
fi

# Generates answers (NAME.csv) and their true classes (NAME.truth.csv) into
# build-bench/ unless kept from before; the generator's options follow NAME.
generate() {
  local name=$1 data=$OUT/$1.csv stamp=$OUT/$1.stamp
  shift
  local sum
  sum=$(cd "$ROOT" && sha256sum bench/synth.h bench/gen_labels.cpp bench/gen_options.h)
  if [ -s "$data" ] && [ -s "$OUT/$name.truth.csv" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$sum" ]; then
    progress "reusing $name.csv"
    return
  fi
  rm -f "$data" "$stamp"
  progress "generating $name.csv"
  "$GEN_LABELS" --seed "$SEED" "$@" --out "$OUT/partial.csv" --truth "$OUT/$name.truth.csv" ||
    die "ibcc_gen_labels $* failed"
  mv "$OUT/partial.csv" "$data"
  printf '%s\n' "$sum" >"$stamp"
}

# Why a crowd of ANSWERS answers and ITEMS items cannot be generated as NAME,
# or nothing: about 24 bytes an answer, and some 200 bytes an item for the
# true classes and the outputs of ibcc-labels, its baseline and the peer.
diskShortfall() {
  local name=$1 answers=$2 items=$3 needKb freeKb
  [ ! -s "$OUT/$name.csv" ] || return 0
  needKb=$((answers * 24 / 1024 + items * 200 / 1024))
  freeKb=$(df -Pk "$OUT" | awk 'NR == 2 { print $4 }')
  if ((needKb > freeKb)); then
    printf 'skipped: its data need about %.1f GB of disk, %.1f GB are free in %s' \
      "$(calc '%f' "$needKb / 1048576")" "$(calc '%f' "$freeKb / 1048576")" "$OUT"
  fi
}

# The crowd of mixed reliability with ITEMS items and ANSWERS answers: its name.
crowdName() { echo "crowd-s$SCALE_SOURCES-i$1-k2-a$2-sp$SPAMMERS-aw$ALWAYS_WRONG-seed$SEED"; }

generateCrowd() {
  generate "$(crowdName "$1" "$2")" --sources "$SCALE_SOURCES" --items "$1" --classes 2 --answers "$2" \
    --spammers "$SPAMMERS" --always-wrong "$ALWAYS_WRONG"
}

# The long form's answers, LONG_NAME.csv, generated unless kept.
LONG_NAME=labels-s$LABEL_SOURCES-i$LABEL_ITEMS-k$LABEL_CLASSES-a$LABEL_ANSWERS-seed$SEED
generateLongForm() {
  generate "$LONG_NAME" --sources "$LABEL_SOURCES" --items "$LABEL_ITEMS" --classes "$LABEL_CLASSES" \
    --answers "$LABEL_ANSWERS"
}

# The sides of pair P in the order they run: forwards in odd pairs, backwards
# in even ones, so that none always runs on a cold or a warm machine.
pairOrder() {
  local p=$1
  shift
  if ((p % 2)); then echo "$@"; else printf '%s\n' "$@" | tac | tr '\n' ' '; fi
}

# Runs ibcc-labels (BINARY) on DATA with its three outputs and OPTIONs, under
# phases.py and /usr/bin/time -v, with IBCC_THREADS=LABELS_THREADS (default
# BENCH_THREADS): RUN.phases, RUN.time, RUN.stderr and RUN.{csv,confusion,sources}.
# The exact arithmetic runs its plain fit (prior 2,1, uniform start, plain
# steps): the model of the peer's --vb, and the one whose speed the earlier
# figures measured; `make bench-accuracy` sets the defaults beside it.
PLAIN_FIT=(--confusion-prior 2,1 --start uniform --acceleration none)
labelsRun() {
  local binary=$1 data=$2 run=$3 iterations=$4
  shift 4
  [[ " $* " == *" --arithmetic exact "* ]] && set -- "$@" "${PLAIN_FIT[@]}"
  rm -f "$run".{csv,confusion,sources}
  IBCC_THREADS=${LABELS_THREADS:-$THREADS} "${PHASES[@]}" --stderr "$run.stderr" --expect-status 0 -- \
    /usr/bin/time -v -o "$run.time" "$binary" "$data" -o "$run.csv" --confusion "$run.confusion" \
    --sources "$run.sources" --iterations "$iterations" "$@" >"$run.phases" ||
    die "ibcc-labels on $data failed; its standard error is in $run.stderr"
}

# Runs ibcc-labels on DATA with its own settings but for OPTIONs, under
# phases.py, with IBCC_THREADS=BENCH_THREADS: RUN.phases, RUN.stderr, RUN.csv.
defaultRun() {
  local data=$1 run=$2
  shift 2
  IBCC_THREADS=$THREADS "${PHASES[@]}" --stderr "$run.stderr" --expect-status 0 -- \
    "$LABELS" "$data" -o "$run.csv" "$@" >"$run.phases" ||
    die "ibcc-labels on $data failed; its standard error is in $run.stderr"
}

# Fails the bench, saying WHAT, unless runs A and B wrote the same outputs.
sameOutputs() {
  local a=$1 b=$2 what=$3 output differs=()
  for output in csv confusion sources; do
    cmp -s "$a.$output" "$b.$output" || differs+=("$output")
  done
  [ "${#differs[@]}" -eq 0 ] || die "$what: differs: ${differs[*]} (compare $a.* with $b.*)"
}

# Runs the peer on DATA with OPTIONs: RUN.phases holds its line and total=, RUN.time, RUN.csv.
peerRun() {
  local data=$1 run=$2 t0 t1
  shift 2
  t0=$(date +%s.%N)
  /usr/bin/time -v -o "$run.time" "$PEER_PYTHON" "$ROOT/bench/ds_peer.py" "$data" -o "$run.csv" \
    --iterations "$ITERS" "$@" >"$run.phases" 2>"$run.stderr" ||
    die "the peer on $data failed; its standard error is in $run.stderr"
  t1=$(date +%s.%N)
  echo "total=$(calc '%.6f' "$t1 - $t0")" >>"$run.phases"
}

# The peer's mean iteration, its first left out as the warm-up.
peerIteration() {
  local i sum=0
  for ((i = 2; i <= ITERS; i++)); do sum=$(calc '%f' "$sum + $(phase "$1" "iter$i")"); done
  calc '%f\n' "$sum / ($ITERS - 1)"
}

# An output as the baseline wrote it: the columns added since (the
# predictions' confidence and entropy, the sources' interval and spammer score),
# which end each line, left out.
asBaseline() {
  case "$1" in
    *.csv) sed -E 's/(,[^,]*){2}$//' "$1" ;;
    *.sources) sed -E 's/(,[^,]*){3}$//' "$1" ;;
    *) cat "$1" ;;
  esac
}

# Fails the bench when the outputs of RUN, a run of --arithmetic ibcc, differ
# from the baseline's.
checkAgainstBaseline() {
  local data=$1 run=$2 base=$OUT/labels-baseline output differs=()
  [ "${BENCH_LABELS_BASELINE:-}" != none ] || return 0
  progress "labels baseline $LABELS_BASELINE_COMMIT on $(basename "$data")"
  labelsRun "$BASELINE_LABELS" "$data" "$base" "$ITERS"
  for output in csv confusion sources; do
    cmp -s <(asBaseline "$run.$output") "$base.$output" || differs+=("$output")
  done
  if [ "${#differs[@]}" -gt 0 ]; then
    die "ibcc-labels --arithmetic ibcc does not reproduce the labels baseline $LABELS_BASELINE_COMMIT on $data:
differs: ${differs[*]} (compare $run.* with $base.*)"
  fi
}

accuracy() { "$PEER_PYTHON" "$ROOT/bench/accuracy.py" "$@" || die "scoring $2 failed"; }

MEM_AVAILABLE_KB=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
PEER_KB_PER_ANSWER=0  # from the largest peer run so far

# Whether the peer, at about PEER_KB_PER_ANSWER a line (100 bytes before any
# run), fits in three quarters of the memory available for ANSWERS answers.
peerFits() {
  local per=$PEER_KB_PER_ANSWER
  [ "$per" != 0 ] || per=0.1
  awk -v need="$(calc '%f' "$per * $1")" -v have="$MEM_AVAILABLE_KB" 'BEGIN { exit !(need < 0.75 * have) }'
}

notePeerMemory() {
  PEER_KB_PER_ANSWER=$(calc '%f' "$(rss_kb "$1.time") / $2")
}

peerTooLarge() {
  echo "not run: it would need about $(calc '%.1f' "$PEER_KB_PER_ANSWER * $1 / 1048576") GB," \
    "$(calc '%.1f' "$MEM_AVAILABLE_KB / 1048576") GB are available"
}

# 1000000 as 1M, 10000 as 10k.
short() { awk -v n="$1" 'BEGIN { if (n % 1e6 == 0) print n / 1e6 "M"; else if (n % 1e3 == 0) print n / 1e3 "k"; else print n }'; }

echo
echo "ibcc-labels benchmark  $(date '+%Y-%m-%d %H:%M:%S %Z')  nproc $(nproc)  load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ibcc-labels with IBCC_THREADS=$THREADS; the peer: $PEER_PYTHON bench/ds_peer.py (numpy $("$PEER_PYTHON" -c 'import numpy; print(numpy.__version__)'), one thread);" \
  "$ITERS iterations each"

# ---------------------------------------------------------------------------
# Runs beside the peer, alternated: KEY.peer.P, and for each arithmetic A
# KEY.A.P (ITERS iterations) and KEY.A.one.P (one), for P = 1..PAIRS.

ARITHMETICS=(exact ibcc)
declare -A RAN=()  # the keys run

# A measure of run KEY.SIDE.P, one line: iteration (seconds of one), total
# (seconds), rss (KB).
measure() {
  local run=$OUT/$1.$2.$3
  case "$4" in
    rss) rss_kb "$run.time" ;;
    total) phase "$run.phases" total ;;
    iteration)
      if [ "$2" = peer ]; then
        peerIteration "$run.phases"
      else
        # The difference of the runs of ITERS iterations and of one, which
        # both read, set up and write alike.
        calc '%f\n' "($(phase "$run.phases" train) - $(phase "$OUT/$1.$2.one.$3.phases" train)) / ($ITERS - 1)"
      fi
      ;;
  esac
}

# The measure of every pair, one a line.
perPair() {
  local p
  for ((p = 1; p <= PAIRS; p++)); do measure "$1" "$2" "$p" "$3"; done
}

# Pair by pair, SIDE's measure over the peer's.
toPeer() {
  local p
  for ((p = 1; p <= PAIRS; p++)); do
    calc '%f\n' "$(measure "$1" "$2" "$p" "$3") / $(measure "$1" peer "$p" "$3")"
  done
}

versusPeer() {
  local key=$1 data=$2 p side arithmetic
  cat "$data" >/dev/null  # into the page cache, for all alike
  for ((p = 1; p <= PAIRS; p++)); do
    for side in $(pairOrder "$p" peer "${ARITHMETICS[@]}"); do
      progress "$key, pair $p of $PAIRS: $side"
      if [ "$side" = peer ]; then
        peerRun "$data" "$OUT/$key.peer.$p"
      else
        labelsRun "$LABELS" "$data" "$OUT/$key.$side.$p" "$ITERS" --arithmetic "$side"
        labelsRun "$LABELS" "$data" "$OUT/$key.$side.one.$p" 1 --arithmetic "$side"
      fi
    done
    for arithmetic in "${ARITHMETICS[@]}"; do
      ((p == 1)) || sameOutputs "$OUT/$key.$arithmetic.$p" "$OUT/$key.$arithmetic.1" \
        "ibcc-labels --arithmetic $arithmetic gave other outputs in pair $p than in pair 1"
    done
  done
  if [ "$THREADS" != 1 ]; then
    progress "$key: --arithmetic exact with IBCC_THREADS=1"
    LABELS_THREADS=1 labelsRun "$LABELS" "$data" "$OUT/$key.exact.thread" "$ITERS" --arithmetic exact
    sameOutputs "$OUT/$key.exact.thread" "$OUT/$key.exact.1" \
      "ibcc-labels --arithmetic exact gave other outputs with IBCC_THREADS=1 than with $THREADS"
  fi
  checkAgainstBaseline "$data" "$OUT/$key.ibcc.1"
  RAN[$key]=1
}

# A row of the table of KEY: LABEL, the measure WHAT of each side (median,
# divided by DIVISOR, in FORMAT), and the ratios to the peer.
versusRow() {
  local key=$1 label=$2 what=$3 format=$4 divisor=$5 side values=()
  for side in "${ARITHMETICS[@]}" peer; do
    # shellcheck disable=SC2046 # one number per pair
    values+=("$(calc '%f' "$(median $(perPair "$key" "$side" "$what")) / $divisor")")
  done
  # shellcheck disable=SC2059 # the format is the caller's
  printf "  %-40s $format $format $format" "$label" "${values[@]}"
  # shellcheck disable=SC2046
  printf '   %-20s   %s\n' "$(spread $(toPeer "$key" exact "$what"))" "$(spread $(toPeer "$key" ibcc "$what"))"
}

# The table of KEY, run on DATA of ANSWERS answers.
versusTable() {
  local key=$1 data=$2 answers=$3 bytes side p fileRatios=() outside=()
  bytes=$(stat -c %s "$data")
  printf '  %-40s %12s %12s %12s   %-20s   %s\n' "" exact ibcc peer "exact / peer" "ibcc / peer"
  versusRow "$key" "one iteration (mean of 2..$ITERS)" iteration '%10.3f s' 1
  versusRow "$key" "whole run (read, $ITERS iterations, write)" total '%10.2f s' 1
  versusRow "$key" "peak RSS" rss '%9.0f MB' 1024
  for side in "${ARITHMETICS[@]}"; do
    local file=() away=()
    for ((p = 1; p <= PAIRS; p++)); do
      file+=("$(calc '%f' "$(measure "$key" "$side" "$p" rss) * 1024 / $bytes")")
      away+=("$(calc '%f' "($(measure "$key" "$side" "$p" total) - $ITERS * \
        $(measure "$key" "$side" "$p" iteration)) * 1e6 / $answers")")
    done
    fileRatios+=("$(spread "${file[@]}")")
    outside+=("$(spread "${away[@]}")")
  done
  printf '  %-40s %s exact, %s ibcc\n' "ibcc-labels peak RSS / file size" "${fileRatios[@]}"
  printf '  %-40s %s exact, %s ibcc us per answer' "ibcc-labels outside the iterations" "${outside[@]}"
  if [ -n "${BENCH_IBCC_LOAD_US:-}" ]; then
    printf '   (ibcc loads %.3f us per record)' "$BENCH_IBCC_LOAD_US"
  fi
  printf '\n'
  # shellcheck disable=SC2046
  printf '  %-40s read %.2f s, write %.2f s (medians)\n' "the peer's own phases" \
    "$(median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/$key.peer.$p.phases" read; done))" \
    "$(median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/$key.peer.$p.phases" write; done))"
}

# The accuracy of ibcc-labels in both arithmetics and of the peer, pair 1.
versusAccuracy() {
  local key=$1 truth=$2 exact ibcc peer
  exact=$(accuracy "$truth" "$OUT/$key.exact.1.csv" predicted)
  ibcc=$(accuracy "$truth" "$OUT/$key.ibcc.1.csv" predicted)
  peer=$(accuracy "$truth" "$OUT/$key.peer.1.csv" predicted majority)
  printf '  %-40s exact %s, ibcc %s, peer Dawid-Skene %s, majority vote %s\n' "accuracy against the true classes" \
    "$(phase <(echo "$exact") predicted)" "$(phase <(echo "$ibcc") predicted)" \
    "$(phase <(echo "$peer") predicted)" "$(phase <(echo "$peer") majority)"
}

outputsNote() {
  echo "  outputs (-o, --confusion, --sources): the same in every pair; those of --arithmetic exact the same" \
    "with IBCC_THREADS=1; $BASELINE_NOTE"
}

# ---------------------------------------------------------------------------
# Long form

longForm() {
  generateLongForm
  versusPeer long "$OUT/$LONG_NAME.csv"
  notePeerMemory "$OUT/long.peer.1" "$LABEL_ANSWERS"
  echo
  echo "  Long form: $LABEL_ANSWERS answers (S=$LABEL_SOURCES sources, $LABEL_ITEMS items, K=$LABEL_CLASSES)," \
    "file $(calc '%.1f' "$(stat -c %s "$OUT/$LONG_NAME.csv") / 1e6") MB; $PAIRS pairs, alternated"
  versusTable long "$OUT/$LONG_NAME.csv" "$LABEL_ANSWERS"
  versusAccuracy long "$OUT/$LONG_NAME.truth.csv"
  outputsNote
}

# ---------------------------------------------------------------------------
# Many sources of a few answers each

MANY_NAME=labels-s$MANY_SOURCES-i$LABEL_ITEMS-k$LABEL_CLASSES-a$LABEL_ANSWERS-seed$SEED
manySources() {
  generate "$MANY_NAME" --sources "$MANY_SOURCES" --items "$LABEL_ITEMS" --classes "$LABEL_CLASSES" \
    --answers "$LABEL_ANSWERS"
  versusPeer sources "$OUT/$MANY_NAME.csv"
  echo
  echo "  Many sources: $LABEL_ANSWERS answers (S=$MANY_SOURCES sources, $LABEL_ITEMS items, K=$LABEL_CLASSES);" \
    "$PAIRS pairs, alternated"
  versusTable sources "$OUT/$MANY_NAME.csv" "$LABEL_ANSWERS"
  versusAccuracy sources "$OUT/$MANY_NAME.truth.csv"
  outputsNote
}

# ---------------------------------------------------------------------------
# The stall of float32 class counts

# A row of the stall crowd's scores: a label, then cells.
scoreRow() {
  printf '  %-40s' "$1"
  shift
  printf ' %-28s' "$@" | sed 's/ *$//'
  printf '\n'
}

STALL_ACCURACY=()  # exact's and the float64 model's accuracy
STALL_ERROR=       # exact's largest relative error of a class count to the truth
STALL_COUNTS=()    # exact's and the float64 model's class counts
stall() {
  local answers=$((3 * STALL_ITEMS)) name shortfall
  name=$(crowdName "$STALL_ITEMS" "$answers")
  shortfall=$(diskShortfall "$name" "$answers" "$STALL_ITEMS")
  echo
  echo "  Stall crowd: $STALL_ITEMS items x 3 answers, K=2, $SCALE_SOURCES sources of which $SPAMMERS% spammers" \
    "and $ALWAYS_WRONG% always wrong; --iterations $ITERS; $PAIRS pairs, alternated"
  if [ -n "$shortfall" ]; then echo "  $shortfall"; return; fi
  if ! peerFits "$answers"; then echo "  skipped: the peer $(peerTooLarge "$answers")"; return; fi
  generateCrowd "$STALL_ITEMS" "$answers"
  local data=$OUT/$name.csv truth=$OUT/$name.truth.csv
  versusPeer stall "$data"
  notePeerMemory "$OUT/stall.peer.1" "$answers"
  progress "stall crowd: the peer's --vb, ibcc-labels' model with counts in float64"
  peerRun "$data" "$OUT/stall.model.1" --vb
  versusTable stall "$data" "$answers"

  # Each run's accuracy and class counts, against the truth's.
  local run label classes c line cells=()
  local -A scores=()
  for run in exact ibcc model peer; do
    local columns=(predicted)
    [ "$run" != peer ] || columns+=(majority)
    scores[$run]=$(accuracy "$truth" "$OUT/stall.$run.1.csv" "${columns[@]}" --class-counts)
  done
  classes=$(sed 1d "$truth" | cut -d, -f2 | sort -u)
  for c in $classes; do cells+=("$c: count, error"); done
  scoreRow "" accuracy "${cells[@]}"
  # shellcheck disable=SC2046 # one cell per class
  scoreRow "the truth" "" $(for c in $classes; do phase <(echo "${scores[exact]}") "truth_$c"; done)
  for line in "exact:--arithmetic exact" "ibcc:--arithmetic ibcc" \
    "model:the same model, counts in float64" "peer:peer Dawid-Skene"; do
    run=${line%%:*} label=${line#*:}
    cells=()
    for c in $classes; do
      cells+=("$(printf '%.1f (%+.3f%%)' "$(phase <(echo "${scores[$run]}") "count_$c")" \
        "$(calc '%f' "100 * $(phase <(echo "${scores[$run]}") "error_$c")")")")
    done
    scoreRow "$label" "$(phase <(echo "${scores[$run]}") predicted)" "${cells[@]}"
  done
  scoreRow "majority vote" "$(phase <(echo "${scores[peer]}") majority)"
  for run in exact model; do
    STALL_ACCURACY+=("$(phase <(echo "${scores[$run]}") predicted)")
    STALL_COUNTS+=("$(for c in $classes; do phase <(echo "${scores[$run]}") "count_$c"; done)")
  done
  STALL_ERROR=$(phase <(echo "${scores[exact]}") largest_error)
  echo "  (count: the sum over the items of the class's posterior probability; error: relative to the truth)"
  outputsNote
}

# ---------------------------------------------------------------------------
# Crowds of mixed reliability at growing sizes

# Figures published for the IBCC and Dawid-Skene of a distributed toolkit on
# Spark (its documentation), binary labels, 10 answers an item.
published() {
  case "$1" in
    1000000) echo "IBCC 203 s" ;;
    10000000) echo "IBCC 1,529 s (one machine), 823 s (3 x 10 cores); Dawid-Skene 703 s, 426 s" ;;
    *) echo "-" ;;
  esac
}

# The crowd of ITEMS items, 10 answers each: sets the caller's answers, name
# and data, and generates it unless kept, into the page cache; or, where the
# disk cannot hold it, adds a row of why not to the caller's rows and fails.
crowdOfSize() {
  answers=$((10 * $1))
  name=$(crowdName "$1" "$answers")
  data=$OUT/$name.csv
  shortfall=$(diskShortfall "$name" "$answers" "$1")
  if [ -n "$shortfall" ]; then
    rows+=("$(printf '  %-11s %s' "$1" "$shortfall")")
    return 1
  fi
  generateCrowd "$1" "$answers"
  cat "$data" >/dev/null
}

LARGEST_CROWD=  # items of the largest crowd run
crowds() {
  local items name data answers shortfall arithmetic rows=()
  for items in $SCALE_ITEMS; do
    crowdOfSize "$items" || continue
    local peer=$OUT/crowd.peer.$items peerText labelsText=()
    for arithmetic in "${ARITHMETICS[@]}"; do
      progress "crowds, $items items: ibcc-labels --arithmetic $arithmetic"
      labelsRun "$LABELS" "$data" "$OUT/crowd.$arithmetic.$items" "$ITERS" --arithmetic "$arithmetic"
      labelsText+=("$(printf '%8.1f s %7.0f MB  %.4f' "$(phase "$OUT/crowd.$arithmetic.$items.phases" total)" \
        "$(calc '%f' "$(rss_kb "$OUT/crowd.$arithmetic.$items.time") / 1024")" \
        "$(phase <(accuracy "$OUT/$name.truth.csv" "$OUT/crowd.$arithmetic.$items.csv" predicted) predicted)")")
    done
    checkAgainstBaseline "$data" "$OUT/crowd.ibcc.$items"
    LARGEST_CROWD=$items
    if peerFits "$answers"; then
      progress "crowds, $items items: the peer"
      peerRun "$data" "$peer"
      notePeerMemory "$peer" "$answers"
      local peerAccuracy
      peerAccuracy=$(accuracy "$OUT/$name.truth.csv" "$peer.csv" predicted majority)
      peerText=$(printf '%8.1f s %7.0f MB  %.4f %.4f' "$(phase "$peer.phases" total)" \
        "$(calc '%f' "$(rss_kb "$peer.time") / 1024")" "$(phase <(echo "$peerAccuracy") predicted)" \
        "$(phase <(echo "$peerAccuracy") majority)")
    else
      peerText=$(peerTooLarge "$answers")
    fi
    rows+=("$(printf '  %-11s %-31s %-31s %-42s %s' "$items" "${labelsText[@]}" "$peerText" "$(published "$items")")")
  done

  echo
  echo "  Crowds: K=2, 10 answers an item, $SCALE_SOURCES sources of which $SPAMMERS% spammers and" \
    "$ALWAYS_WRONG% always wrong; one run each, --iterations $ITERS"
  printf '  %-11s %-31s %-31s %-42s %s\n' items "exact: time, RSS, accuracy" "ibcc: time, RSS, accuracy" \
    "peer time, RSS, accuracy DS, majority" "published, Spark toolkit (not measured here)"
  printf '%s\n' "${rows[@]}"
  echo "  outputs (-o, --confusion, --sources): $BASELINE_NOTE, at every size run"
}

# ---------------------------------------------------------------------------
# The methods side by side

METHODS=(vote ds ibcc)
methods() {
  local items name data answers shortfall method run cell rows=()
  for items in $SCALE_ITEMS; do
    crowdOfSize "$items" || continue
    cell=$(printf '  %-11s' "$items")
    for method in "${METHODS[@]}"; do
      progress "methods, $items items: ibcc-labels --method $method"
      run=$OUT/methods.$method.$items
      defaultRun "$data" "$run" --method "$method"
      # The vote does not iterate: "-".
      cell+=$(printf '   %8.2f s %10s %10.4f' "$(phase "$run.phases" total)" \
        "$(sed -n 's/^ibcc-labels: \(converged after\|did not converge in\) \([0-9]*\) iterations.*/\2/p' \
          "$run.stderr" | grep . || echo -)" \
        "$(phase <(accuracy "$OUT/$name.truth.csv" "$run.csv" predicted) predicted)")
    done
    rows+=("$cell")
  done
  echo
  echo "  Methods: ibcc-labels --method vote, ds and ibcc, each with its own settings (ds and ibcc until they" \
    "converge), on the crowds of K=2, 10 answers an item, $SCALE_SOURCES sources of which $SPAMMERS% spammers" \
    "and $ALWAYS_WRONG% always wrong"
  printf '  %-11s' items
  for method in "${METHODS[@]}"; do printf '   %32s' "$method: time, iterations, accuracy"; done
  printf '\n'
  printf '%s\n' "${rows[@]}"
}

# ---------------------------------------------------------------------------
# The Python package over a data frame

pythonFit() {
  local name=$LONG_NAME
  local data=$OUT/$name.csv p side python ratios=() fits=() rest=() peaks=() rss=()
  python=$("$ROOT/tools/find-python") || die "no Python for the package"
  [ -d "$BUILD/python/ibcc" ] || die "the Python module was not built into $BUILD/python"
  generateLongForm
  cat "$data" >/dev/null
  for ((p = 1; p <= PAIRS; p++)); do
    for side in $(pairOrder "$p" python labels); do
      progress "python, pair $p of $PAIRS: $side"
      if [ "$side" = python ]; then
        PYTHONPATH=$BUILD/python "$python" "$ROOT/bench/python_fit.py" "$data" --iterations "$ITERS" \
          --threads "$THREADS" >"$OUT/python.fit.$p" 2>"$OUT/python.fit.$p.stderr" ||
          die "the package's fit failed; its standard error is in $OUT/python.fit.$p.stderr"
      else
        labelsRun "$LABELS" "$data" "$OUT/python.labels.$p" "$ITERS"
      fi
    done
    local run=$OUT/python.labels.$p
    fits+=("$(phase "$OUT/python.fit.$p" fit)")
    rest+=("$(calc '%f' "$(phase "$run.phases" total) - $(phase "$run.phases" load)")")
    ratios+=("$(calc '%f' "${fits[-1]} / ${rest[-1]}")")
    peaks+=("$(phase "$OUT/python.fit.$p" fit_peak_mb)")
    rss+=("$(calc '%f' "$(rss_kb "$run.time") / 1024")")
  done
  echo
  echo "  Python: the long form's $LABEL_ANSWERS answers as a data frame of categorical columns," \
    "ibcc.IBCC(n_iter=$ITERS, threads=$THREADS).fit; $PAIRS pairs, alternated with ibcc-labels over the file"
  printf '  %-40s %10.2f s\n' "the fit (median)" "$(median "${fits[@]}")"
  printf '  %-40s %10.2f s\n' "ibcc-labels less its reading (median)" "$(median "${rest[@]}")"
  printf '  %-40s %s\n' "ratio fit / ibcc-labels less reading" "$(spread "${ratios[@]}")"
  printf '  %-40s %10.0f MB   (answer store %s MB; ibcc-labels peak RSS %.0f MB)\n' \
    "fit peak beyond the data frame (median)" "$(median "${peaks[@]}")" \
    "$(phase "$OUT/python.fit.1" store_mb)" "$(median "${rss[@]}")"
  printf '  %-40s %10.2f s\n' "pandas reading the CSV (not timed above)" "$(phase "$OUT/python.fit.1" load)"
}

# ---------------------------------------------------------------------------
# Warm starts after new answers

# Runs ibcc-labels to convergence on DATA into RUN.*; prints its iterations.
convergedRun() {
  local data=$1 run=$2
  shift 2
  defaultRun "$data" "$run" --confusion "$run.confusion" "$@"
  sed -n 's/^ibcc-labels: converged after \([0-9]*\) iterations.*/\1/p' "$run.stderr"
}

warmStarts() {
  local answers=$((10 * WARM_ITEMS))
  local name=crowd-s$SCALE_SOURCES-i$WARM_ITEMS-k2-a$answers-sp$SPAMMERS-aw$ALWAYS_WRONG-seed$SEED
  local data=$OUT/$name.csv earlier=$OUT/warm.earlier.csv kept
  generate "$name" --sources "$SCALE_SOURCES" --items "$WARM_ITEMS" --classes 2 --answers "$answers" \
    --spammers "$SPAMMERS" --always-wrong "$ALWAYS_WRONG"
  # The answers before the new 5% arrived: all but every 20th, spread over the items.
  awk 'NR == 1 || (NR - 1) % 20 != 0' "$data" >"$earlier"
  kept=$(($(wc -l <"$earlier") - 1))
  progress "warm starts: $kept answers, then $answers"
  local before cold predictions both
  before=$(convergedRun "$earlier" "$OUT/warm.before")
  cold=$(convergedRun "$data" "$OUT/warm.cold")
  predictions=$(convergedRun "$data" "$OUT/warm.predictions" --init-predictions "$OUT/warm.before.csv")
  both=$(convergedRun "$data" "$OUT/warm.both" --init-predictions "$OUT/warm.before.csv" \
    --init-confusion "$OUT/warm.before.confusion")
  differing() {
    paste -d'|' <(cut -d, -f4 "$OUT/warm.cold.csv") <(cut -d, -f4 "$1") | awk -F'|' 'NR > 1 && $1 != $2' | wc -l
  }
  echo
  echo "  Warm starts: $WARM_ITEMS items, K=2, $SCALE_SOURCES sources; converged on $kept of the answers" \
    "($before iterations), then the other 5% arrive"
  printf '  %-44s %10s %10s %s\n' "" iterations time "labels unlike the cold run's"
  printf '  %-44s %10s %8.2f s %s\n' "cold" "$cold" "$(phase "$OUT/warm.cold.phases" total)" "-"
  printf '  %-44s %10s %8.2f s %s\n' "warm: --init-predictions" "$predictions" \
    "$(phase "$OUT/warm.predictions.phases" total)" "$(differing "$OUT/warm.predictions.csv")"
  printf '  %-44s %10s %8.2f s %s\n' "warm: --init-predictions --init-confusion" "$both" \
    "$(phase "$OUT/warm.both.phases" total)" "$(differing "$OUT/warm.both.csv")"
}

# ---------------------------------------------------------------------------
# Many classes: the diagnostics of K*K confusion matrices

manyClasses() {
  local classes data run side rows=()
  for classes in $MANY_CLASSES; do
    # Past the generator's 255 classes: each item's true class at random, and
    # each source right 70% of the time, else a class at random.
    data=$OUT/classes-s3-i$CLASSES_ITEMS-k$classes-seed$SEED.csv
    if [ ! -s "$data" ]; then
      progress "generating $(basename "$data")"
      awk -v K="$classes" -v N="$CLASSES_ITEMS" -v seed="$SEED" 'BEGIN {
        srand(seed); print "item,source,label"
        for (i = 0; i < N; i++) {
          c = int(rand() * K)
          for (s = 0; s < 3; s++) print "item" i ",src" s ",c" (rand() < 0.7 ? c : int(rand() * K))
        }
      }' >"$OUT/partial.csv"
      mv "$OUT/partial.csv" "$data"
    fi
    run=$OUT/classes.labels.$classes
    progress "many classes, K=$classes"
    for side in sources plain; do
      local sourcesOption=()
      [ "$side" = plain ] || sourcesOption=(--sources "$run.sources")
      IBCC_THREADS=$THREADS "${PHASES[@]}" --stderr "$run.$side.stderr" --expect-status 0 -- \
        "$LABELS" "$data" -o "$run.csv" "${sourcesOption[@]}" --iterations 2 >"$run.$side.phases" ||
        die "ibcc-labels on $data failed; its standard error is in $run.$side.stderr"
    done
    rows+=("$(printf '  %-6s %8.2f s %8.2f s %8.2f s %12.2f s' "$classes" "$(phase "$run.sources.phases" total)" \
      "$(phase "$run.sources.phases" train)" "$(phase "$run.sources.phases" output)" \
      "$(phase "$run.plain.phases" total)")")
  done
  echo
  echo "  Many classes: 3 sources answer all $CLASSES_ITEMS items, --iterations 2; --sources takes each" \
    "source's spammer score and interval from its K*K matrix (K=400: under a second)"
  printf '  %-6s %-32s %s\n' "" "with --sources" "without"
  printf '  %-6s %10s %10s %10s %12s\n' K "whole run" "setup+fit" output "whole run"
  printf '%s\n' "${rows[@]}"
}

# ---------------------------------------------------------------------------
# Small crowds, many iterations: steps with too little work to share out

systemSeconds() { awk -F': ' '/System time \(seconds\)/ { print $2 }' "$1"; }

SMALL_RATIOS=()  # per crowd: its answers, then the ratio of each pair
smallCrowds() {
  local items name data answers shortfall p side run rows=()
  for items in $SMALL_ITEMS; do
    crowdOfSize "$items" || continue
    local ratios=() wall1=() wallN=() sys1=() sysN=()
    for ((p = 1; p <= PAIRS; p++)); do
      for side in $(pairOrder "$p" 1 "$SMALL_THREADS"); do
        progress "small crowds, $items items, pair $p of $PAIRS: IBCC_THREADS=$side"
        LABELS_THREADS=$side labelsRun "$LABELS" "$data" "$OUT/small.$items.$side.$p" "$SMALL_ITERS"
      done
      run=$OUT/small.$items
      sameOutputs "$run.$SMALL_THREADS.$p" "$run.1.$p" \
        "ibcc-labels gave other outputs with IBCC_THREADS=$SMALL_THREADS than with 1 on $data"
      wall1+=("$(phase "$run.1.$p.phases" total)")
      wallN+=("$(phase "$run.$SMALL_THREADS.$p.phases" total)")
      sys1+=("$(systemSeconds "$run.1.$p.time")")
      sysN+=("$(systemSeconds "$run.$SMALL_THREADS.$p.time")")
      ratios+=("$(calc '%f' "${wallN[-1]} / ${wall1[-1]}")")
    done
    SMALL_RATIOS+=("$answers ${ratios[*]}")
    rows+=("$(printf '  %-11s %-9s %9.2f s %8.2f s %11.2f s %8.2f s   %s' "$items" "$(short "$answers")" \
      "$(median "${wall1[@]}")" "$(median "${sys1[@]}")" "$(median "${wallN[@]}")" "$(median "${sysN[@]}")" \
      "$(spread "${ratios[@]}")")")
  done
  echo
  echo "  Small crowds: K=2, 10 answers an item, $SCALE_SOURCES sources of which $SPAMMERS% spammers and" \
    "$ALWAYS_WRONG% always wrong; ibcc-labels' own settings, --iterations $SMALL_ITERS; $PAIRS pairs, alternated"
  printf '  %-11s %-9s %-22s %-24s   %s\n' items answers "1 thread: wall, system" \
    "$SMALL_THREADS threads: wall, system" "$SMALL_THREADS threads / 1"
  printf '%s\n' "${rows[@]}"
  echo "  outputs (-o, --confusion, --sources): the same with IBCC_THREADS=$SMALL_THREADS as with 1"
}

# ---------------------------------------------------------------------------
# Targets

targetRow() { printf '  %-58s %-40s %-26s %s\n' "$@" | sed 's/ *$//'; }

# The ratio of KEY's exact arithmetic to the peer for WHAT, and whether its
# median, as printed, is at most BOUND.
ratioTarget() {
  local label=$1 key=$2 what=$3 bound=$4 ratios
  if [ -z "${RAN[$key]:-}" ]; then targetRow "$label" "not run" "<= $bound" "-"; return; fi
  ratios=$(toPeer "$key" exact "$what")
  # shellcheck disable=SC2086 # one number per pair
  targetRow "$label" "$(spread $ratios)" "<= $bound" \
    "$(awk -v m="$(calc '%.2f' "$(median $ratios)")" -v b="$bound" 'BEGIN { print m <= b ? "met" : "missed" }')"
}

targets() {
  local long crowd verdict
  echo
  echo "  Targets of --arithmetic exact, set for the default sizes; ratios to the peer in this run, median [min, max]"
  echo "  over $PAIRS pairs, IBCC_THREADS=$THREADS, met or missed by the median"
  targetRow "" figure target ""
  long="$(short "$LABEL_ITEMS") items x $((LABEL_ANSWERS / LABEL_ITEMS)) answers"
  ratioTarget "$long, $(short "$LABEL_SOURCES") sources, K=$LABEL_CLASSES: iteration" long iteration 0.2
  ratioTarget "$long: whole run" long total 0.3
  ratioTarget "$(short "$STALL_ITEMS") items x 3 answers, K=2: iteration" stall iteration 0.15
  ratioTarget "$(short "$MANY_SOURCES") sources, $(short "$LABEL_ANSWERS") answers, K=$LABEL_CLASSES: iteration" \
    sources iteration 0.4
  if [ "${#STALL_ACCURACY[@]}" -eq 2 ]; then
    verdict=$([ "${STALL_ACCURACY[0]}" = "${STALL_ACCURACY[1]}" ] && echo met || echo missed)
    targetRow "$(short "$STALL_ITEMS") items x 3 answers, $ITERS iterations: accuracy" \
      "${STALL_ACCURACY[0]} (float64 counts ${STALL_ACCURACY[1]})" "equal to float64 counts'" "$verdict"
    targetRow "  class counts: off the truth by" "$(calc '%.3f' "100 * $STALL_ERROR")% at most" "within 0.1%" \
      "$(awk -v e="$STALL_ERROR" 'BEGIN { print e <= 0.001 ? "met" : "missed" }')"
    targetRow "  class counts: off float64 counts' by" "$(paste <(echo "${STALL_COUNTS[0]}") <(echo "${STALL_COUNTS[1]}") |
      awk '{ e = ($1 - $2) / $2; if (e < 0) e = -e; if (e > m) m = e } END { printf "%.2g%% at most", 100 * m }')" "" ""
  else
    targetRow "$(short "$STALL_ITEMS") items x 3 answers, $ITERS iterations: accuracy" "not run" \
      "equal to float64 counts'" "-"
  fi
  if [ -n "$LARGEST_CROWD" ]; then
    local run=$OUT/crowd.exact.$LARGEST_CROWD total kb
    total=$(phase "$run.phases" total) kb=$(rss_kb "$run.time")
    verdict="(set for 10M items)"
    if [ "$LARGEST_CROWD" = 10000000 ]; then
      verdict=$(awk -v t="$total" -v kb="$kb" 'BEGIN { print t < 25 && kb * 1024 < 1.6e9 ? "met" : "missed" }')
    fi
    crowd="$(short $((10 * LARGEST_CROWD))) answers ($(short "$LARGEST_CROWD") items, $(short "$SCALE_SOURCES") sources, K=2)"
    targetRow "$crowd: whole run" "$(printf '%.1f s, %.2f GB peak RSS' "$total" "$(calc '%f' "$kb * 1024 / 1e9")")" \
      "< 25 s, < 1.6 GB" "$verdict"
  else
    targetRow "a crowd of 100M answers: whole run" "not run (make bench-scale)" "< 25 s, < 1.6 GB" "-"
  fi
  local small
  for small in "${SMALL_RATIOS[@]}"; do
    # shellcheck disable=SC2086 # the answers, then one ratio per pair
    set -- $small
    local answers=$1
    shift
    targetRow "$(short "$answers") answers, $SMALL_ITERS iterations: $SMALL_THREADS threads / 1" "$(spread "$@")" \
      "<= 1.2" "$(awk -v m="$(calc '%.2f' "$(median "$@")")" 'BEGIN { print m <= 1.2 ? "met" : "missed" }')"
  done
  [ "${#SMALL_RATIOS[@]}" -gt 0 ] ||
    targetRow "small crowds, $SMALL_ITERS iterations: $SMALL_THREADS threads / 1" "not run" "<= 1.2" "-"
}

for section in "${SECTIONS[@]}"; do
  case "$section" in
    long-form) longForm ;;
    many-sources) manySources ;;
    stall) stall ;;
    crowds) crowds ;;
    methods) methods ;;
    python) pythonFit ;;
    warm) warmStarts ;;
    classes) manyClasses ;;
    small) smallCrowds ;;
  esac
done
targets
