#!/usr/bin/env bash
# Patch day: --launchers headless launchers hold the real game data's older release (Freedoom
# 0.12.1 from ../shared/data/, see its README) when the next one (0.13.0) is made current while
# all of them wait to play. The update service is nginx on 127.0.0.1 behind a front that caps its
# total sending rate at --rate-mbit (a small origin's uplink: one token bucket shared by every
# connection). Two modes side by side:
#   plain      no launcher pre-loads: each fetches its whole update once 0.13.0 is current.
#   preloaded  every launcher pre-loads the staged 0.13.0 beforehand (`quillmere-update preload
#              --dir`, not timed).
# In both, 0.13.0 is staged (build --upcoming) before and made current by `release`.
# Measured from the release moment: the bytes nginx sent (bodies, from its access log; entry
# documents and objects apart), and the wall time until the last launcher's `update` exited 0
# with its game folder matching 0.13.0 (SHA-256 of every file), i.e. until all can play.
# Goals: pre-loaded, at most 1 % of the plain mode's bytes and the fleet ready 5 x sooner.
#
# Usage: bench/patch_day.sh [--launchers N] [--rate-mbit M] [--modes "plain preloaded"]
#                           [--preload-jobs N] [--build DIR] [--data DIR] [--work DIR]
#   defaults: 200 launchers, 100 Mbit/s, both modes, 16 pre-loads at once.
# Needs root only to raise the open-file limit; the work folder takes launchers x 40 MiB.
set -euo pipefail

launchers=200
rate_mbit=100
modes="plain preloaded"
preload_jobs=16
build=""
data=""
work=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --launchers) launchers="$2"; shift 2 ;;
        --rate-mbit) rate_mbit="$2"; shift 2 ;;
        --modes) modes="$2"; shift 2 ;;
        --preload-jobs) preload_jobs="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --data) data="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/bench_lib.sh"
build="$(bench_release_build "$here" "$build" quillmere-publish quillmere-update)"
publish="$build/bin/quillmere-publish"
update="$build/bin/quillmere-update"
data="${data:-$(bench_shared_data "$here")}"
for tool in nginx python3 sha256sum; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
for release in 0.12.1 0.13.0; do
    [[ -f "$data/freedoom-$release.tar.xz" ]] || {
        echo "$data/freedoom-$release.tar.xz is absent: this bench needs the real game data (see its README)" >&2
        exit 1
    }
done
if [[ " $modes " == *" preloaded "* ]] && ! "$update" preload --help >/dev/null 2>&1; then
    echo "$update has no 'preload' command: build a launcher that pre-loads, or --modes plain" >&2
    exit 1
