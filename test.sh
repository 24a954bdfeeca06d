#!/usr/bin/env bash
# Sets up, builds and runs all tests.
#   ./test.sh          release build in build/, warnings as errors
#   ./test.sh --asan   debug build with AddressSanitizer and UBSan in build-asan/
set -euo pipefail
cd "$(dirname "$0")"
dir=build; type=Release; extra=()
for arg in "$@"; do
  case "$arg" in
    --asan) dir=build-asan; type=Debug; extra+=(-DPM_SANITIZE=ON -DPM_BUILD_BENCH=OFF) ;;
    *) echo "usage: $0 [--asan]" >&2; exit 2 ;;
  esac
done
scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DPM_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$dir"
cd "$dir"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j "$(nproc)" --timeout 900
