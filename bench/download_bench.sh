#!/usr/bin/env bash
# Wall time of the update client's downloadPlan (`qm_bench download`) against `aria2c -j8 -x1`
# and `curl --parallel --parallel-max 8`, fetching the same files from the same nginx on
# 127.0.0.1 (plain HTTP), for two channels made by quillmere-publish: many small-to-medium files
# and a few large ones. The reference tools get exactly the URLs qm_bench asked for (taken from
# nginx's access log), so bundles count the same on every side. Each side runs twice and the
# faster run counts, because the build machine is shared. Also prints qm_bench's peak resident
# memory.
#
# Usage: bench/download_bench.sh [--small] [--only many|large] [--build DIR] [--work DIR] [--port N]
#                                [--keep]
#   default: 2000 files of 16 KiB to 1 MiB, and 4 files of 256 MiB.
#   --small: 200 files of 16 KiB to 1 MiB, and 4 files of 16 MiB.
#   --keep: leave the work folder in place; a later run with the same --work reuses the
#   channels published there (publishing 2 GiB takes many minutes on a busy machine).
# The data is random (incompressible), so quillmere-publish makes no .lzma copies; its attempt
# to compress costs publishing time only (several minutes per GiB on a busy 2-core machine).
# qm_bench's time includes fetching and checking the manifest and verifying every staged file's
# SHA-256; the reference tools only write the bytes.
set -euo pipefail

small_count=2000
large_mib=256
build=""
work=""
port=""
sets="many large"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --small) small_count=200; large_mib=16; shift ;;
        --only) sets="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --keep) keep_work=1; shift ;;
        -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "$build" ]]; then
    build="$here/build/bench-release"
    if [[ ! -x "$build/bin/qm_bench" ]]; then
        echo "Building qm_bench and quillmere-publish (Release) in $build"
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
        cmake --build "$build" -j2 --target qm_bench quillmere-publish >/dev/null
    fi
fi
bench="$build/bin/qm_bench"
publish="$build/bin/quillmere-publish"
for tool in "$bench" "$publish"; do
    [[ -x "$tool" ]] || { echo "$tool not found" >&2; exit 1; }
done
for tool in nginx aria2c curl python3; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/download-bench.XXXXXX)"
fi
mkdir -p "$work"
# Channels already published in the work folder by an earlier --keep run are used again.
to_publish=""
for set in $sets; do
    [[ -f "$work/out/$set/manifest.json" ]] || to_publish="$to_publish $set"
done
if [[ -z "$port" ]]; then
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi
key="$here/keys/development-and-tests-only/update-signing-key.pem"

