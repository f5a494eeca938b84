#!/usr/bin/env bash
# A whole update by the headless launcher (`quillmere-update update`) of a channel served by
# `quillmere-publish serve` against the same channel served by nginx, both on 127.0.0.1 plain
# HTTP, side by side (the two take turns, best of --runs each, since the build machine is shared).
# Every run starts from an empty install folder and is checked: exit status 0 and every game
# file's SHA-256 equal to its source's.
# Two sets of real game files from ../shared/data/ (Freedoom 0.13.0, see its README):
#   graphics: the first --files files of graphics/ (small: the channel bundles them);
#   assets: --files files of 64 to 512 KiB (each its own request).
#
# Usage: bench/serve_bench.sh [--files N] [--runs N] [--build DIR] [--data DIR] [--work DIR]
#   defaults: 56 files, 2 runs, build/bench-release (built when absent), ../shared/data beside
#   the project (or beside its worktree's parent).
set -euo pipefail

files=56
runs=2
build=""
data=""
work=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --files) files="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --data) data="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/bench_lib.sh"
build="$(bench_release_build "$here" "$build" quillmere-publish quillmere-update)"
publish="$build/bin/quillmere-publish"
update="$build/bin/quillmere-update"
data="${data:-$(bench_shared_data "$here")}"
command -v nginx >/dev/null || { echo "nginx is needed" >&2; exit 1; }
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/serve-bench.XXXXXX)"
fi
mkdir -p "$work"
serve_pid=""
cleanup() {
    [[ -z "$serve_pid" ]] || { kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; }
    bench_nginx_stop "$work"
    rm -rf "$work"
}
trap cleanup EXIT

bench_unpack_real_game "$data" "$work"
tree="$work/freedoom-0.13.0"
mkdir -p "$work/game-graphics/graphics" "$work/game-assets/assets"
find "$tree/graphics" -maxdepth 1 -type f | sort | head -n "$files" | xargs -r cp -t "$work/game-graphics/graphics"
find "$tree" -type f -size +64k -size -512k | sort | head -n "$files" | xargs -r cp -t "$work/game-assets/assets"
key="$here/keys/development-and-tests-only/update-signing-key.pem"
for set in graphics assets; do
    "$publish" build --game "$work/game-$set" --out "$work/out" --channel "$set" --version 1.0 \
        --build 1 --key "$key" --generated-at 2026-01-01T00:00:00Z >/dev/null
done

"$publish" serve --out "$work/out" --port 0 >"$work/serve.log" 2>&1 &
serve_pid=$!
serve_port=""
for _ in $(seq 1 100); do
    serve_port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/serve.log" | head -n 1)
    [[ -n "$serve_port" ]] && break
    sleep 0.1
done
[[ -n "$serve_port" ]] || { echo "serve did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
nginx_port=$(bench_free_port)
bench_nginx_start "$work" "listen 127.0.0.1:$nginx_port; root $work/out;"

# One update from an empty folder; prints its seconds. Fails the script on a wrong result.
run_update() {  # base set
    local install="$work/install"
    rm -rf "$install"
    mkdir -p "$install"
    local executable
    executable="$(cd "$work/game-$2" && find . -type f | sort | head -n 1)"
    printf '{"update": {"baseUrl": "%s", "channel": "%s"}, "client": {"executable": "%s"}}\n' \
        "$1" "$2" "${executable#./}" >"$install/launcher.json"
    local start status=0
    start=$(bench_now)
    "$update" update --dir "$install" >"$work/update.out" 2>&1 || status=$?
    local seconds
    seconds=$(bench_elapsed "$start")
    if [[ $status -ne 0 ]] || ! bench_same_files "$work/game-$2" "$install"; then
        echo "update of '$2' from $1 failed (exit $status):" >&2
        cat "$work/update.out" "$install/launcher.log" >&2
        exit 1
    fi
    echo "$seconds"
}

declare -A best
for set in graphics assets; do
    count=$(find "$work/game-$set" -type f | wc -l)
    bytes=$(du -sb "$work/game-$set" | cut -f1)
    requests_before=$(wc -l <"$work/access.log")
    for ((round = 1; round <= runs; round++)); do
        s=$(run_update "http://127.0.0.1:$serve_port/" "$set")
        n=$(run_update "http://127.0.0.1:$nginx_port/" "$set")
        best[$set.serve]=$(bench_better "${best[$set.serve]:-$s}" "$s")
        best[$set.nginx]=$(bench_better "${best[$set.nginx]:-$n}" "$n")
    done
    requests=$(( ($(wc -l <"$work/access.log") - requests_before) / runs ))
    echo "Set '$set': $count files, $((bytes / 1024)) KiB, $requests requests per update"
    printf '  %-34s %8s s\n' "quillmere-publish serve:" "${best[$set.serve]}"
    printf '  %-34s %8s s\n' "nginx:" "${best[$set.nginx]}"
    printf '  %-34s %8s (1: serve keeps nginx'"'"'s pace)\n' "ratio nginx / serve:" \
        "$(awk -v a="${best[$set.nginx]}" -v b="${best[$set.serve]}" 'BEGIN { printf "%.2f", a / b }')"
done
echo "each time is a whole update run from an empty folder; best of $runs; machine: $(nproc) cores," \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"
