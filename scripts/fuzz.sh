#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs each
# for a set time, seeded from tests/data (the fixtures and the crafted files of
# tests/data/crashers, see make-crashers.py there) and, when present,
# ../shared/testimages.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]   (targets: Dispatch Bmp Psd)
# New inputs are kept in build-fuzz/corpus-<target>, findings (crash-*, oom-*,
# timeout-*) in build-fuzz/findings-<target>/. A finding that is fixed belongs
# in tests/data/crashers/ so that the decode tests and the replay keep it.
# Exits non-zero when a target crashed, leaked, ran out of time or memory, or
# left a finding; CI runs it for a short time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(Dispatch Bmp Psd)

# clang and its sanitizer and libFuzzer runtimes are in the package list.
scripts/install-deps.sh

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPM_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DPM_WERROR=ON \
  -DPM_BUILD_GUI=OFF -DPM_BUILD_TESTS=OFF -DPM_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

corpus=../shared/testimages
# Leaks inside the system libraries (not ours to fix) would end every run.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0"
summary=()
failed=()
for t in "${targets[@]}"; do
  work=build-fuzz/corpus-$t findings=build-fuzz/findings-$t log=build-fuzz/fuzz-$t.log
  mkdir -p "$work" "$findings"
  seeds=(tests/data)
  case $t in
    Dispatch) [ -d "$corpus" ] && seeds+=("$corpus") ;;
    Bmp) [ -d "$corpus/bmp" ] && seeds+=("$corpus/bmp") ;;
    Psd) [ -d "$corpus/psd" ] && seeds+=("$corpus/psd") ;;
  esac
  before=$(find "$findings" -type f | wc -l)
  # Inputs are cut to 256 KiB: the big corpus photos take seconds each under
  # ASan and add no coverage that their first 256 KiB do not give.
  # Memory: the pixel budget allows a few GiB for one huge declared picture.
  status=0
  "build-fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=262144 -timeout=30 \
    -rss_limit_mb=6144 -malloc_limit_mb=6144 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
  after=$(find "$findings" -type f | wc -l)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  line="$t: ${runs:-?} runs in ${seconds} s (${rate:-?}/s), new findings: $((after - before)), exit $status"
  summary+=("$line")
  echo "$line (log: $log)"
  if [ "$status" -ne 0 ] || [ "$after" -ne "$before" ]; then
    failed+=("$t")
    tail -n 40 "$log"
  fi
done
printf '%s\n' "--- summary" "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (findings in build-fuzz/findings-<target>/)" >&2
  exit 1
fi
