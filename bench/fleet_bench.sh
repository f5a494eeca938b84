#!/usr/bin/env bash
# A thundering herd: --launchers headless launchers (`quillmere-update update`, each with its own
# install folder and launcher.json) started together against one nginx on 127.0.0.1 that limits
# connections and requests, answering 503 beyond them (limit_conn / limit_req). Then the same
# with an outage in the middle: once the herd has made half the steady run's requests, nginx
# stops at once (connections drop, new ones are refused) for --outage seconds, then serves again.
# Reported per set and scenario: completion (launchers that exited 0 AND whose game folder
# matches the channel's source, SHA-256 of every file), wall time, requests served (200/206 in
# nginx's access log) and refused (503), retries ("Download attempt" WARN lines in the launchers'
# logs) and failed document fetches, peak connections (nginx's stub_status, polled every 0.2 s).
# Sets: "synthetic" (--files small files of 1 to 256 KiB) and "real": the first --real-files
# files of Freedoom 0.13.0 from ../shared/data/ (see its README; 0 takes the whole tree of 3,834
# files, 38 MiB per launcher).
#
# With --edges N (N >= 1) the herd instead updates through N nginx caching edges (the README's
# recipe: objects kept for a year, entry documents passed on) in front of a one-node Ceph RADOS
# Gateway (bench/ceph_lib.sh; needs root), launcher i using edge i mod N first and the others as
# mirrors. Half the herd starts at once; halfway through its object requests the next release (a
# quarter of the files changed, one added) is pushed with `quillmere-publish push` while the
# other half starts. Reported per set: launchers
# that exited 0 with a game folder byte-identical to release 1 or to release 2 (goal: all),
# object requests made to the edges and the share served from their caches, counted from the
# edges' access logs by whether nginx asked the origin ($upstream_addr; goal: at least 95 %),
# the push's time and the wall time.
#
# Usage: bench/fleet_bench.sh [--launchers N] [--sets "synthetic real"] [--files N]
#                             [--real-files N] [--outage S] [--conn-limit N] [--rate R]
#                             [--retry-after S] [--edges N]
#                             [--build DIR] [--data DIR] [--work DIR]
#   defaults: 200 launchers, both sets, 40 synthetic files, 200 real files, an outage of 10 s,
#   at most 64 connections and 200 requests per second (burst 100) at nginx: less than the
#   herd asks for; the 503 carries "Retry-After: 2" (--retry-after 0: none); no edges.
set -euo pipefail

launchers=200
sets="synthetic real"
files=40
real_files=200
outage=10
conn_limit=64
rate=200
retry_after=2
edges=0
build=""
data=""
work=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --launchers) launchers="$2"; shift 2 ;;
        --sets) sets="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        --real-files) real_files="$2"; shift 2 ;;
        --outage) outage="$2"; shift 2 ;;
        --conn-limit) conn_limit="$2"; shift 2 ;;
        --rate) rate="$2"; shift 2 ;;
        --retry-after) retry_after="$2"; shift 2 ;;
        --edges) edges="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --data) data="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,34p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/bench_lib.sh"
source "$here/bench/ceph_lib.sh"
build="$(bench_release_build "$here" "$build" quillmere-publish quillmere-update)"
publish="$build/bin/quillmere-publish"
update="$build/bin/quillmere-update"
data="${data:-$(bench_shared_data "$here")}"
for tool in nginx curl python3 sha256sum; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/fleet-bench.XXXXXX)"
fi
mkdir -p "$work"
poll_pid=""
cleanup() {
    [[ -z "$poll_pid" ]] || kill "$poll_pid" 2>/dev/null || true
    bench_nginx_stop "$work"
    local e
    for ((e = 0; e < edges; e++)); do
        bench_nginx_stop "$work/edge$e"
    done
    bench_ceph_stop "$work"
    [[ -n "${QM_BENCH_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

key="$here/keys/development-and-tests-only/update-signing-key.pem"
for set in $sets; do
    game="$work/game-$set"
    mkdir -p "$game"
    case "$set" in
        synthetic)
            python3 - "$game" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(16)
for i in range(count):
    path = os.path.join(root, "data%d" % (i % 4), "asset%03d.pak" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(rng.randint(1024, 256 * 1024)))
PY
            ;;
        real)
            bench_unpack_real_game "$data" "$work"
            (cd "$work/freedoom-0.13.0" && find . -type f | sort >"$work/real.txt")
            ((real_files == 0)) || sed -i "$((real_files + 1)),\$d" "$work/real.txt"
            tar -cf - -C "$work/freedoom-0.13.0" -T "$work/real.txt" | tar -xf - -C "$game"
            rm -rf "$work/freedoom-0.13.0"
            ;;
        *) echo "unknown set $set" >&2; exit 2 ;;
    esac
    "$publish" build --game "$game" --out "$work/out" --channel "$set" --version 1.0 --build 1 \
        --key "$key" --generated-at 2026-01-01T00:00:00Z >/dev/null
