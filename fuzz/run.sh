#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan inside) and
# runs every one of them for a while.
#
#   fuzz/run.sh [seconds-per-target] [target-regex]
#
# Seconds default to 10 (CI's short run); give 600 or more for a run by hand.
# Targets are fuzz_<plugin>_<kind> for every plug-in present, fuzz_clap_state and
# fuzz_clap_events for the CLAP glue, and fuzz_lv2_state, fuzz_lv2_time and
# fuzz_lv2_ports for the LV2 glue; the regex picks some (e.g. 'tonewarp', '_text$'
# or 'lv2'). Seeds come from fuzz/corpus/<target without fuzz_>/
# and stay untouched: what a run finds goes to <build>/fuzz/corpus/<target>/.
# A crash leaves its input in <build>/fuzz/artifacts/ and fails the run.
#
# Environment: ZEM_FUZZ_BUILD (build folder, default build/fuzz),
# ZEM_FUZZ_JOBS (targets run at once, default 2), ZEM_FUZZ_RUNS (stop a target
# after this many executions, if that comes before the seconds).
#
# Each target's line gives its executions, their rate, and the coverage
# libFuzzer counted at the end (cov: edges, ft: features).
set -euo pipefail

seconds="${1:-10}"
filter="${2:-.}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEM_FUZZ_BUILD:-$root/build/fuzz}"
jobs="${ZEM_FUZZ_JOBS:-2}"
runs="${ZEM_FUZZ_RUNS:-}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DZEM_BUILD_FUZZERS=ON -DZEM_BUILD_TESTS=OFF >/dev/null
mapfile -t targets < <(grep -E "$filter" "$build/fuzz/fuzzers.txt" | grep -v '^$' || true)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no target matches '$filter'" >&2
  exit 1
fi
cmake --build "$build" -j 2 --target "${targets[@]}"

logs="$build/fuzz/logs"
mkdir -p "$logs" "$build/fuzz/artifacts"

run_one() {
  local target="$1"
  local seeds="$root/fuzz/corpus/${target#fuzz_}"
  local work="$build/fuzz/corpus/$target"
  local dict=()
  mkdir -p "$work"
  [ -d "$seeds" ] || seeds=""
  case "$target" in
    *_text | *_dispatch | fuzz_clap_events) dict=(-dict="$root/fuzz/text.dict") ;;
  esac
  if "$build/fuzz/$target" -max_total_time="$seconds" ${runs:+-runs="$runs"} -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/artifacts/$target-" "${dict[@]}" "$work" ${seeds:+"$seeds"} \
      >"$logs/$target.log" 2>&1; then
    local done rate cov
    done="$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$target.log" | tail -1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$target.log" | tail -1)"
    cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$logs/$target.log" | tail -1)"
    echo "PASS $target: ${done:-?} executions, ${rate:-?}/s, ${cov:-cov: ?}"
  else
    echo "FAIL $target (log: $logs/$target.log)"
    grep -E 'ERROR|SUMMARY|runtime error|deadly signal|Test unit written' "$logs/$target.log" | head -20 || true
    return 1
  fi
}

results="$logs/results.txt"
: >"$results"
running=0
for target in "${targets[@]}"; do
  (run_one "$target" || true) | tee -a "$results" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

passed="$(grep -c '^PASS' "$results" || true)"
failed="$(grep -c '^FAIL' "$results" || true)"
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
