#!/usr/bin/env bash
# The window's figures under Xvfb, for the Linux window and for the Windows one under Wine in the
# same run:
# - qm_window_bench (the window backend with the launcher's painting): the first frame from
#   process start, a full repaint and an animation tick's repaint at scale 1.0, and the CPU time
#   over idle seconds;
# - the real QuillmereLauncher program: its first frame as it logs it ("process start" is the
#   process's creation as the system records it: for Wine, after Wine's own loader ran) and as
#   seen from outside (from starting the command to the log line, polled every 10 ms), and its
#   CPU time over idle seconds with the window open (its update service refuses connections, so
#   the update run ends at once; under Wine, Wine's server's CPU time is shown apart).
# Under Wine every window needs Wine's desktop process, which starts with the first window and
# ends soon after the last; Windows always has its desktop. The Windows figures are taken with a
# hidden window holding the desktop (qm_window_probe --hold); the first start of the real program
# is also shown without it.
# Options: --runs N (default 3), --idle SECONDS (default 10), --linux-only, --windows-only.
# Reports; never fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3 idle=10 linux=1 windows=1
while (($#)); do
    case "$1" in
        --runs) runs=${2:?}; shift 2 ;;
        --idle) idle=${2:?}; shift 2 ;;
        --linux-only) windows=0; shift ;;
        --windows-only) linux=0; shift ;;
        *) echo "usage: bench/window_bench.sh [--runs N] [--idle SECONDS] [--linux-only|--windows-only]" >&2; exit 2 ;;
    esac
done

cmake --preset debug >/dev/null
cmake --build --preset debug -j2 --target qm_window_bench QuillmereLauncher >/dev/null
if ((windows)); then
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j2 --target qm_window_bench QuillmereLauncher qm_window_probe >/dev/null
fi