done

# The next release of a set: a quarter of the files changed in place (a few bytes flipped, a few
# added), one file added.
next_release() {  # from to
    rm -rf "$2"
    cp -a "$1" "$2"
    python3 - "$2" <<'PY'
import os, sys
root = sys.argv[1]
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
for i, path in enumerate(paths):
    if i % 4 == 1:
        data = bytearray(open(path, "rb").read())
        if data:
            data[len(data) // 2] ^= 0xFF
        data += b"release 2"
        open(path, "wb").write(data)
with open(os.path.join(root, "added in release 2.bin"), "wb") as f:
    f.write(os.urandom(100 * 1024))
PY
}

# One herd through the edges, the next release pushed halfway; prints "completed on_first
# on_second wall object_requests from_origin push_seconds".
run_edge_fleet() {  # set
    local set="$1" fleet="$work/fleet" e i
    rm -rf "$fleet"
    for ((i = 0; i < launchers; i++)); do
        local first=$((i % edges)) mirrors=""
        for ((e = 1; e < edges; e++)); do
            mirrors="$mirrors${mirrors:+, }\"http://127.0.0.1:${edge_ports[(first + e) % edges]}/fleet/\""
        done
        mkdir -p "$fleet/$i"
        printf '{"update": {"baseUrl": "http://127.0.0.1:%s/fleet/", "mirrors": [%s], "channel": "%s"}, "client": {"executable": "%s"}}\n' \
            "${edge_ports[first]}" "$mirrors" "$set" "$executable" >"$fleet/$i/launcher.json"
    done
    for ((e = 0; e < edges; e++)); do
        : >"$work/edge$e/edge.log"
        nginx -p "$work/edge$e" -c "$work/edge$e/nginx.conf" -s reopen 2>/dev/null
    done
    local start pids=() push_pid
    start=$(bench_now)
    launch() {  # first last
        for ((i = $1; i < $2; i++)); do
            mkdir -m 700 "$fleet/$i.run"
            ( status=0
              XDG_RUNTIME_DIR="$fleet/$i.run" "$update" update --dir "$fleet/$i" >"$fleet/$i.out" 2>&1 || status=$?
              echo "$status" >"$fleet/$i.status" ) &
            pids+=($!)
        done
    }
    # The first half of the herd; halfway through its object requests (one per file), or once a
    # quarter of it has finished, release 2 goes up while the second half starts.
    launch 0 $((launchers / 2))
    local half_requests=$((launchers / 2 * count / 2))
    while (($(cat "$work"/edge*/edge.log | grep -c '/objects/' || true) < half_requests)) &&
        (($(find "$fleet" -maxdepth 1 -name '*.status' | wc -l) < launchers / 4)); do
        sleep 0.1
    done
    ( push_start=$(bench_now)
      AWS_ACCESS_KEY_ID="$CEPH_ACCESS_KEY" AWS_SECRET_ACCESS_KEY="$CEPH_SECRET_KEY" HOME="$work" \
          "$publish" push --out "$work/out-next" --channel "$set" --to s3://fleet \
          --endpoint "$CEPH_ENDPOINT" >"$work/push-$set.out" 2>&1
      bench_elapsed "$push_start" >"$work/push-$set.seconds" ) &
    push_pid=$!
    launch $((launchers / 2)) "$launchers"
    wait "$push_pid"
    local push_seconds
    push_seconds=$(cat "$work/push-$set.seconds")
    wait "${pids[@]}"
    local wall completed=0 first_release=0 second_release=0
    wall=$(bench_elapsed "$start")
    for ((i = 0; i < launchers; i++)); do
        [[ "$(cat "$fleet/$i.status")" == 0 ]] || continue
        if bench_same_files "$work/game2-$set" "$fleet/$i"; then
            second_release=$((second_release + 1))
        elif bench_same_files "$work/game-$set" "$fleet/$i"; then
            first_release=$((first_release + 1))
        fi
    done
    completed=$((first_release + second_release))
    # "$status $upstream_cache_status $upstream_addr $request_uri": a request nginx passed on to
    # the origin names the origin's address.
    local figures
    figures=$(cat "$work"/edge*/edge.log |
        awk '$4 ~ /\/objects\// { n++; if ($3 != "-") o++ } END { print n + 0, o + 0 }')
    echo "$completed $first_release $second_release $wall $figures $push_seconds"
}

if ((edges > 0)); then
    [[ $(id -u) -eq 0 ]] || { echo "--edges needs root (Ceph's daemons)" >&2; exit 1; }
    command -v radosgw >/dev/null || { echo "Ceph is missing: run scripts/setup" >&2; exit 1; }
    cp -a "$work/out" "$work/out-next"
    for set in $sets; do
        next_release "$work/game-$set" "$work/game2-$set"
        "$publish" build --game "$work/game2-$set" --out "$work/out-next" --channel "$set" \
            --version 2.0 --build 2 --key "$key" --generated-at 2026-01-02T00:00:00Z >/dev/null
    done
    echo "Starting a one-node Ceph RADOS Gateway in $work/ceph"
    bench_ceph_start "$work"
    bench_ceph_bucket fleet
    # Anonymous reads, as launchers make them.
    printf '%s' '{"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*","Action":["s3:GetObject"],"Resource":["arn:aws:s3:::fleet/*"]}]}' \
        >"$work/policy.json"
    curl -sS -f --aws-sigv4 aws:amz:us-east-1:s3 -u "$CEPH_ACCESS_KEY:$CEPH_SECRET_KEY" -X PUT \
        -T "$work/policy.json" -H "x-amz-content-sha256: $(sha256sum "$work/policy.json" | cut -c1-64)" \
        "$CEPH_ENDPOINT/fleet?policy=" >/dev/null
    edge_ports=()
    for ((e = 0; e < edges; e++)); do
        edge_ports+=("$(bench_free_port)")
        mkdir -p "$work/edge$e"
        # The README's edge: objects cached for a year in 1 MiB slices, one request per object
        # to the origin however many launchers ask at once; everything else passed on.
        bench_nginx_start "$work/edge$e" "listen 127.0.0.1:${edge_ports[e]} backlog=4096;
        sendfile off;
        access_log $work/edge$e/edge.log edge;
        location ~ ^/fleet/[^/]+/objects/ {
            proxy_pass $CEPH_ENDPOINT;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
            proxy_cache edge;
            slice 1m;
            proxy_set_header Range \$slice_range;
            proxy_cache_key \$uri\$slice_range;
            proxy_cache_valid 200 206 365d;
            proxy_cache_lock on;
            proxy_cache_lock_timeout 120s;
            proxy_cache_lock_age 120s;
        }
        location / {
            proxy_pass $CEPH_ENDPOINT;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
            proxy_cache off;
        }" "log_format edge '\$status \$upstream_cache_status \$upstream_addr \$request_uri';
    proxy_cache_path $work/edge$e/cache levels=1:2 keys_zone=edge:16m max_size=8g inactive=1h use_temp_path=off;"
    done
    for set in $sets; do
        AWS_ACCESS_KEY_ID="$CEPH_ACCESS_KEY" AWS_SECRET_ACCESS_KEY="$CEPH_SECRET_KEY" HOME="$work" \
            "$publish" push --out "$work/out" --channel "$set" --to s3://fleet \
            --endpoint "$CEPH_ENDPOINT" >/dev/null
        executable="$(cd "$work/game-$set" && find . -type f | sort | head -n 1)"
        executable="${executable#./}"
        count=$(find "$work/game-$set" -type f | wc -l)
        echo "Set '$set': $count files, $(du -sk "$work/game-$set" | cut -f1) KiB per launcher;" \
            "$launchers launchers through $edges edges"
        # shellcheck disable=SC2046
        set -- $(run_edge_fleet "$set")
        printf '  %s of %s byte-identical to a whole release (%s on release 1, %s on release 2), %s s\n' \
            "$1" "$launchers" "$2" "$3" "$4"
        printf '  %s object requests at the edges, %s reached the origin: %s %% served by the edges (goal: 95)\n' \
            "$5" "$6" "$(awk -v n="$5" -v o="$6" 'BEGIN { printf "%.1f", n ? 100 * (n - o) / n : 0 }')"
        printf '  release 2 pushed halfway in %s s: %s\n' "$7" "$(tail -n 1 "$work/push-$set.out")"
    done
    echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
    exit 0
fi

port=$(bench_free_port)
# The limits apply to the channel, not to the status page the script polls. All launchers come
# from 127.0.0.1, so the limits are keyed on the port (never empty: nginx does not count requests
# with an empty key): they bound the whole herd.
limits="limit_conn_zone \$server_port zone=fleet_conn:1m;
    limit_req_zone \$server_port zone=fleet_req:1m rate=${rate}r/s;
    limit_conn_status 503;
    limit_req_status 503;"
bench_nginx_start "$work" "listen 127.0.0.1:$port backlog=4096; root $work/out;
        location = /nginx_status { stub_status; }
        location / {
            limit_conn fleet_conn $conn_limit;
            limit_req zone=fleet_req burst=$((rate / 2)) nodelay;
            $( ((retry_after > 0)) && echo "error_page 503 @busy;" )
        }
        # A busy service says when to come back, as an operator would set it up.
        location @busy {
            add_header Retry-After $retry_after always;
            return 503;
        }" "$limits"
# Polls stub_status; the highest "Active connections" less the poll's own is the peak. It ends
# with the script.
poll_connections() {
    local peak=0 active
    while kill -0 $$ 2>/dev/null; do
        active=$(curl -s "http://127.0.0.1:$port/nginx_status" | awk '/^Active connections/ { print $3 - 1 }')
        if [[ -n "$active" ]] && ((active > peak)); then
            peak=$active
            echo "$peak" >"$work/peak.txt"
        fi
        sleep 0.2
    done
}

# One herd; prints "completed wall served refused retries documents peak".
run_fleet() {  # set outage_seconds outage_after_requests
    local set="$1" fleet="$work/fleet"
    rm -rf "$fleet"
    local i
    for ((i = 0; i < launchers; i++)); do
        mkdir -p "$fleet/$i"
        printf '{"update": {"baseUrl": "http://127.0.0.1:%s/", "channel": "%s"}, "client": {"executable": "%s"}}\n' \
            "$port" "$set" "$executable" >"$fleet/$i/launcher.json"
    done
    : >"$work/access.log"
    nginx -p "$work" -c "$work/nginx.conf" -s reopen 2>/dev/null
    echo 0 >"$work/peak.txt"
    poll_connections &
    poll_pid=$!
    local start pids=()
    start=$(bench_now)
    for ((i = 0; i < launchers; i++)); do
        # Each launcher stands for a player's machine: its own runtime folder holds its
        # single-instance lock.
        mkdir -m 700 "$fleet/$i.run"
        ( status=0
          XDG_RUNTIME_DIR="$fleet/$i.run" "$update" update --dir "$fleet/$i" >"$fleet/$i.out" 2>&1 || status=$?
          echo "$status" >"$fleet/$i.status" ) &
        pids+=($!)
    done
    if (($2 > 0)); then
        # The outage begins once the herd has fetched the given count of files: mid-download.
        while (($(grep -vc ' /nginx_status ' "$work/access.log" || true) < $3)); do
            sleep 0.05
        done
        # Stopped at once (not gracefully): every connection drops and new ones are refused.
        nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null
        sleep "$2"
        nginx -p "$work" -c "$work/nginx.conf"
    fi
    wait "${pids[@]}"
    local wall
    wall=$(bench_elapsed "$start")
    kill "$poll_pid" 2>/dev/null || true
    wait "$poll_pid" 2>/dev/null || true
    poll_pid=""
    local completed=0
    for ((i = 0; i < launchers; i++)); do
        if [[ "$(cat "$fleet/$i.status")" == 0 ]] && bench_same_files "$work/game-$set" "$fleet/$i"; then
            completed=$((completed + 1))
        fi
    done
    local served refused retries documents
    served=$(awk '($1 == 200 || $1 == 206) && $2 != "/nginx_status"' "$work/access.log" | wc -l)
    refused=$(awk '$1 == 503' "$work/access.log" | wc -l)
    retries=$(cat "$fleet"/*/launcher.log | grep -c 'WARN.*Download attempt' || true)
    documents=$(cat "$fleet"/*/launcher.log | grep 'HTTP GET' | grep -vc 'launcher-manifest.json' || true)
    echo "$completed $wall $served $refused $retries $documents $(cat "$work/peak.txt")"
}

report() {  # label figures...
    printf '  %-26s %4s of %s verified, %7s s, %6s served, %6s refused (503), %5s retries, %4s document failures, peak %4s connections\n' \
        "$1" "$2" "$launchers" "$3" "$4" "$5" "$6" "$7" "$8"
}

for set in $sets; do
    executable="$(cd "$work/game-$set" && find . -type f | sort | head -n 1)"
    executable="${executable#./}"
    count=$(find "$work/game-$set" -type f | wc -l)
    echo "Set '$set': $count files, $(du -sk "$work/game-$set" | cut -f1) KiB per launcher; $launchers launchers"
    # shellcheck disable=SC2046
    set -- $(run_fleet "$set" 0 0)
    report "steady:" "$@"
    # The outage begins halfway through the steady run's requests.
    at=$(($3 / 2))
    # shellcheck disable=SC2046
    set -- $(run_fleet "$set" "$outage" "$at")
    report "outage of ${outage} s:" "$@"
    echo "    (the outage began after $at requests, half the steady run's)"
done
echo "nginx: limit_conn $conn_limit, limit_req ${rate} r/s (burst $((rate / 2))), 503 beyond (Retry-After: $retry_after);" \
    "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
