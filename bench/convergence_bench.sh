#!/usr/bin/env bash
# Where the default stop comes at scale: ibcc-labels (exact arithmetic) and
# --method ds on a generated crowd of 500k items x 10 answers, 10k sources,
# 5 classes, 10% spammers, each run with the default tolerance and with one
# 100 times smaller; prints the iterations, the wall time and how many
# predicted classes differ between the two.
#
#   bash bench/convergence_bench.sh      # make bench runs it last
#   BENCH_CONVERGENCE_ITEMS=50000 bash bench/convergence_bench.sh
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD=${BENCH_BUILD:-build}
ITEMS=${BENCH_CONVERGENCE_ITEMS:-500000}
OUT=build-bench/convergence
mkdir -p "$OUT"
DATA=$OUT/crowd-$ITEMS.csv
[ -s "$DATA" ] || "$BUILD/bench/ibcc_gen_labels" --seed 3 --sources $((ITEMS / 50)) --items "$ITEMS" --classes 5 \
  --answers $((ITEMS * 10)) --spammers 10 --out "$DATA"

# Runs ibcc-labels with the arguments; prints "ITERATIONS SECONDS".
run() {
  local out=$1; shift
  local start end
  start=$(date +%s.%N)
  "$BUILD/ibcc-labels" "$DATA" -o "$out" "$@" 2>"$out.stderr"
  end=$(date +%s.%N)
  local iterations
  iterations=$(grep -oE '(converged after|did not converge in) [0-9]+' "$out.stderr" | grep -oE '[0-9]+$')
  awk -v n="$iterations" -v s="$start" -v e="$end" 'BEGIN { printf "%s %.2f", n, e - s }'
}

differ() { paste -d, <(cut -d, -f1,"$3" "$1") <(cut -d, -f"$3" "$2") | awk -F, 'NR > 1 && $2 != $3' | wc -l; }

echo
echo "the default stop at $ITEMS items x 10 answers, $((ITEMS / 50)) sources, 5 classes ($DATA)"
printf '%-8s %-22s %-22s %s\n' method "default: iterations, s" "tolerance 1e-9" "labels that differ"
for method in ibcc ds; do
  default=$(run "$OUT/$method.default.csv" --method "$method")
  fine=$(run "$OUT/$method.fine.csv" --method "$method" --tolerance 1e-9)
  column=$(head -1 "$OUT/$method.default.csv" | tr , '\n' | grep -n '^predicted$' | cut -d: -f1)
  printf '%-8s %-22s %-22s %s of %s\n' "$method" "$default" "$fine" \
    "$(differ "$OUT/$method.default.csv" "$OUT/$method.fine.csv" "$column")" "$ITEMS"
done
