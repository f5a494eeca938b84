#!/usr/bin/env bash
# Times `quillmere-publish push` of a channel built from the real game data (../shared/data,
# Freedoom 0.13.0) into an empty prefix of a real S3 store (a one-node Ceph RADOS Gateway started
# here) against `s3cmd sync` of the same built tree into another empty prefix, side by side.
# Goal: push at least 2 times faster. Needs root and Ceph (scripts/setup installs both tools).
#
# Usage: bench/push_bench.sh [--tool PATH] [--data DIR] [--work DIR] [--jobs N]
#   defaults: the release build of build/bench-release (built when absent), push's own default
#   of 8 uploads at once, a folder in /tmp.
set -euo pipefail

tool=""
work=""
data=""
jobs=8
while [[ $# -gt 0 ]]; do
    case "$1" in
        --tool) tool="$2"; shift 2 ;;
        --data) data="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/bench_lib.sh"
source "$here/bench/ceph_lib.sh"
[[ $(id -u) -eq 0 ]] || { echo "push_bench needs root (Ceph's daemons)" >&2; exit 1; }
command -v radosgw >/dev/null && command -v s3cmd >/dev/null ||
    { echo "Ceph or s3cmd is missing: run scripts/setup" >&2; exit 1; }
if [[ -z "$tool" ]]; then
    tool="$(bench_release_build "$here" "" quillmere-publish)/bin/quillmere-publish"
fi
[[ -x "$tool" ]] || { echo "$tool not found" >&2; exit 1; }
data="${data:-$(bench_shared_data "$here")}"
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/push-bench.XXXXXX)"
fi
trap 'bench_ceph_stop "$work"; [[ "$work" == /tmp/push-bench.* ]] && rm -rf "$work"' EXIT

bench_unpack_real_game "$data" "$work"
echo "Building the channel from Freedoom 0.13.0"
"$tool" build --game "$work/freedoom-0.13.0" --out "$work/out" --channel stable --version 1.0 \
    --build 1 --key "$here/keys/development-and-tests-only/update-signing-key.pem" \
    --generated-at 2026-01-01T00:00:00Z >/dev/null

echo "Starting a one-node Ceph RADOS Gateway in $work/ceph"
bench_ceph_start "$work"
bench_ceph_bucket bench
cat >"$work/s3cfg" <<CFG
[default]
access_key = $CEPH_ACCESS_KEY
secret_key = $CEPH_SECRET_KEY
host_base = ${CEPH_ENDPOINT#http://}
host_bucket = ${CEPH_ENDPOINT#http://}
use_https = False
signature_v2 = False
bucket_location = us-east-1
CFG

echo "quillmere-publish push --jobs $jobs"
start=$(bench_now)
AWS_ACCESS_KEY_ID="$CEPH_ACCESS_KEY" AWS_SECRET_ACCESS_KEY="$CEPH_SECRET_KEY" HOME="$work" \
    "$tool" push --out "$work/out" --channel stable --to s3://bench/push --endpoint "$CEPH_ENDPOINT" \
    --jobs "$jobs" | tail -1
push_seconds=$(bench_elapsed "$start")

echo "s3cmd sync"
start=$(bench_now)
s3cmd -c "$work/s3cfg" --no-progress sync "$work/out/stable/" s3://bench/s3cmd/stable/ >/dev/null
s3cmd_seconds=$(bench_elapsed "$start")

count=$(find "$work/out/stable" -type f | wc -l)
bytes=$(du -sb "$work/out/stable" | cut -f1)
printf '\n%-32s %8.1f s\n' "quillmere-publish push:" "$push_seconds"
printf '%-32s %8.1f s\n' "s3cmd sync:" "$s3cmd_seconds"
printf '%-32s %8.2f (goal: at least 2)\n' "ratio (s3cmd / push):" \
    "$(awk -v a="$s3cmd_seconds" -v b="$push_seconds" 'BEGIN { print a / b }')"
printf '%-32s %d files, %d MiB, %d cores, load %s\n' "channel:" "$count" "$((bytes / 1048576))" \
    "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
