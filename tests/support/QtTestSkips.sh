#!/usr/bin/env bash
# Runs a Qt Test program for CTest: its output and exit status pass through,
# except that a run without failures that skipped something exits 77, which
# CTest (SKIP_RETURN_CODE) reports as skipped. A failure always stays one.
#   QtTestSkips.sh PROGRAM [ARGS...]
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [[ $status -eq 0 ]] && grep -q '^SKIP   : ' "$out"; then
    exit 77
fi
exit "$status"
