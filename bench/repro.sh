#!/usr/bin/env bash
# Shows what "the same bytes" depends on: the C library's exp and log. glibc
# chooses among implementations by processor feature; masking FMA and AVX2
# selects other ones, whose last bits can differ. Each run is made twice, as
# chosen and masked, and the outputs compared.
#
#   make repro
set -euo pipefail
export LC_ALL=C
cd "$(dirname "${BASH_SOURCE[0]}")/.."

MASK='glibc.cpu.hwcaps=-AVX2_Usable,-FMA_Usable,-AVX2,-FMA'
OUT=build/repro
mkdir -p "$OUT"

runs=(
  "ibcc -t 400"
  "ibcc -t 400 -unsup"
  "ibcc -t 400 -vb 30"
  "ibcc -t 400 -vb 30 -unsup"
  "sibcc -t 400"
  "sibcc -t 400 -unsup"
  "sibcc -t 400 -vb 30"
  "sibcc -t 400 -vb 30 -unsup"
)
differ=0
for run in "${runs[@]}"; do
  read -r program options <<<"$run"
  # shellcheck disable=SC2086 # the options are words
  build/$program -i examples/wcOutput -o "$OUT/chosen" $options 2>/dev/null || [ $? -eq 1 ]
  # shellcheck disable=SC2086
  GLIBC_TUNABLES=$MASK build/$program -i examples/wcOutput -o "$OUT/masked" $options 2>/dev/null || [ $? -eq 1 ]
  lines=$(wc -l <"$OUT/chosen")
  changed=$(paste "$OUT/chosen" "$OUT/masked" | awk -F'\t' '{ half = NF / 2; for (i = 1; i <= half; ++i) if ($i != $(i + half)) { ++n; break } } END { print n + 0 }')
  if [ "$changed" -eq 0 ]; then
    printf '%-28s identical (%d lines)\n' "$run" "$lines"
  else
    printf '%-28s %d of %d lines differ\n' "$run" "$changed" "$lines"
    differ=$((differ + 1))
  fi
done
echo
echo "$differ of ${#runs[@]} runs changed when $MASK masked the processor features glibc's exp and log choose by."
grep -o -m1 -w -E 'fma|avx2' /proc/cpuinfo >/dev/null || echo "(this processor has neither FMA nor AVX2, so masking them changes nothing here)"
