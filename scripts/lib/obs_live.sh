# The live OBS sessions of scripts/test: Debian's OBS Studio under Xvfb in a
# network namespace of its own, and the runs of the test binaries against it.
# Source after common.sh, do not execute. The run_* functions add their counts
# to the sourcing script's tests_passed and tests_failed.
# shellcheck shell=bash

# obs_free_port: prints a random loopback port that nothing listens on.
obs_free_port() {
    local port
    for _ in $(seq 50); do
        port=$(shuf -i 20000-60999 -n 1)
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    echo "no free loopback port found" >&2
    return 1
}

# obs_stop_process PID: ends child PID (SIGTERM, SIGKILL after 10 s) and
# collects it; nothing when PID is empty or already gone.
obs_stop_process() {
    local pid="$1"
    [[ -n "$pid" ]] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# obs_running PID: whether child PID still runs (a child that ended but was
# not collected yet does not).
obs_running() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n "$state" && "$state" != Z && "$state" != X ]]
}

# obs_keep_death WORK EVIDENCE PID WHILE: OBS (child PID, started by
# obs_live_session in WORK) ended while WHILE ran: says "OBS died", with how
# it ended and the end of its own log, and copies its output, its own logs
# and crash reports and Xvfb's log into a new folder under EVIDENCE, which
# outlives the session's folder.
obs_keep_death() {
    local work="$1" evidence="$2" pid="$3" during="$4" status=0 how kept own
    wait "$pid" 2>/dev/null || status=$?
    if ((status > 128)); then
        how="killed by signal $((status - 128)) (SIG$(kill -l $((status - 128)) 2>/dev/null || echo '?'))"
    else
        how="exit status $status"
    fi
    kept="$evidence/obs-died-$(date -u +%Y%m%dT%H%M%SZ)-$$"
    mkdir -p "$kept"
    cp "$work/obs.log" "$work/xvfb.log" "$kept/" 2>/dev/null || true
    for own in logs crashes; do
        [[ -d "$work/config/obs-studio/$own" ]] && cp -r "$work/config/obs-studio/$own" "$kept/obs-$own"
    done
    printf 'OBS died while %s ran: %s\n' "$during" "$how" >"$kept/death.txt"
    echo "OBS died while $during ran: $how; its logs are kept in $kept" >&2
    own=$(find "$kept/obs-logs" -type f -name '*.txt' 2>/dev/null | sort | tail -n 1 || true)
    if [[ -n "$own" ]]; then
        echo "-- the end of OBS's own log ($own):" >&2
        tail -n 30 "$own" >&2
    fi
    echo "-- the end of OBS's output:" >&2
    tail -n 20 "$work/obs.log" >&2 || true
}

