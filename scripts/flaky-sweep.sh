#!/usr/bin/env bash
# Finds tests whose verdict depends on the machine's speed by repetition, not by reading:
#   1. the whole suite, every test repeated until it fails (SWEEP_REPEAT times at most) on all
#      cores, beside stress-ng loading every core and the disk the build is on;
#   2. SWEEP_TWO_CORE_RUNS whole runs on two cores only (taskset -c 0,1, ctest -j2).
# Usage: scripts/flaky-sweep.sh [build dir]   (default: build; `make sweep` builds it first)
# Each pass's ctest output goes to <build dir>/sweep/; the script ends with the failures of
# every pass and exits 1 when any test failed once.
set -uo pipefail

build_dir=${1:-build}
repeat=${SWEEP_REPEAT:-10}
two_core_runs=${SWEEP_TWO_CORE_RUNS:-3}
timeout=${SWEEP_TIMEOUT:-600}
jobs=$(nproc)

if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
  echo "flaky-sweep: $build_dir holds no built test suite (run make build first)" >&2
  exit 2
fi
for tool in stress-ng taskset ctest; do
  if ! command -v "$tool" >/dev/null; then
    echo "flaky-sweep: $tool is missing (scripts/install-deps.sh stress-ng util-linux installs it)" >&2
    exit 2
  fi
done

build_dir=$(cd "$build_dir" && pwd)
out="$build_dir/sweep"
mkdir -p "$out"
# stress-ng's disk workers write in a directory on the build's own disk, so that the tests'
# files (SQLite databases, logs) compete with them for it.
stress_dir=$(mktemp -d "$build_dir/sweep/stress.XXXXXX")
stress_pid=""
cleanup() {
  if [ -n "$stress_pid" ]; then
    kill "$stress_pid" 2>/dev/null
    wait "$stress_pid" 2>/dev/null
  fi
  rm -rf "$stress_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

summary=()
failed=0

# run_pass <name> <ctest arguments...>: one ctest run; its failed tests go into the summary.
run_pass() {
  local name=$1
  shift
  local log="$out/$name.log"
  local started=$SECONDS
  echo "flaky-sweep: $name: ctest $* (output in $log)"
  (cd "$build_dir" && "$@" --output-on-failure --timeout "$timeout") >"$log" 2>&1
  local rc=$?
  local elapsed=$((SECONDS - started))
  local failures=""
  if [ $rc -ne 0 ]; then
    failed=1
    failures=$(awk '/^The following tests FAILED:/ { listed = 1; next }
                    listed && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); print; next }
                    listed { listed = 0 }' "$log" | paste -sd ';' -)
    [ -n "$failures" ] || failures="ctest exited $rc (see $log)"
  fi
  local totals
  totals=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
  summary+=("$name (${elapsed} s): ${totals:-no totals}${failures:+; failed: $failures}")
  echo "flaky-sweep: ${summary[-1]}"
}

echo "flaky-sweep: stress-ng --cpu $jobs --hdd 2 --temp-path $stress_dir"
stress-ng --cpu "$jobs" --hdd 2 --temp-path "$stress_dir" --timeout 0 >"$out/stress-ng.log" 2>&1 &
stress_pid=$!
run_pass "repeat-under-stress" ctest -j "$jobs" --repeat "until-fail:$repeat"
kill "$stress_pid" 2>/dev/null
wait "$stress_pid" 2>/dev/null
stress_pid=""

for i in $(seq 1 "$two_core_runs"); do
  run_pass "two-cores-$i" taskset -c 0,1 ctest -j 2
done

echo
echo "flaky-sweep: summary"
for line in "${summary[@]}"; do echo "  $line"; done
exit $failed
