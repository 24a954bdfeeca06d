#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the Qt-free core and the
# command line, with the compile flags of build/compile_commands.json; exits
# non-zero on any finding.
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
# Files of this platform only: the compile database lists exactly those. The
# GUI's Qt layers (*.Qt.cpp) are not core.
files=()
while read -r f; do
  grep -qF "\"file\": \"$root/$f\"" "$build/compile_commands.json" && files+=("$f")
done < <(git ls-files --cached --others --exclude-standard 'base/*.cpp' 'options/*.cpp' 'imaging/*.cpp' 'storage/*.cpp' 'batch/*.cpp' \
                      'update/*.cpp' 'platform/*.cpp' 'cli/*.cpp' | grep -v '\.Qt\.cpp$')
echo "lint: clang-tidy over ${#files[@]} files"
# -Wno-unknown-warning-option: the database holds GCC's flags (-Wno-restrict).
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
    2> >(grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' >&2)
echo "lint: clean"
