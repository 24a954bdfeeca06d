#!/usr/bin/env bash
# A build without an update-information address opens no IP socket during a
# first start (fresh settings, automatic update checks on by default).
# Control run first: the same start with PHOTOMINIFY_UPDATE_URL set must show
# the automatic check's socket, so a trace that sees nothing can't pass.
# Exit 77 (skipped) where strace is missing or may not trace.
set -euo pipefail
program=$1
command -v strace >/dev/null || { echo "strace missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strace -f -o /dev/null true 2>/dev/null || { echo "strace may not trace here"; exit 77; }

# Starts the program below a fresh home, waits until the trace shows an IP
# socket or `seconds` have passed, then ends it with a termination request.
run() {
    local name=$1 seconds=$2
    local home=$work/$name
    mkdir -p "$home"
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" \
        QT_QPA_PLATFORM=offscreen \
        strace -f -qq -e trace=socket,connect -o "$work/$name.trace" "$program" >"$work/$name.out" 2>&1 &
    local tracer=$!
    local waited=0
    while ((waited < seconds * 10)); do
        grep -qE 'AF_INET6?[,}]' "$work/$name.trace" 2>/dev/null && break
        sleep 0.1
        waited=$((waited + 1))
    done
    local child
    child=$(pgrep -P "$tracer" | head -n1 || true)
    [[ -n $child ]] && kill -TERM "$child"
    wait "$tracer" || true
}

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
