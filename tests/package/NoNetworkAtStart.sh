#!/usr/bin/env bash
# A build without an update-information address opens no IP socket during a
# first start (fresh settings, automatic update checks on by default).
# Control run first: the same start with PHOTOMINIFY_UPDATE_URL set must show
# the automatic check's socket, so a trace that sees nothing can't pass.
# Each start has a private session (Session.sh): with a shared runtime folder
# or bus it would meet another photoMinify, hand off and end before its check.
# Exit 77 (skipped) where strace is missing or may not trace.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/Session.sh"
command -v strace >/dev/null || pm_missing strace
strace -f -o /dev/null true 2>/dev/null || { echo "strace may not trace here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Starts the program in a session of its own and traces its sockets. The
# window for the check opens when the program has become the first instance
# (its hand-off socket exists) and closes at the first IP socket or after
# `seconds`; then the program gets a termination request.
run() (
    local name=$1 seconds=$2
    pm_session
    local socket=$XDG_RUNTIME_DIR/Tolvane.PhotoMinify.9.socket
    QT_QPA_PLATFORM=offscreen strace -f -qq -e trace=socket,connect -o "$work/$name.trace" "$program" \
        >"$work/$name.out" 2>&1 &
    local tracer=$!
    local waited=0
    while [[ ! -S $socket ]] && kill -0 "$tracer" 2>/dev/null && ((waited < 600)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    if [[ ! -S $socket ]]; then
        echo "$name run: the program did not become the first instance"
        cat "$work/$name.out"
        kill "$tracer" 2>/dev/null || true
        wait "$tracer" || true
        return 1
    fi
    waited=0
    while ((waited < seconds * 10)); do
        grep -qE 'AF_INET6?[,}]' "$work/$name.trace" 2>/dev/null && break
        sleep 0.1
        waited=$((waited + 1))
    done
    local child
    child=$(pgrep -P "$tracer" | head -n1 || true)
    [[ -n $child ]] && kill -TERM "$child"
    wait "$tracer" || true
)

PHOTOMINIFY_UPDATE_URL=https://127.0.0.1:9/updateinfo/x.info run control 20
if ! grep -qE 'AF_INET6?[,}]' "$work/control.trace"; then
    echo "control run: the trace shows no IP socket although a check was due"
    cat "$work/control.out"
    exit 1
fi
run default 3
if grep -E 'AF_INET6?[,}]' "$work/default.trace"; then
    echo "a default build opened an IP socket during its first start"
    exit 1
fi
echo "no IP socket during the first start"
