#!/usr/bin/env bash
# Wall time of the update client's downloadPlan (`qm_bench download`) against curl, fetching the
# same files from the same nginx on 127.0.0.1, for two channels made by quillmere-publish: many
# small-to-medium files and a few large ones. Two transports: plain HTTP/1.1, and HTTPS with
# HTTP/2 (a certificate authority made for the run, trusted by the system store while the
# script runs, which needs root; curl is given it with --cacert and verifies too).
# References, run side by side with qm_bench:
#   curl --parallel --parallel-max 8 (writes only);
#   the same curl followed by sha256sum of everything it fetched (download, then verify), which
#   is the fair match for qm_bench: it checks every byte's SHA-256;
#   aria2c -j8 -x1 (plain HTTP only; it has no HTTP/2).
# The reference tools get exactly the URLs qm_bench asked for (taken from nginx's access log), so
# bundles count the same on every side. Each side runs --runs times (default 2) and the faster
# run counts, because the build machine is shared. qm_bench's peak resident memory is measured
# by /usr/bin/time.
#
# Usage: bench/download_bench.sh [--small] [--only many|large] [--proto http|https|both]
#                                [--runs N] [--build DIR] [--work DIR] [--port N] [--keep]
#   default: 2000 files of 16 KiB to 1 MiB, and 4 files of 256 MiB; both transports.
#   --small: 200 files of 16 KiB to 1 MiB, and 4 files of 16 MiB.
#   --keep: leave the work folder in place; a later run with the same --work reuses the
#   channels published there (publishing 2 GiB takes many minutes on a busy machine).
# The data is random (incompressible), so quillmere-publish makes no .lzma copies; its attempt
# to compress costs publishing time only (several minutes per GiB on a busy 2-core machine).
# qm_bench's time includes fetching and checking the manifest and verifying every staged file's
# SHA-256.
# Goals: qm_bench at least 1.0 x curl-then-sha256sum and 0.75 x raw curl on both sets; peak
# memory below 64 MiB.
set -euo pipefail

small_count=2000
large_mib=256
build=""
work=""
port=""
sets="many large"
protos="http https"
runs=2
while [[ $# -gt 0 ]]; do
    case "$1" in
        --small) small_count=200; large_mib=16; shift ;;
        --only) sets="$2"; shift 2 ;;
        --proto) protos="$2"; [[ "$protos" == both ]] && protos="http https"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --keep) keep_work=1; shift ;;
        -h|--help) sed -n '2,30p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/bench_lib.sh"
build="$(bench_release_build "$here" "$build" qm_bench quillmere-publish)"
bench="$build/bin/qm_bench"
publish="$build/bin/quillmere-publish"
for tool in nginx aria2c curl python3 openssl sha256sum /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
if [[ " $protos " == *" https "* && $(id -u) -ne 0 ]]; then
    echo "the HTTPS mode puts its CA in the system trust store, which needs root" >&2
    exit 1
fi
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/download-bench.XXXXXX)"
fi
mkdir -p "$work"
# Channels already published in the work folder by an earlier --keep run are used again.
to_publish=""
for set in $sets; do
    [[ -f "$work/out/$set/manifest.json" ]] || to_publish="$to_publish $set"
done
port="${port:-$(bench_free_port)}"
tls_port=$(bench_free_port)
key="$here/keys/development-and-tests-only/update-signing-key.pem"

cleanup() {
    bench_nginx_stop "$work"
    bench_untrust_ca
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

bench_make_certificates "$work/tls"
[[ " $protos " != *" https "* ]] || bench_trust_ca "$work/tls/ca.crt"
bench_nginx_start "$work" "listen 127.0.0.1:$port; root $work/out;" "
    server {
        listen 127.0.0.1:$tls_port ssl http2;
        ssl_certificate $work/tls/server.crt;
        ssl_certificate_key $work/tls/server.key;
        root $work/out;
    }"
declare -A base=([http]="http://127.0.0.1:$port/" [https]="https://localhost:$tls_port/")
cacert=(--cacert "$work/tls/ca.crt")

run_qm() {  # proto channel -> prints seconds; leaves qm_bench's report in $work/qm.txt and its
            # peak RSS (KiB, from /usr/bin/time) in $work/qm-rss.txt
    rm -rf "$work/install"
    mkdir -p "$work/install"
    local start
    start=$(bench_now)
    /usr/bin/time -f %M -o "$work/qm-rss.txt" \
        "$bench" download --base "${base[$1]}" --channel "$2" --dir "$work/install" >"$work/qm.txt"
    bench_elapsed "$start"
}
run_aria2() {
    rm -rf "$work/dl"
    mkdir -p "$work/dl"
    local start
    start=$(bench_now)
    aria2c -q -j8 -x1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
        -d "$work/dl" -i "$work/aria2.txt"
    bench_elapsed "$start"
}
run_curl() {  # proto -> prints seconds
    rm -rf "$work/dl"
    mkdir -p "$work/dl"
    local start
    start=$(bench_now)
    if [[ $1 == https ]]; then
        curl -s --fail --http2 "${cacert[@]}" --parallel --parallel-max 8 -K "$work/curl-$1.txt" 2>/dev/null
    else
        curl -s --fail --parallel --parallel-max 8 -K "$work/curl-$1.txt" 2>/dev/null
    fi
    bench_elapsed "$start"
}
# What curl fetched, hashed as a download-then-verify tool would.
run_sha256() {
    local start
    start=$(bench_now)
    (cd "$work/dl" && find . -type f -print0 | xargs -0 sha256sum >/dev/null)
    bench_elapsed "$start"
}
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }

