# Sourced by the tests that start a program: a private per-user world below a
# fresh temporary folder, so that parallel starts, and the user's own running
# photoMinify, never meet one of these.
#   pm_session          exports HOME, the XDG folders and a runtime folder of
#                       mode 0700 (Qt ignores any other and falls back to one
#                       shared by every process of the user); no session bus
#                       and no display are inherited. $PM_SESSION is the folder,
#                       removed at exit.
#   pm_session_display  starts a private Xvfb on a display it picks itself
#                       (-displayfd) and exports DISPLAY; returns 1 without Xvfb.
#   pm_session_bus      starts a private dbus-daemon and exports its address;
#                       returns 1 without dbus-daemon.
#   pm_missing WHAT     a tool the test needs is missing: exit 77 (skipped),
#                       or 1 in CI (CI=true), whose machine must have it.
# What was started ends with the script (EXIT trap, by process id).
pm_session_pids=()

pm_missing() {
    if [[ ${CI:-} == true ]]; then
        echo "FAILED: missing in CI: $*"
        exit 1
    fi
    echo "SKIPPED: missing: $*"
    exit 77
}

pm_session_end() {
    local pid
    for pid in "${pm_session_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [[ -n ${PM_SESSION:-} ]] && rm -rf "$PM_SESSION"
}

pm_session() {
    PM_SESSION=$(mktemp -d)
    trap pm_session_end EXIT
    local sub
    for sub in config cache data state run; do mkdir -p "$PM_SESSION/$sub"; done
    chmod 0700 "$PM_SESSION/run"
    export PM_SESSION HOME=$PM_SESSION XDG_CONFIG_HOME=$PM_SESSION/config XDG_CACHE_HOME=$PM_SESSION/cache \
        XDG_DATA_HOME=$PM_SESSION/data XDG_STATE_HOME=$PM_SESSION/state XDG_RUNTIME_DIR=$PM_SESSION/run
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY
}

# Reads the first line a child writes to the pipe file, up to 20 s.
pm_session_first_line() {
    local file=$1 line=
    read -r -t 20 line <"$file" || true
    printf '%s' "$line"
}

pm_session_display() {
    command -v Xvfb >/dev/null || return 1
    local fifo=$PM_SESSION/display.fifo
    mkfifo "$fifo"
    # Abstract socket only, as in tests/gui/XServer.h.
    Xvfb -displayfd 3 -nolisten tcp -nolisten unix -screen 0 800x600x24 3>"$fifo" >/dev/null 2>&1 &
    pm_session_pids+=($!)
    local number
    number=$(pm_session_first_line "$fifo")
    [[ -n $number ]] || return 1
    export DISPLAY=:$number
}

pm_session_bus() {
    command -v dbus-daemon >/dev/null || return 1
    local fifo=$PM_SESSION/bus.fifo
    mkfifo "$fifo"
    dbus-daemon --session --nofork --print-address=3 3>"$fifo" >/dev/null 2>&1 &
    pm_session_pids+=($!)
    local address
    address=$(pm_session_first_line "$fifo")
    [[ -n $address ]] || return 1
    export DBUS_SESSION_BUS_ADDRESS=$address
}