# obs_live_session EVIDENCE BINARY...: starts Xvfb and Debian's OBS Studio
# with a fresh configuration folder (obs-websocket on a free loopback port
# with a random password, recordings into a temporary folder, no preview in
# its window) and runs each BINARY against it; the display is passed on for
# tests that start an OBS of their own. When OBS dies meanwhile, its logs go
# into a folder under EVIDENCE, the binaries after the one that ran are not
# run, and the session fails. Runs in a subshell so that its trap closes OBS
# and Xvfb and removes the folder on every way out, failures and interrupts
# included.
# shellcheck disable=SC2317  # called through run_obs_live
obs_live_session() (
    set -euo pipefail
    evidence="$1"
    shift
    binaries=("$@")
    work=$(mktemp -d)
    xvfb_pid=""
    obs_pid=""
    cleanup() {
        obs_stop_process "$obs_pid"
        obs_stop_process "$xvfb_pid"
        rm -rf "$work"
    }
    trap cleanup EXIT

    # Xvfb picks a free display itself and writes its number to fd 3.
    Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    display=":$(tr -d '[:space:]' <"$work/display")"
    if [[ "$display" == ":" ]]; then
        echo "Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi

    port=$(obs_free_port)
    password=$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
    profile="$work/config/obs-studio/basic/profiles/Veltrano"
    mkdir -p "$profile" "$work/recordings"
    # obs-websocket reads its settings from [OBSWebSocket] (so the password
    # never shows on a command line); FirstRun skips the set-up wizard. The
    # preview stays off: OBS 29 draws the preview's scene items on its
    # graphics thread while its main thread rebuilds the Sources list, and
    # an input removed meanwhile is freed twice (OBS aborts or crashes, most
    # often on a busy machine). The program output is drawn all the same.
    printf '%s\n' \
        "[General]" "FirstRun=true" "EnableAutoUpdates=false" \
        "[BasicWindow]" "PreviewEnabled=false" \
        "[Basic]" "Profile=Veltrano" "ProfileDir=Veltrano" \
        "SceneCollection=Veltrano" "SceneCollectionFile=Veltrano" \
        "[OBSWebSocket]" "FirstLoad=false" "ServerEnabled=true" "ServerPort=$port" \
        "AlertsEnabled=false" "AuthRequired=true" "ServerPassword=$password" \
        >"$work/config/obs-studio/global.ini"
    printf '%s\n' \
        "[General]" "Name=Veltrano" \
        "[Output]" "Mode=Simple" \
        "[SimpleOutput]" "FilePath=$work/recordings" "RecFormat=mkv" "RecQuality=Stream" \
        "VBitrate=500" "StreamEncoder=x264" "RecEncoder=x264" \
        "[Video]" "BaseCX=640" "BaseCY=360" "OutputCX=640" "OutputCY=360" "FPSCommon=30" \
        >"$profile/basic.ini"

    # A runtime folder of the session's own, as a login gives: without one,
    # the sound client in each OBS leaves a folder of its own in /tmp.
    runtime="$work/runtime"
    mkdir -m 0700 "$runtime"
    DISPLAY="$display" LIBGL_ALWAYS_SOFTWARE=1 XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$runtime" obs --multi --disable-shutdown-check >"$work/obs.log" 2>&1 &
    obs_pid=$!
    ready=0
    for _ in $(seq 600); do
        obs_running "$obs_pid" || break
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            ready=1
            break
        fi
        sleep 0.1
    done
    if ((ready == 0)); then
        if ! obs_running "$obs_pid"; then
            obs_keep_death "$work" "$evidence" "$obs_pid" "its start"
            obs_pid=""
        else
            echo "OBS did not open its WebSocket port $port" >&2
            tail -n 40 "$work/obs.log" >&2
        fi
        exit 1
    fi
    echo "$(obs --version 2>/dev/null | head -n 1) on display $display, obs-websocket on 127.0.0.1:$port"
    status=0
    for binary in "${binaries[@]}"; do
        VELTRANO_OBS_PORT="$port" VELTRANO_OBS_PASSWORD="$password" \
            VELTRANO_OBS_RECORD_DIR="$work/recordings" VELTRANO_OBS_LIVE_DISPLAY="$display" \
            XDG_RUNTIME_DIR="$runtime" "$binary" || status=$?
        if ! obs_running "$obs_pid"; then
            obs_keep_death "$work" "$evidence" "$obs_pid" "$(basename "$binary")"
            obs_pid=""
            echo "FAILED: OBS died; the test binaries after $(basename "$binary") did not run" >&2
            exit 1
        fi
    done
    exit "$status"
)

