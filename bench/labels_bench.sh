#!/usr/bin/env bash
# Benchmark of ibcc-labels on generated crowd answers (build/bench/ibcc_gen_labels),
# beside bench/ds_peer.py, a numpy Dawid-Skene and majority vote of the same
# answers. bench/run_bench.sh ends with it; on its own:
#
#   bash bench/labels_bench.sh [long-form] [crowds] [python] [warm] [classes]   # all by default
#   make bench-scale          # the crowds alone, up to 10M items (100M answers)
#
# long-form: one file; the peer and ibcc-labels --iterations N alternated over
#   BENCH_PAIRS pairs (with one more ibcc-labels run of one iteration in each,
#   for the time of an iteration), the ratios ibcc-labels / peer as median
#   [min, max] over the pairs, and the accuracy of both against the true classes.
# crowds: binary labels, 10 answers an item, sources of mixed reliability with
#   spammers and always-wrong sources, for each size in BENCH_SCALE_ITEMS:
#   one run of each, beside figures published for a distributed toolkit.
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
# Every file's ibcc-labels outputs (-o, --confusion, --sources) must match
# those of the labels baseline byte for byte in the columns it writes, or the
# bench fails.
#
# Settings (environment):
#   BENCH_SEED           generator seed                   (default 1)
#   BENCH_PAIRS          pairs of the long form, alternated (default 3)
#   BENCH_THREADS        IBCC_THREADS of ibcc-labels      (default 2)
#   BENCH_LABEL_SOURCES  sources of the long form          (default 10000)
#   BENCH_LABEL_ITEMS    items                             (default 1000000)
#   BENCH_LABEL_CLASSES  classes                           (default 5)
#   BENCH_LABEL_ANSWERS  answers, lines of the file        (default 10000000)
#   BENCH_LABEL_ITERS    iterations of every timed run, from 2 (default 10)
#   BENCH_SCALE_ITEMS    the crowds' sizes in items        (default 10000 100000 1000000)
#   BENCH_SCALE_SOURCES  sources of the crowds              (default 1000)
#   BENCH_SCALE_SPAMMERS, BENCH_SCALE_ALWAYS_WRONG
#                        percent of those sources          (default 10 and 5)
#   BENCH_WARM_ITEMS     items of the warm-start crowd      (default 100000)
#   BENCH_MANY_CLASSES   the numbers of classes of `classes` (default 100 200 400)
#   BENCH_CLASSES_ITEMS  its items                          (default 1000)
#   BENCH_REBUILD_BASELINE=1  rebuild the baseline binary even if one is kept
# The data are kept in build-bench/ and reused while the parameters and the
# generator's sources are unchanged.
set -euo pipefail
export LC_ALL=C

cd "$(dirname "${BASH_SOURCE[0]}")/.."
ROOT=$(pwd)
OUT=$ROOT/build-bench
JOBS=${JOBS:-2}
source "$ROOT/bench/bench_lib.sh"

# The labels build before the benchmark's own changes: every output of the
# current build must still be the same.
LABELS_BASELINE_COMMIT=6344e78