fi
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/patch-day.XXXXXX)"
fi
mkdir -p "$work"
front_pid=""
cleanup() {
    [[ -z "$front_pid" ]] || kill "$front_pid" 2>/dev/null || true
    bench_nginx_stop "$work"
    [[ -n "${QM_BENCH_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT
ulimit -n 8192 2>/dev/null || true

for release in 0.12.1 0.13.0; do
    tar -xJf "$data/freedoom-$release.tar.xz" -C "$work"
    mv "$work/freedoom-$release" "$work/game-$release"
done
executable="$(cd "$work/game-0.12.1" && find . -type f ! -name '.*' | sort | sed -n 1p)"
executable="${executable#./}"

origin=$(bench_free_port)
bench_nginx_start "$work" "listen 127.0.0.1:$origin backlog=4096; root $work/out;"

# The front: a TCP relay to nginx whose sending to clients, all connections together, stays
# under the rate (16 KiB slices handed out in turn, first come first served).
front=$(bench_free_port)
cat >"$work/front.py" <<'PY'
import asyncio, sys, time
listen, upstream, rate = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
next_free = 0.0
async def paced(n):
    global next_free
    now = time.monotonic()
    start = max(now, next_free)
    next_free = start + n / rate
    if start > now:
        await asyncio.sleep(start - now)
async def pump(reader, writer, pace):
    try:
        while True:
            chunk = await reader.read(16384)
            if not chunk:
                break
            if pace:
                await paced(len(chunk))
            writer.write(chunk)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass
async def serve(client_reader, client_writer):
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, up_writer, False),
                         pump(up_reader, client_writer, True))
async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", listen, backlog=4096)
    async with server:
        await server.serve_forever()
asyncio.run(main())
PY
python3 "$work/front.py" "$front" "$origin" "$((rate_mbit * 1000000 / 8))" &
front_pid=$!
key="$here/keys/development-and-tests-only/update-signing-key.pem"

publish_release() {  # version build extra...
    local version="$1" number="$2"
    shift 2
    "$publish" build --game "$work/game-$version" --out "$work/out" --channel stable \
        --version "$version" --build "$number" --key "$key" "$@" >/dev/null
}

point_at() {  # port: every launcher's launcher.json names that port
    local i
    for ((i = 0; i < launchers; i++)); do
        printf '{"update": {"baseUrl": "http://127.0.0.1:%s/", "channel": "stable"}, "client": {"executable": "%s"}}\n' \
            "$1" "$executable" >"$work/fleet/$i/launcher.json"
    done
}

# The channel (0.12.1 current, 0.13.0 staged) and one launcher holding 0.12.1, made once; each
# mode starts from copies of them.
publish_release 0.12.1 1
mkdir -p "$work/seed" "$work/seed.run"
printf '{"update": {"baseUrl": "http://127.0.0.1:%s/", "channel": "stable"}, "client": {"executable": "%s"}}\n' \
    "$origin" "$executable" >"$work/seed/launcher.json"
XDG_RUNTIME_DIR="$work/seed.run" "$update" update --dir "$work/seed" >"$work/seed.out" 2>&1
# Staged in both modes, so the release moment is the same step; only the preloaded fleet looks
# at it beforehand.
publish_release 0.13.0 2 --upcoming
mv "$work/out" "$work/out-staged"

# One patch day; prints "ready wall documents_bytes object_bytes requests failed_preloads".
run_day() {  # mode
    local mode="$1" fleet="$work/fleet" i
    rm -rf "$work/out" "$fleet"
    cp -a "$work/out-staged" "$work/out"
    mkdir -p "$fleet"
    for ((i = 0; i < launchers; i++)); do
        cp -a "$work/seed" "$fleet/$i"
        mkdir -m 700 "$fleet/$i.run"
    done
    local failed_preloads=0
    if [[ "$mode" == preloaded ]]; then
        # Days before the release: not timed, and straight from the origin.
        point_at "$origin"
        for ((i = 0; i < launchers; i++)); do echo "$i"; done |
            xargs -P "$preload_jobs" -I{} sh -c \
                'XDG_RUNTIME_DIR="$1/{}.run" "$2" preload --dir "$1/{}" >"$1/{}.preload" 2>&1 || echo "{}" >>"$1/preload-failed"' \
                _ "$fleet" "$update"
        [[ ! -f "$fleet/preload-failed" ]] || failed_preloads=$(wc -l <"$fleet/preload-failed")
    fi
    point_at "$front"
    : >"$work/access.log"
    nginx -p "$work" -c "$work/nginx.conf" -s reopen 2>/dev/null
    sleep 0.5
    local start pids=()
    start=$(bench_now)
    # The release moment.
    "$publish" release --out "$work/out" --channel stable --build 2 >/dev/null
    for ((i = 0; i < launchers; i++)); do
        ( status=0
          XDG_RUNTIME_DIR="$fleet/$i.run" "$update" update --dir "$fleet/$i" >"$fleet/$i.out" 2>&1 || status=$?
          echo "$status" >"$fleet/$i.status" ) &
        pids+=($!)
    done
    wait "${pids[@]}"
    local wall ready=0
    wall=$(bench_elapsed "$start")
    for ((i = 0; i < launchers; i++)); do
        if [[ "$(cat "$fleet/$i.status")" == 0 ]] && bench_same_files "$work/game-0.13.0" "$fleet/$i"; then
            ready=$((ready + 1))
        fi
    done
    # Bodies sent: objects (and legacy copies) apart from the entry documents.
    awk '{ if ($2 ~ /\/objects\// || $2 ~ /\/files\// || $2 ~ /\/patches\//) o += $5; else d += $5; n++ }
         END { printf "%d %d %d", d, o, n }' "$work/access.log" >"$work/bytes.txt"
    echo "$ready $wall $(cat "$work/bytes.txt") $failed_preloads"
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

echo "Patch day: $launchers launchers, Freedoom 0.12.1 installed, 0.13.0 released;" \
    "the service sends at most $rate_mbit Mbit/s in all"
declare -A total wall_of
for mode in $modes; do
    # shellcheck disable=SC2046
    set -- $(run_day "$mode")
    total[$mode]=$(($3 + $4))
    wall_of[$mode]=$2
    printf '  %-10s %4s of %s ready, %8s s until all can play, %s sent (%s entry documents, %s objects), %s requests' \
        "$mode:" "$1" "$launchers" "$2" "$(mib $(($3 + $4)))" "$(mib "$3")" "$(mib "$4")" "$5"
    [[ "$mode" != preloaded ]] || printf ', %s pre-loads failed' "$6"
    echo
done
if [[ -n "${total[plain]:-}" && -n "${total[preloaded]:-}" ]]; then
    awk -v p="${total[preloaded]}" -v q="${total[plain]}" -v a="${wall_of[preloaded]}" -v b="${wall_of[plain]}" \
        'BEGIN { printf "  pre-loaded/plain: %.2f %% of the bytes (goal <= 1 %%), ready %.1f x sooner (goal >= 5 x)\n",
                 (q > 0 ? 100 * p / q : 0), (a > 0 ? b / a : 0) }'
fi
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