declare -A result
for set in $sets; do
    echo "Channel '$set': one qm_bench run to learn its URLs"
    : >"$work/access.log"
    nginx -p "$work" -c "$work/nginx.conf" -s reopen 2>/dev/null
    run_qm http "$set" >/dev/null
    sleep 0.5
    # Every file URL qm_bench fetched with success, once each, in the order it asked for them.
    awk '($1 == 200 || $1 == 206) && $2 ~ /\/files\// { print $2 }' "$work/access.log" |
        awk '!seen[$0]++' >"$work/paths.txt"
    : >"$work/aria2.txt"
    n=0
    for proto in $protos; do : >"$work/curl-$proto.txt"; done
    while IFS= read -r path; do
        n=$((n + 1))
        printf '%s%s\n  out=f%05d\n' "${base[http]%/}" "$path" "$n" >>"$work/aria2.txt"
        for proto in $protos; do
            printf 'url = "%s%s"\noutput = "%s/dl/f%05d"\n' "${base[$proto]%/}" "$path" "$work" "$n" \
                >>"$work/curl-$proto.txt"
        done
    done <"$work/paths.txt"
    result[$set.urls]=$n
    for proto in $protos; do
        echo "  $proto: $n URLs; timing qm_bench, curl, curl + sha256sum$([[ $proto == http ]] && echo ', aria2c') $runs times each"
        rss=0
        for ((round = 1; round <= runs; round++)); do
            q=$(run_qm "$proto" "$set")
            rss=$(awk -v a="$rss" -v b="$(cat "$work/qm-rss.txt")" 'BEGIN { print (b > a) ? b : a }')
            c=$(run_curl "$proto")
            v=$(add "$c" "$(run_sha256)")
            result[$proto.$set.qm]=$(bench_better "${result[$proto.$set.qm]:-$q}" "$q")
            result[$proto.$set.curl]=$(bench_better "${result[$proto.$set.curl]:-$c}" "$c")
            result[$proto.$set.verify]=$(bench_better "${result[$proto.$set.verify]:-$v}" "$v")
            if [[ $proto == http ]]; then
                a=$(run_aria2)
                result[$proto.$set.aria2]=$(bench_better "${result[$proto.$set.aria2]:-$a}" "$a")
            fi
        done
        result[$proto.$set.rss]=$rss
    done
    result[$set.bytes]=$(awk '/^bytes/ { print $2 }' "$work/qm.txt")
    result[$set.files]=$(awk '/^files/ { print $2 }' "$work/qm.txt")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
for set in $sets; do
    mib=$(awk -v b="${result[$set.bytes]}" 'BEGIN { printf "%.0f", b / 1048576 }')
    echo "Channel '$set': ${result[$set.files]} files, $mib MiB, ${result[$set.urls]} URLs"
    for proto in $protos; do
        qm=${result[$proto.$set.qm]}
        label=$([[ $proto == https ]] && echo "HTTPS + HTTP/2" || echo "HTTP/1.1")
        echo "  $label"
        printf '    %-34s %8s s\n' "qm_bench download:" "$qm"
        printf '    %-34s %8s s\n' "curl --parallel-max 8:" "${result[$proto.$set.curl]}"
        printf '    %-34s %8s s\n' "curl, then sha256sum:" "${result[$proto.$set.verify]}"
        [[ $proto != http ]] || printf '    %-34s %8s s\n' "aria2c -j8 -x1:" "${result[$proto.$set.aria2]}"
        printf '    %-34s %8s (goal: at least 1.0)\n' "ratio curl+sha256sum / qm_bench:" \
            "$(ratio "${result[$proto.$set.verify]}" "$qm")"
        printf '    %-34s %8s (goal: at least 0.75)\n' "ratio curl / qm_bench:" \
            "$(ratio "${result[$proto.$set.curl]}" "$qm")"
        printf '    %-34s %8s MiB (goal: below 64 MiB)\n' "qm_bench peak RSS (time -v):" \
            "$(awk -v k="${result[$proto.$set.rss]}" 'BEGIN { printf "%.1f", k / 1024 }')"
    done
done
echo "server: nginx $(nginx -v 2>&1 | sed 's|.*/||') on 127.0.0.1; machine: $(nproc) cores, load" \
    "$(cut -d' ' -f1-3 /proc/loadavg); best of $runs runs per side"