# add_gtest_counts LOG RC: adds the counts of the GoogleTest summaries in LOG
# (one per test binary) to the totals. A run that failed (RC non-zero) before
# any binary reported counts as one failure.
add_gtest_counts() {
    local log="$1" rc="$2" passed failed
    passed=$(grep -E '^\[  PASSED  \] [0-9]+ tests?\.' "$log" | sed -E 's/[^0-9]*([0-9]+).*/\1/' |
        awk '{ n += $1 } END { if (NR) print n }' || true)
    failed=$(grep -E '^\[  FAILED  \] [0-9]+ tests?, listed below' "$log" |
        sed -E 's/[^0-9]*([0-9]+).*/\1/' | awk '{ n += $1 } END { if (NR) print n }' || true)
    tests_passed=$((tests_passed + ${passed:-0}))
    tests_failed=$((tests_failed + ${failed:-0}))
    if ((rc != 0)) && [[ -z "$passed$failed" ]]; then
        tests_failed=$((tests_failed + 1))
    fi
    # Each binary lists its failed tests by name alone after its summary.
    local name
    while IFS= read -r name; do
        failed_tests+=("$(basename "$log" .log): $name")
    done < <(sed -n -E 's/^\[  FAILED  \] ([^ ]+)$/\1/p' "$log" | sort -u)
}

# run_obs_live DIR LOG: runs the real-OBS tests of build tree DIR and adds
# their counts to the totals. Should OBS die, its logs are kept in a folder
# beside LOG.
# shellcheck disable=SC2317  # called through run_stage
run_obs_live() {
    local dir="$1" log="$2" rc=0
    # OBS, Xvfb and the tests share a fresh network namespace with only its own
    # loopback: OBS's online update checks then fail at once instead of
    # waiting on name look-ups, and no traffic leaves the machine.
    # The namespace sits in a user namespace of its own (-r), so the stage
    # needs no root.
    export -f obs_live_session obs_free_port obs_stop_process obs_running obs_keep_death
    unshare -rn bash -c 'set -euo pipefail; ip link set lo up; obs_live_session "$@"' \
        obs-live "$(dirname "$log")" "$dir/server/veltrano_obs_live_tests" \
        "$dir/desktop/veltrano_managed_obs_live_tests" \
        "$dir/desktop/veltrano_overlay_live_tests" 2>&1 | tee "$log" || rc=$?
    add_gtest_counts "$log" "$rc"
    # A death of OBS is a failure of its own, whatever the cases said.
    if grep -q '^OBS died' "$log"; then
        tests_failed=$((tests_failed + 1))
        ((rc != 0)) || rc=1
    fi
    return "$rc"
}

# run_obs_shutdown_live DIR LOG: the tests that start and close Debian's OBS
# as the managed OBS themselves (each binary starts its own Xvfb): the
# shutdown alone, then the whole road through the application's window. They
# run in a network namespace of their own with only loopback; their counts
# are added to the totals.
# shellcheck disable=SC2317  # called through run_stage
run_obs_shutdown_live() {
    local dir="$1" log="$2" rc=0
    # With a runtime folder of their own, as in obs_live_session.
    unshare -rn bash -c 'set -uo pipefail; ip link set lo up || exit 1; status=0
        runtime=$(mktemp -d) || exit 1; trap "rm -rf \"$runtime\"" EXIT
        for binary in "$@"; do
            XDG_RUNTIME_DIR="$runtime" VELTRANO_MANAGED_OBS_LIVE=1 "$binary" || status=$?
        done
        exit "$status"' \
        obs-shutdown-live "$dir/desktop/veltrano_obs_shutdown_live_tests" \
        "$dir/desktop/veltrano_window_obs_live_tests" 2>&1 | tee "$log" || rc=$?
    add_gtest_counts "$log" "$rc"
    return "$rc"
}

# obs_xvfb_start WORK: starts Xvfb, which picks a free display itself and
# writes its number to fd 3; sets xvfb_pid and display (":N"). Fails with
# Xvfb's log when it did not start.
obs_xvfb_start() {
    local work="$1"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    display=":$(tr -d '[:space:]' <"$work/display")"
    if [[ "$display" == ":" ]]; then
        echo "Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        return 1
    fi
}