work=$(mktemp -d /tmp/qm_window_bench.XXXXXX)
launcher_pid="" desktop_pid=""
stop_bench() {
    local pid
    for pid in "$launcher_pid" "$desktop_pid"; do
        if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
            kill -9 "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}

if ((windows)); then
    # A virtual display with Wine's server started on it; both builds draw on it. The display
    # and the server end with this script (stop_bench runs first).
    QM_WINE_VIRTUAL_DISPLAY=1 source scripts/wine-env
    trap 'stop_bench; wine_env_stop' EXIT
else
    # Xvfb picks a free display number and tells it through a pipe.
    exec {display_fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -br -dpi 96 2>/dev/null)
    xvfb_pid=$!
    trap 'stop_bench; kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
    read -r -t 60 -u "$display_fd" number || { echo "window_bench: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$number"
fi
export QUILLMERE_LAUNCHER_SCALE=1

ticks_per_second=$(getconf CLK_TCK)
# User and system CPU time of a process so far, in clock ticks (fields 14 and 15 of its stat
# line; the name in parentheses may hold spaces, so they are counted after it).
# Empty when the process has ended meanwhile (a Wine process or the Wine server may go at any
# moment): the figure is then reported as missing, the benchmark goes on.
cpu_ticks() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    sed 's/.*) //' <<<"$stat" | awk '{ print $12 + $13 }'
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A port where nothing listens.
refused_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# kind: linux or windows; runs: how many starts. Prints the first frames of the starts, then the
# idle CPU time of the last one.
measure_launcher() {
    local kind=$1 runs=$2 program start_ms line seen_ms folder run
    if [[ "$kind" == linux ]]; then
        program=build/debug/bin/QuillmereLauncher
    else
        program=build/windows/bin/QuillmereLauncher.exe
    fi
    for run in $(seq 1 "$runs"); do
        folder=$(mktemp -d "$work/$kind.XXXXXX")
        mkdir -p "$folder/launcher" "$folder/runtime"
        chmod 700 "$folder/runtime"
        cp "$program" "$folder/"
        cp "$(dirname "$program")"/assets/*.png "$folder/launcher/"
        cat >"$folder/launcher.json" <<JSON
{ "profile": "bench",
  "update": { "baseUrl": "http://127.0.0.1:$refused_port/", "channel": "stable" } }
JSON
        start_ms=$(now_ms)
        if [[ "$kind" == linux ]]; then
            XDG_RUNTIME_DIR="$folder/runtime" "$folder/$(basename "$program")" </dev/null >/dev/null 2>&1 &
        else
            wine "$folder/$(basename "$program")" </dev/null >/dev/null 2>&1 &
        fi
        launcher_pid=$!
        line=""
        for _ in $(seq 1 6000); do
            line=$(grep -a -o 'Window shown: first frame [0-9]* ms' "$folder/launcher.log" 2>/dev/null || true)
            [[ -n "$line" ]] && break
            sleep 0.01
        done
        seen_ms=$(($(now_ms) - start_ms))
        echo "start $run: ${line:-no first frame logged} (logged); ${seen_ms} ms seen from outside"
        if ((run == runs)) && [[ -n "$line" ]]; then
            # The update run ends at once (connection refused); then nothing moves.
            sleep 3
            local before after server_pid="" server_before=0 server_after=0
            before=$(cpu_ticks "$launcher_pid")
            if [[ "$kind" == windows ]]; then
                server_pid=$(pgrep -n -x wineserver64 || pgrep -n -x wineserver || true)
                [[ -n "$server_pid" ]] && server_before=$(cpu_ticks "$server_pid")
            fi
            sleep "$idle"
            after=$(cpu_ticks "$launcher_pid")
            [[ -n "$server_pid" ]] && server_after=$(cpu_ticks "$server_pid")
            if [[ -z "$before" || -z "$after" ]]; then
                echo "idle with the window open: not measured (the launcher ended meanwhile)"
            else
                awk -v t=$((after - before)) -v hz="$ticks_per_second" -v s="$idle" \
                    'BEGIN { printf "idle with the window open: %.2f s CPU in %d s (%.2f %%)\n", t / hz, s, 100 * t / hz / s }'
            fi
            if [[ -z "$server_before" || -z "$server_after" ]]; then
                [[ -n "$server_pid" ]] && echo "  Wine server meanwhile: not measured (it ended meanwhile)"
            elif [[ -n "$server_pid" ]]; then
                awk -v t=$((server_after - server_before)) -v hz="$ticks_per_second" -v s="$idle" \
                    'BEGIN { printf "  Wine server meanwhile: %.2f s CPU (%.2f %%)\n", t / hz, 100 * t / hz / s }'
            fi
        fi
        kill -9 "$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
        launcher_pid=""
    done
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
if ((linux)); then
    echo "==== Linux window (SDL2, Cairo, Pango)"
    for run in $(seq 1 "$runs"); do
        echo "== qm_window_bench run $run"
        build/debug/bin/qm_window_bench --frames 100 --idle "$idle"
    done
    echo "== QuillmereLauncher"
    measure_launcher linux "$runs"
fi
if ((windows)); then
    echo "==== Windows window under Wine (Win32, GDI, GDI+)"
    echo "== QuillmereLauncher.exe without Wine's desktop running"
    sleep 5
    measure_launcher windows 1
    wine build/windows/bin/qm_window_probe.exe --hold </dev/null >/dev/null 2>&1 &
    desktop_pid=$!
    sleep 3
    for run in $(seq 1 "$runs"); do
        echo "== qm_window_bench.exe run $run"
        wine build/windows/bin/qm_window_bench.exe --frames 100 --idle "$idle" </dev/null 2>/dev/null | tr -d '\r'
    done
    echo "== the floor: a program that links user32 reaching main (qm_window_probe)"
    for run in $(seq 1 "$runs"); do
        wine build/windows/bin/qm_window_probe.exe --started </dev/null 2>/dev/null | tr -d '\r'
    done
    echo "== QuillmereLauncher.exe with Wine's desktop running"
    measure_launcher windows "$runs"
fi
