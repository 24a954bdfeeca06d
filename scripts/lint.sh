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
# Every folder with code; of each, the files of this platform and this build:
# the compile database lists exactly those. A file compiled against Qt is one
# of the Qt layers.
mapfile -t folders < <(git ls-files --cached --others --exclude-standard '*.cpp' | grep / | cut -d/ -f1 | sort -u)
core=() qt=()
while IFS=$'\t' read -r kind f; do
  if [ "$kind" = qt ]; then qt+=("$f"); else core+=("$f"); fi
done < <(git ls-files --cached --others --exclude-standard '*.cpp' | python3 -c '
import json, sys
root, database = sys.argv[1], sys.argv[2]
commands = {e["file"]: e.get("command", " ".join(e.get("arguments", []))) for e in json.load(open(database))}
for f in sys.stdin.read().split():
    command = commands.get(root + "/" + f)
    if command is not None:
        print(("qt" if "qt6" in command else "core") + "\t" + f)
' "$root" "$build/compile_commands.json")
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