nginx_conf="$work/nginx.conf"
stop_nginx() {
    if [[ -f "$work/nginx.pid" ]]; then
        nginx -p "$work" -c "$nginx_conf" -s quit 2>/dev/null || true
        sleep 0.5
    fi
}
cleanup() {
    stop_nginx
    [[ -n "${keep_work:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

[[ -z "$to_publish" ]] || echo "Generating the game folders in $work"
QM_BENCH_SETS="$to_publish" python3 - "$work" "$small_count" "$large_mib" <<'PY'
import os, random, sys
work, count, large_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(2026)
def write(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 1 << 22)
            f.write(os.urandom(n))
            left -= n
sets = os.environ.get("QM_BENCH_SETS", "many large").split()
for i in range(count if "many" in sets else 0):
    write(os.path.join(work, "game-many", "data%02d" % (i % 20), "asset%05d.pak" % i),
          rng.randint(16 * 1024, 1024 * 1024))
for i in range(4 if "large" in sets else 0):
    write(os.path.join(work, "game-large", "archive%d.pak" % i), large_mib * 1024 * 1024)
PY

for set in $to_publish; do
    echo "quillmere-publish build --channel $set"
    "$publish" build --game "$work/game-$set" --out "$work/out" --channel "$set" --version 1.0 \
        --build 1 --key "$key" --generated-at 2026-01-01T00:00:00Z >/dev/null
done
rm -rf "$work/game-many" "$work/game-large"

cat >"$nginx_conf" <<CONF
user root;
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 1024; }
http {
    log_format uri '\$status \$request_uri';
    access_log $work/access.log uri;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    client_body_temp_path $work/nginx-tmp;
    proxy_temp_path $work/nginx-tmp;
    fastcgi_temp_path $work/nginx-tmp;
    uwsgi_temp_path $work/nginx-tmp;
    scgi_temp_path $work/nginx-tmp;
    server {
        listen 127.0.0.1:$port;
        root $work/out;
    }
}
CONF
mkdir -p "$work/nginx-tmp"
nginx -p "$work" -c "$nginx_conf"
base="http://127.0.0.1:$port/"

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
better() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }

run_qm() {  # channel -> prints seconds; leaves qm_bench's report in $work/qm.txt
    rm -rf "$work/install"
    mkdir -p "$work/install"
    local start
    start=$(now)
    "$bench" download --base "$base" --channel "$1" --dir "$work/install" >"$work/qm.txt"
    elapsed "$start"
}
run_aria2() {
    rm -rf "$work/dl"
    mkdir -p "$work/dl"
    local start
    start=$(now)
    aria2c -q -j8 -x1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
        -d "$work/dl" -i "$work/aria2.txt"
    elapsed "$start"
}
run_curl() {
    rm -rf "$work/dl"
    mkdir -p "$work/dl"
    local start
    start=$(now)
    curl -s --fail --parallel --parallel-max 8 -K "$work/curl.txt" 2>/dev/null
    elapsed "$start"
}

declare -A result
for set in $sets; do
    echo "Channel '$set': one qm_bench run to learn its URLs"
    : >"$work/access.log"
    nginx -p "$work" -c "$nginx_conf" -s reopen 2>/dev/null
    run_qm "$set" >/dev/null
    sleep 0.5
    # Every file URL qm_bench fetched with success, once each, in the order it asked for them.
    awk '($1 == 200 || $1 == 206) && $2 ~ /\/files\// { print $2 }' "$work/access.log" |
        awk '!seen[$0]++' >"$work/paths.txt"
    : >"$work/aria2.txt"
    : >"$work/curl.txt"
    n=0
    while IFS= read -r path; do
        n=$((n + 1))
        printf '%s%s\n  out=f%05d\n' "${base%/}" "$path" "$n" >>"$work/aria2.txt"
        printf 'url = "%s%s"\noutput = "%s/dl/f%05d"\n' "${base%/}" "$path" "$work" "$n" >>"$work/curl.txt"
    done <"$work/paths.txt"
    echo "  $n URLs; timing qm_bench, aria2c and curl twice each"
    qm_times=()
    aria2_times=()
    curl_times=()
    for round in 1 2; do
        qm_times+=("$(run_qm "$set")")
        cp "$work/qm.txt" "$work/qm-$set-$round.txt"
        aria2_times+=("$(run_aria2)")
        curl_times+=("$(run_curl)")
    done
    result[$set.qm]=$(better "${qm_times[@]}")
    result[$set.aria2]=$(better "${aria2_times[@]}")
    result[$set.curl]=$(better "${curl_times[@]}")
    result[$set.urls]=$n
    result[$set.bytes]=$(awk '/^bytes/ { print $2 }' "$work/qm.txt")
    result[$set.rss]=$(cat "$work"/qm-"$set"-*.txt | awk '/^peak_rss_kib/ { if ($2 > m) m = $2 } END { print m }')
    result[$set.files]=$(awk '/^files/ { print $2 }' "$work/qm.txt")
done

echo
for set in $sets; do
    qm=${result[$set.qm]}
    aria2=${result[$set.aria2]}
    curl_s=${result[$set.curl]}
    faster=$(better "$aria2" "$curl_s")
    mib=$(awk -v b="${result[$set.bytes]}" 'BEGIN { printf "%.0f", b / 1048576 }')
    echo "Channel '$set': ${result[$set.files]} files, $mib MiB, ${result[$set.urls]} URLs"
    printf '  %-30s %8s s\n' "qm_bench download:" "$qm"
    printf '  %-30s %8s s\n' "aria2c -j8 -x1:" "$aria2"
    printf '  %-30s %8s s\n' "curl --parallel-max 8:" "$curl_s"
    printf '  %-30s %8s (above 1: qm_bench is faster; goal: at least 1)\n' "ratio faster ref / qm_bench:" \
        "$(awk -v a="$faster" -v b="$qm" 'BEGIN { printf "%.2f", a / b }')"
    printf '  %-30s %8s MiB (goal for 1 GiB: below 64 MiB)\n' "qm_bench peak RSS:" \
        "$(awk -v k="${result[$set.rss]}" 'BEGIN { printf "%.1f", k / 1024 }')"
done
echo "server: nginx on 127.0.0.1:$port, plain HTTP; machine: $(nproc) cores, load" \
    "$(cut -d' ' -f1-3 /proc/loadavg); best of two runs per side"