# obs_openbox_session BINARY...: runs the window's OBS cases of each BINARY on
# an X server of their own managed by openbox, which, as desktops do, gives
# the keyboard to each window as it shows. Runs in a subshell so that its trap
# ends openbox and Xvfb and removes the folder on every way out.
# shellcheck disable=SC2317  # called through run_obs_openbox_live
obs_openbox_session() (
    set -euo pipefail
    work=$(mktemp -d)
    xvfb_pid=""
    openbox_pid=""
    cleanup() {
        obs_stop_process "$openbox_pid"
        obs_stop_process "$xvfb_pid"
        rm -rf "$work"
    }
    trap cleanup EXIT
    obs_xvfb_start "$work"
    # With a runtime folder of their own, as in obs_live_session.
    runtime="$work/runtime"
    mkdir -m 0700 "$runtime"
    # Debian's settings (/etc/xdg/openbox), whatever the account's own are.
    DISPLAY="$display" XDG_CONFIG_HOME="$work/config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
    openbox_pid=$!
    echo "openbox $(openbox --version 2>/dev/null | awk 'NR == 1 { print $2 }') on display $display"
    status=0
    for binary in "$@"; do
        DISPLAY="$display" VELTRANO_WINDOW_MANAGER_SESSION=1 VELTRANO_MANAGED_OBS_LIVE=1 \
            XDG_RUNTIME_DIR="$runtime" "$binary" --gtest_filter='WindowObsLiveTest.*' || status=$?
    done
    if ((status != 0)); then
        cat "$work/openbox.log" >&2
    fi
    exit "$status"
)

# run_obs_openbox_live DIR LOG: the broadcast controls through the
# application's window under a window manager (openbox on Xvfb), in a network
# namespace of its own with only loopback, as the other OBS stages; bounded in
# time, and its counts are added to the totals.
# shellcheck disable=SC2317  # called through run_stage
run_obs_openbox_live() {
    local dir="$1" log="$2" rc=0
    export -f obs_openbox_session obs_xvfb_start obs_stop_process
    timeout --kill-after=10 900 unshare -rn bash -c \
        'set -euo pipefail; ip link set lo up; obs_openbox_session "$@"' \
        obs-openbox-live "$dir/desktop/veltrano_window_obs_live_tests" 2>&1 | tee "$log" || rc=$?
    add_gtest_counts "$log" "$rc"
    return "$rc"
}

