#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy, and of bench/ and tests/ below
# it) over all the code: the Qt-free core, the command line, the Qt program
# (qtplatform/, gui/, updateui/, windows/, settings/, app/), the tools, the fuzz
# targets, the benchmarks and the tests, with the compile flags of
# build/compile_commands.json; exits non-zero on any finding.
#   scripts/lint.sh [BUILD_DIR]     (default: build; configured when missing)
# LINT_JOBS sets the number of parallel clang-tidy processes (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
jobs=${LINT_JOBS:-$(nproc)}
scripts/install-deps.sh
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
folders=(base options imaging storage batch update platform cli qtplatform gui updateui windows settings app tools fuzz bench tests)
# Files of this platform and this build only: the compile database lists
# exactly those.
core=() qt=()
while read -r f; do
  grep -qF "\"file\": \"$root/$f\"" "$build/compile_commands.json" || continue
  case $f in
    qtplatform/* | gui/* | updateui/* | windows/* | settings/* | app/* | tests/gui/*) qt+=("$f") ;;
    *) core+=("$f") ;;
  esac
done < <(git ls-files --cached --others --exclude-standard "${folders[@]/%//*.cpp}")
echo "lint: clang-tidy over ${#core[@]} + ${#qt[@]} files (Qt) in: ${folders[*]}"
# -Wno-unknown-warning-option: the database holds GCC's flags (-Wno-restrict).
tidy=(clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option)
status=0
printf '%s\n' "${core[@]}" | xargs -P "$jobs" -n 1 "${tidy[@]}" \
  2> >(grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' >&2) || status=1
# The leak check cannot follow Qt's ownership (parents, the slot objects of
# invokeMethod and singleShot) and reports leaks inside Qt's headers.
printf '%s\n' "${qt[@]}" | xargs -P "$jobs" -n 1 "${tidy[@]}" --checks=-clang-analyzer-cplusplus.NewDeleteLeaks \
  2> >(grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' >&2) || status=1
if [ $status -ne 0 ]; then
  echo "lint: findings above" >&2
  exit 1
fi
echo "lint: clean"
