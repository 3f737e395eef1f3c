# shellcheck shell=bash
# Helpers of the bench scripts (sourced): messages, the runs' measures, the
# statistics of the tables and the baseline builds. Expects ROOT (the checkout)
# and OUT (build-bench/) to be set.

progress() { printf '[bench %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

die() {
  printf '\n######## BENCH FAILED ########\n%s\n' "$*" >&2
  exit 1
}

# Runs a command with its output kept aside; shows it only if the command fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    die "command failed (status $status): $*"
  fi
  rm -f "$log"
}

calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# Value of KEY in a file of key=value lines or words (phases.py's, the peer's).
phase() { tr ' ' '\n' <"$1" | awk -F= -v key="$2" '$1 == key { print $2 }'; }

rss_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

# The median of the numbers given, one per argument.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# "median [min, max]" of the numbers given.
spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f [%.2f, %.2f]", m, v[1], v[NR] }'
}

# Temporary worktrees and build folders of the baseline builds, removed on exit.
BASELINE_TEMPORARIES=()
removeBaselineTemporaries() {
  local path
  for path in "${BASELINE_TEMPORARIES[@]}"; do
    if [ -e "$path" ] || git worktree list --porcelain 2>/dev/null | grep -qxF "worktree $path"; then
      git worktree remove --force "$path" >/dev/null 2>&1 || true
    fi
    rm -rf "$path"
  done
}
trap removeBaselineTemporaries EXIT
trap 'exit 130' INT TERM

# Builds TARGET at COMMIT in a temporary git worktree and keeps only the binary,
# at BINARY; a binary kept from an earlier run is used again unless
# BENCH_REBUILD_BASELINE=1.
buildBaseline() {
  local commit=$1 target=$2 binary=$3
  local worktree=$OUT/baseline-src-$target build=$OUT/baseline-build-$target
  if [ -x "$binary" ] && [ "${BENCH_REBUILD_BASELINE:-0}" != 1 ]; then
    progress "baseline $target $commit: using the binary built before, $binary"
    return
  fi
  progress "baseline $target $commit: building in a temporary worktree"
  BASELINE_TEMPORARIES+=("$worktree" "$build")
  removeBaselineTemporaries
  quietly git worktree add --force --detach "$worktree" "$commit"
  quietly cmake -S "$worktree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  quietly cmake --build "$build" --target "$target" -j "$JOBS"
  mkdir -p "$(dirname "$binary")"
  cp "$build/$target" "$binary"
  removeBaselineTemporaries
}
