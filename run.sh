#!/usr/bin/env bash
# Sets up, builds and starts photoMinify; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Everything the programs need at run time (catalogues, modules) and an
# installation or package takes; the tests and benchmarks are ./test.sh's.
cmake --build build --target runtime
if [ -x build/photominify ]; then
  exec build/photominify "$@"
elif [ -x build/photominify-cli ]; then
  echo "run.sh: the main window is not built yet; starting the command-line front end" >&2
  exec build/photominify-cli "$@"
else
  echo "run.sh: neither the main window nor the command-line front end exists yet;" >&2
  echo "run.sh: the core library, tests and benchmarks were built (./test.sh runs the tests)" >&2
fi