SEED=${BENCH_SEED:-1}
PAIRS=${BENCH_PAIRS:-3}
THREADS=${BENCH_THREADS:-2}
LABEL_SOURCES=${BENCH_LABEL_SOURCES:-10000}
LABEL_ITEMS=${BENCH_LABEL_ITEMS:-1000000}
LABEL_CLASSES=${BENCH_LABEL_CLASSES:-5}
LABEL_ANSWERS=${BENCH_LABEL_ANSWERS:-10000000}
ITERS=${BENCH_LABEL_ITERS:-10}
SCALE_ITEMS=${BENCH_SCALE_ITEMS:-10000 100000 1000000}
WARM_ITEMS=${BENCH_WARM_ITEMS:-100000}
MANY_CLASSES=${BENCH_MANY_CLASSES:-100 200 400}
CLASSES_ITEMS=${BENCH_CLASSES_ITEMS:-1000}
SCALE_SOURCES=${BENCH_SCALE_SOURCES:-1000}
SPAMMERS=${BENCH_SCALE_SPAMMERS:-10}
ALWAYS_WRONG=${BENCH_SCALE_ALWAYS_WRONG:-5}
[[ "$ITERS" =~ ^([2-9]|[1-9][0-9]+)$ ]] || { echo "BENCH_LABEL_ITERS must be a whole number from 2" >&2; exit 2; }
[[ "$PAIRS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_PAIRS must be a whole number from 1" >&2; exit 2; }
for items in $SCALE_ITEMS; do
  [[ "$items" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_SCALE_ITEMS must be whole numbers from 1" >&2; exit 2; }
done
for classes in $MANY_CLASSES; do
  [[ "$classes" =~ ^([2-9]|[1-9][0-9]+)$ ]] || { echo "BENCH_MANY_CLASSES must be whole numbers from 2" >&2; exit 2; }
done
[[ "$CLASSES_ITEMS" =~ ^[1-9][0-9]*$ ]] || { echo "BENCH_CLASSES_ITEMS must be a whole number from 1" >&2; exit 2; }
SECTIONS=("$@")
[ "${#SECTIONS[@]}" -gt 0 ] || SECTIONS=(long-form crowds python warm classes)
for section in "${SECTIONS[@]}"; do
  case "$section" in
    long-form | crowds | python | warm | classes) ;;
    *) echo "usage: labels_bench.sh [long-form] [crowds] [python] [warm] [classes]" >&2; exit 2 ;;
  esac
done

LABELS=$ROOT/build/ibcc-labels
GEN_LABELS=$ROOT/build/bench/ibcc_gen_labels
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
progress "building the release binaries (make build)"
quietly make build JOBS="$JOBS"
for tool in "$LABELS" "$GEN_LABELS"; do
  [ -x "$tool" ] || die "$tool was not built"
done
buildBaseline "$LABELS_BASELINE_COMMIT" ibcc-labels "$BASELINE_LABELS"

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

# The long form's answers, LONG_NAME.csv, generated unless kept.
LONG_NAME=labels-s$LABEL_SOURCES-i$LABEL_ITEMS-k$LABEL_CLASSES-a$LABEL_ANSWERS-seed$SEED
generateLongForm() {
  generate "$LONG_NAME" --sources "$LABEL_SOURCES" --items "$LABEL_ITEMS" --classes "$LABEL_CLASSES" \
    --answers "$LABEL_ANSWERS"
}

# The two sides of pair P in the order they run: in turn first, so that
# neither always runs on a cold or a warm machine.
pairOrder() { if (($3 % 2)); then echo "$1 $2"; else echo "$2 $1"; fi; }

# Runs ibcc-labels (BINARY) on DATA with its three outputs, under phases.py
# and /usr/bin/time -v: RUN.phases, RUN.time, RUN.stderr and RUN.{csv,confusion,sources}.
labelsRun() {
  local binary=$1 data=$2 run=$3 iterations=$4
  rm -f "$run".{csv,confusion,sources}
  IBCC_THREADS=$THREADS "${PHASES[@]}" --stderr "$run.stderr" --expect-status 0 -- \
    /usr/bin/time -v -o "$run.time" "$binary" "$data" -o "$run.csv" --confusion "$run.confusion" \
    --sources "$run.sources" --iterations "$iterations" >"$run.phases" ||
    die "ibcc-labels on $data failed; its standard error is in $run.stderr"
}

# Runs the peer on DATA: RUN.phases holds its line and total=, RUN.time, RUN.csv.
peerRun() {
  local data=$1 run=$2 t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -v -o "$run.time" "$PEER_PYTHON" "$ROOT/bench/ds_peer.py" "$data" -o "$run.csv" \
    --iterations "$ITERS" >"$run.phases" 2>"$run.stderr" ||
    die "the peer on $data failed; its standard error is in $run.stderr"
  t1=$(date +%s.%N)
  echo "total=$(calc '%.6f' "$t1 - $t0")" >>"$run.phases"
}

# The peer's mean iteration, its first left out as the warm-up.
peerIteration() {
  local i sum=0
  for ((i = 2; i <= ITERS; i++)); do sum=$(calc '%f' "$sum + $(phase "$1" "iter$i")"); done
  calc '%f' "$sum / ($ITERS - 1)"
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

# Fails the bench when a run's outputs differ from the baseline's.
checkAgainstBaseline() {
  local data=$1 run=$2 base=$OUT/labels-baseline output differs=()
  progress "labels baseline $LABELS_BASELINE_COMMIT on $(basename "$data")"
  labelsRun "$BASELINE_LABELS" "$data" "$base" "$ITERS"
  for output in csv confusion sources; do
    cmp -s <(asBaseline "$run.$output") "$base.$output" || differs+=("$output")
  done
  if [ "${#differs[@]}" -gt 0 ]; then
    die "ibcc-labels does not reproduce the labels baseline $LABELS_BASELINE_COMMIT on $data:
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

echo
echo "ibcc-labels benchmark  $(date '+%Y-%m-%d %H:%M:%S %Z')  nproc $(nproc)  load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "ibcc-labels with IBCC_THREADS=$THREADS; the peer: $PEER_PYTHON bench/ds_peer.py (numpy $("$PEER_PYTHON" -c 'import numpy; print(numpy.__version__)'), one thread);" \
  "$ITERS iterations each"

# ---------------------------------------------------------------------------
# Long form

longForm() {
  local name=$LONG_NAME
  local data=$OUT/$name.csv p side
  generateLongForm
  cat "$data" >/dev/null  # into the page cache, for both alike
  local iteration=() whole=() rss=() labelsIter=() peerIter=() outside=() rssOverFile=()
  local bytes
  bytes=$(stat -c %s "$data")
  for ((p = 1; p <= PAIRS; p++)); do
    for side in $(pairOrder peer labels "$p"); do
      progress "long form, pair $p of $PAIRS: $side"
      if [ "$side" = peer ]; then
        peerRun "$data" "$OUT/long.peer.$p"
      else
        labelsRun "$LABELS" "$data" "$OUT/long.labels.$p" "$ITERS"
        labelsRun "$LABELS" "$data" "$OUT/long.labels1.$p" 1
      fi
    done
    local run=$OUT/long.labels.$p peer=$OUT/long.peer.$p
    # One iteration: the difference of the runs of ITERS iterations and of one,
    # which both read, set up and write alike.
    local iter
    iter=$(calc '%f' "($(phase "$run.phases" train) - $(phase "$OUT/long.labels1.$p.phases" train)) / ($ITERS - 1)")
    labelsIter+=("$iter")
    peerIter+=("$(peerIteration "$peer.phases")")
    iteration+=("$(calc '%f' "$iter / ${peerIter[-1]}")")
    whole+=("$(calc '%f' "$(phase "$run.phases" total) / $(phase "$peer.phases" total)")")
    rss+=("$(calc '%f' "$(rss_kb "$run.time") / $(rss_kb "$peer.time")")")
    rssOverFile+=("$(calc '%f' "$(rss_kb "$run.time") * 1024 / $bytes")")
    outside+=("$(calc '%f' "($(phase "$run.phases" total) - $ITERS * $iter) * 1e6 / $LABEL_ANSWERS")")
    if ((p > 1)); then
      for output in csv confusion sources; do
        cmp -s "$run.$output" "$OUT/long.labels.1.$output" || die "ibcc-labels gave another $output in pair $p than in pair 1"
      done
    fi
  done
  notePeerMemory "$OUT/long.peer.1" "$LABEL_ANSWERS"
  checkAgainstBaseline "$data" "$OUT/long.labels.1"
  local truth=$OUT/$name.truth.csv labelsAccuracy peerAccuracy
  labelsAccuracy=$(accuracy "$truth" "$OUT/long.labels.1.csv" predicted)
  peerAccuracy=$(accuracy "$truth" "$OUT/long.peer.1.csv" predicted majority)

  echo
  echo "  Long form: $LABEL_ANSWERS answers (S=$LABEL_SOURCES sources, $LABEL_ITEMS items, K=$LABEL_CLASSES)," \
    "file $(calc '%.1f' "$bytes / 1e6") MB; $PAIRS pairs, alternated"
  printf '  %-40s %12s %12s   %s\n' "" ibcc-labels peer "ratio ibcc-labels / peer, median [min, max]"
  # shellcheck disable=SC2046 # one number per pair
  printf '  %-40s %10.3f s %10.3f s   %s\n' "one iteration (mean of 2..$ITERS)" "$(median "${labelsIter[@]}")" \
    "$(median "${peerIter[@]}")" "$(spread "${iteration[@]}")"
  # shellcheck disable=SC2046
  printf '  %-40s %10.2f s %10.2f s   %s\n' "whole run (read, $ITERS iterations, write)" \
    "$(median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/long.labels.$p.phases" total; done))" \
    "$(median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/long.peer.$p.phases" total; done))" \
    "$(spread "${whole[@]}")"
  # shellcheck disable=SC2046
  printf '  %-40s %9.0f MB %9.0f MB   %s\n' "peak RSS" \
    "$(calc '%f' "$(median $(for ((p = 1; p <= PAIRS; p++)); do rss_kb "$OUT/long.labels.$p.time"; done)) / 1024")" \
    "$(calc '%f' "$(median $(for ((p = 1; p <= PAIRS; p++)); do rss_kb "$OUT/long.peer.$p.time"; done)) / 1024")" \
    "$(spread "${rss[@]}")"
  printf '  %-40s %s\n' "ibcc-labels peak RSS / file size" "$(spread "${rssOverFile[@]}")"
  printf '  %-40s %s us per answer' "ibcc-labels outside the iterations" "$(spread "${outside[@]}")"
  if [ -n "${BENCH_IBCC_LOAD_US:-}" ]; then
    printf '   (ibcc loads %.3f us per record)' "$BENCH_IBCC_LOAD_US"
  fi
  printf '\n'
  # shellcheck disable=SC2046
  printf '  %-40s read %.2f s, write %.2f s (medians)\n' "the peer's own phases" \
    "$(median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/long.peer.$p.phases" read; done))" \
    "$(median $(for ((p = 1; p <= PAIRS; p++)); do phase "$OUT/long.peer.$p.phases" write; done))"
  printf '  %-40s ibcc-labels %s, peer Dawid-Skene %s, majority vote %s\n' "accuracy against the true classes" \
    "$(phase <(echo "$labelsAccuracy") predicted)" "$(phase <(echo "$peerAccuracy") predicted)" \
    "$(phase <(echo "$peerAccuracy") majority)"
  echo "  outputs (-o, --confusion, --sources): identical to the labels baseline $LABELS_BASELINE_COMMIT in the columns it writes, and across the pairs"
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

crowds() {
  local items name data answers freeKb needKb rows=()
  for items in $SCALE_ITEMS; do
    answers=$((10 * items))
    name=crowd-s$SCALE_SOURCES-i$items-k2-a$answers-sp$SPAMMERS-aw$ALWAYS_WRONG-seed$SEED
    data=$OUT/$name.csv
    if [ ! -s "$data" ]; then
      # About 24 bytes an answer, and some 200 bytes an item for the true classes and the
      # outputs of ibcc-labels, its baseline and the peer.
      needKb=$((answers * 24 / 1024 + items * 200 / 1024))
      freeKb=$(df -Pk "$OUT" | awk 'NR == 2 { print $4 }')
      if ((needKb > freeKb)); then
        rows+=("$(printf '  %-11s skipped: its data need about %.1f GB of disk, %.1f GB are free in %s' \
          "$items" "$(calc '%f' "$needKb / 1048576")" "$(calc '%f' "$freeKb / 1048576")" "$OUT")")
        continue
      fi
    fi
    generate "$name" --sources "$SCALE_SOURCES" --items "$items" --classes 2 --answers "$answers" \
      --spammers "$SPAMMERS" --always-wrong "$ALWAYS_WRONG"
    cat "$data" >/dev/null
    local run=$OUT/crowd.labels.$items peer=$OUT/crowd.peer.$items peerText
    progress "crowds, $items items: ibcc-labels"
    labelsRun "$LABELS" "$data" "$run" "$ITERS"
    checkAgainstBaseline "$data" "$run"
    local labelsAccuracy
    labelsAccuracy=$(accuracy "$OUT/$name.truth.csv" "$run.csv" predicted)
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
      peerText="not run: it would need about $(calc '%.1f' "$PEER_KB_PER_ANSWER * $answers / 1048576") GB," \
        "$(calc '%.1f' "$MEM_AVAILABLE_KB / 1048576") GB are available"
    fi
    rows+=("$(printf '  %-11s %8.1f s %7.0f MB  %.4f   %-42s %s' "$items" "$(phase "$run.phases" total)" \
      "$(calc '%f' "$(rss_kb "$run.time") / 1024")" "$(phase <(echo "$labelsAccuracy") predicted)" \
      "$peerText" "$(published "$items")")")
  done

  echo
  echo "  Crowds: K=2, 10 answers an item, $SCALE_SOURCES sources of which $SPAMMERS% spammers and" \
    "$ALWAYS_WRONG% always wrong; one run each, --iterations $ITERS"
  printf '  %-11s %-31s %-42s %s\n' items "ibcc-labels time, RSS, accuracy" \
    "peer time, RSS, accuracy DS, majority" "published, Spark toolkit (not measured here)"
  printf '%s\n' "${rows[@]}"
  echo "  outputs (-o, --confusion, --sources): identical to the labels baseline $LABELS_BASELINE_COMMIT in the columns it writes, at every size run"
}

# ---------------------------------------------------------------------------
# The Python package over a data frame

pythonFit() {
  local name=$LONG_NAME
  local data=$OUT/$name.csv p side python ratios=() fits=() rest=() peaks=() rss=()
  python=$("$ROOT/tools/find-python") || die "no Python for the package"
  [ -d "$ROOT/build/python/ibcc" ] || die "the Python module was not built into build/python"
  generateLongForm
  cat "$data" >/dev/null
  for ((p = 1; p <= PAIRS; p++)); do
    for side in $(pairOrder python labels "$p"); do
      progress "python, pair $p of $PAIRS: $side"
      if [ "$side" = python ]; then
        PYTHONPATH=$ROOT/build/python "$python" "$ROOT/bench/python_fit.py" "$data" --iterations "$ITERS" \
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
  IBCC_THREADS=$THREADS "${PHASES[@]}" --stderr "$run.stderr" --expect-status 0 -- \
    "$LABELS" "$data" -o "$run.csv" --confusion "$run.confusion" "$@" >"$run.phases" ||
    die "ibcc-labels on $data failed; its standard error is in $run.stderr"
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

for section in "${SECTIONS[@]}"; do
  case "$section" in
    long-form) longForm ;;
    crowds) crowds ;;
    python) pythonFit ;;
    warm) warmStarts ;;
    classes) manyClasses ;;
  esac
done