# obs_wayland_session CASES BINARY...: runs each BINARY inside a Wayland
# session of its own: Debian's weston with XWayland, as Debian's GNOME session
# offers both. CASES "window" runs the window's OBS cases, "xwayland-loss" the
# case that kills the session's XWayland under a connected OBS. weston shows
# its screen as a window on an Xvfb of the session's own (its X11 backend),
# from which its seat takes a keyboard: keys typed there
# (VELTRANO_WAYLAND_KEYBOARD_DISPLAY) go to the window weston has focused.
# weston starts Xwayland only when the first X client connects, but names its
# display in its log at once. Runs in a subshell so that its trap ends weston
# (and with it Xwayland) and Xvfb and removes the folder on every way out.
# shellcheck disable=SC2317  # called through run_obs_wayland_live
obs_wayland_session() (
    set -euo pipefail
    cases="$1"
    shift
    work=$(mktemp -d)
    weston_pid=""
    xvfb_pid=""
    load_pids=()
    cleanup() {
        ((${#load_pids[@]} == 0)) || kill "${load_pids[@]}" 2>/dev/null || true
        obs_stop_process "$weston_pid"
        obs_stop_process "$xvfb_pid"
        rm -rf "$work"
    }
    trap cleanup EXIT
    obs_xvfb_start "$work"
    keyboard_display="$display"

    # The session's private runtime folder holds the Wayland socket; X
    # sockets go where every X server puts them, which Xvfb makes itself but
    # weston does not.
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    if [[ ! -d /tmp/.X11-unix ]]; then
        mkdir -p /tmp/.X11-unix
        chmod 1777 /tmp/.X11-unix
    fi
    socket=veltrano-wayland
    DISPLAY="$keyboard_display" weston --backend=x11-backend.so --use-pixman --xwayland \
        --no-config --idle-time=0 --width=1400 --height=900 --socket="$socket" \
        --log="$work/weston.log" >"$work/weston.out" 2>&1 &
    weston_pid=$!
    display=""
    for _ in $(seq 100); do
        kill -0 "$weston_pid" 2>/dev/null || break
        # weston may not have made its log yet: sed then fails, which under
        # pipefail would end the session at once with nothing said.
        display=$(sed -nE 's/.*xserver listening on display (:[0-9]+).*/\1/p' "$work/weston.log" \
            2>/dev/null | head -n 1 || true)
        [[ -n "$display" && -S "$XDG_RUNTIME_DIR/$socket" ]] && break
        sleep 0.1
    done
    if [[ -z "$display" || ! -S "$XDG_RUNTIME_DIR/$socket" ]]; then
        echo "weston did not offer a Wayland socket with XWayland" >&2
        cat "$work/weston.log" "$work/weston.out" >&2 2>/dev/null || true
        exit 1
    fi
    echo "weston $(weston --version 2>/dev/null | awk '{ print $2 }'): Wayland $socket, XWayland $display"
    # The environment of Debian 12's GNOME session on Wayland, which Debian's
    # OBS reads to pick Qt's Wayland platform for itself.
    in_session() {
        WAYLAND_DISPLAY="$socket" DISPLAY="$display" XDG_SESSION_TYPE=wayland \
            XDG_CURRENT_DESKTOP=GNOME VELTRANO_WAYLAND_SESSION=1 VELTRANO_MANAGED_OBS_LIVE=1 \
            VELTRANO_WAYLAND_KEYBOARD_DISPLAY="$keyboard_display" "$@"
    }
    status=0
    if [[ "$cases" == xwayland-loss ]]; then
        for binary in "$@"; do
            in_session "$binary" --gtest_filter='XWaylandLossLiveTest.*' || status=$?
        done
        exit "$status"
    fi
    for binary in "$@"; do
        in_session "$binary" --gtest_filter='WindowObsLiveTest.*' || status=$?
    done
    # The launch's typing case once more on a busy machine: three busy
    # processes a core, each in a session of its own as other programs' work
    # would be. No key typed through a launch may depend on the machine being
    # idle.
    for _ in $(seq $((3 * $(nproc)))); do
        setsid bash -c 'while :; do :; done' &
        load_pids+=("$!")
    done
    echo "beside a CPU load of ${#load_pids[@]} busy processes on $(nproc) cores"
    for binary in "$@"; do
        VELTRANO_TYPING_LAUNCHES=2 in_session "$binary" \
            --gtest_filter='WindowObsLiveTest.KeysTypedWhileOBSStartsReachTheApplication' || status=$?
    done
    exit "$status"
)

# run_obs_wayland_live DIR LOG: the broadcast controls through the
# application's window once more inside a Wayland session (weston headless
# with XWayland): the window on Wayland, the managed OBS on XWayland, closed
# from the window; the launch's typing case again beside a CPU load. Then, in
# a session of its own, the session's XWayland killed under a connected OBS:
# weston 10's window manager for XWayland at times ends weston with it (a
# failed assertion as it draws a frame) when windows that earlier cases
# showed there are still being drawn. In a network namespace of its own with
# only loopback, as the other OBS stages; bounded in time, and its counts are
# added to the totals.
# shellcheck disable=SC2317  # called through run_stage
run_obs_wayland_live() {
    local dir="$1" log="$2" rc=0
    export -f obs_wayland_session obs_xvfb_start obs_stop_process
    timeout --kill-after=10 1500 unshare -rn bash -c \
        'set -euo pipefail; ip link set lo up; status=0
        obs_wayland_session window "$@" || status=$?
        obs_wayland_session xwayland-loss "$@" || status=$?
        exit "$status"' \
        obs-wayland-live "$dir/desktop/veltrano_window_obs_live_tests" 2>&1 | tee "$log" || rc=$?
    add_gtest_counts "$log" "$rc"
    return "$rc"
}
