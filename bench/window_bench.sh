#!/usr/bin/env bash
# The window's figures under Xvfb: time from process start to the first frame on screen, a full
# repaint and an animation tick's repaint at scale 1.0, and the CPU time over idle seconds.
# Options: --runs N (default 3), --idle SECONDS (default 10). Reports; never fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=3 idle=10
while (($#)); do
    case "$1" in
        --runs) runs=${2:?}; shift 2 ;;
        --idle) idle=${2:?}; shift 2 ;;
        *) echo "usage: bench/window_bench.sh [--runs N] [--idle SECONDS]" >&2; exit 2 ;;
    esac
done

cmake --preset debug >/dev/null
cmake --build --preset debug -j2 --target qm_window_bench >/dev/null
bench=build/debug/bin/qm_window_bench

# Xvfb picks a free display number and tells it through a pipe.
exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -br -dpi 96 2>/dev/null)
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
read -r -t 60 -u "$display_fd" number || { echo "window_bench: Xvfb did not start" >&2; exit 1; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq 1 "$runs"); do
    echo "== run $run"
    DISPLAY=":$number" QUILLMERE_LAUNCHER_SCALE=1 "$bench" --frames 100 --idle "$idle"
done
