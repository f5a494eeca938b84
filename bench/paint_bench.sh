#!/usr/bin/env bash
# The whole window painted off screen (qm_paint_bench): the Linux build (Cairo and Pango) and
# the Windows build under Wine (GDI+ and GDI) side by side, with the ratio of their repaints.
# Options: --frames N (default 100), --png FOLDER (each build's pictures in FOLDER/linux and
# FOLDER/windows). Reports; never fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."

frames=100 png=""
while (($#)); do
    case "$1" in
        --frames) frames=${2:?}; shift 2 ;;
        --png) png=${2:?}; shift 2 ;;
        *) echo "usage: bench/paint_bench.sh [--frames N] [--png FOLDER]" >&2; exit 2 ;;
    esac
done

for preset in debug windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j2 --target qm_paint_bench >/dev/null
done

run() {  # build-name command...
    local args=(--frames "$frames")
    if [[ -n "$png" ]]; then
        mkdir -p "$png/$1"
        args+=(--png "$(cd "$png/$1" && pwd)")
    fi
    shift
    "$@" "${args[@]}" | tr -d '\r'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== Linux (Cairo, Pango)"
linux=$(run linux build/debug/bin/qm_paint_bench)
echo "$linux"
echo "== Windows under Wine (GDI+, GDI)"
# shellcheck source=/dev/null
windows=$(source scripts/wine-env && run windows wine build/windows/bin/qm_paint_bench.exe)
echo "$windows"

median() { sed -n "s/^scale $1.*median \([0-9.]*\) ms.*/\1/p"; }
for scale in 1.00 1.25; do
    l=$(median "$scale" <<<"$linux")
    w=$(median "$scale" <<<"$windows")
    if [[ -n "$l" && -n "$w" ]]; then
        awk -v s="$scale" -v l="$l" -v w="$w" \
            'BEGIN { printf "scale %s: repaint median Windows/Wine %.2f ms, Linux %.2f ms, ratio %.1f\n", s, w, l, w / l }'
    fi
done
