#!/usr/bin/env bash
# Times `quillmere-publish build` against the same work done by sha256sum plus
# `xz --format=lzma -6` over the same files, each of the two on all cores (xargs -P$(nproc)),
# on two sets: a generated game folder of mixed data (text, sparse binary tables and random
# bytes, a third each: a third of the bytes cannot be compressed), and the real game data of
# ../shared/data/ (Freedoom 0.13.0, see its README). Goal: a ratio of at least 2.
#
# Usage: bench/publish_bench.sh [--size MiB] [--files N] [--sets "mixed real"] [--tool PATH]
#                               [--data DIR] [--work DIR]
#   defaults: 1024 MiB in 2000 files, both sets, the release build of build/bench-release (built
#   when absent), a folder in /tmp.
set -euo pipefail

size_mib=1024
files=2000
tool=""
work=""
data=""
sets="mixed real"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --size) size_mib="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        --tool) tool="$2"; shift 2 ;;
        --sets) sets="$2"; shift 2 ;;
        --data) data="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/bench_lib.sh"
if [[ -z "$tool" ]]; then
    tool="$(bench_release_build "$here" "" quillmere-publish)/bin/quillmere-publish"
fi
[[ -x "$tool" ]] || { echo "$tool not found" >&2; exit 1; }
data="${data:-$(bench_shared_data "$here")}"
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/publish-bench.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
fi
game="$work/game-mixed"
mkdir -p "$game"

if [[ " $sets " == *" mixed "* ]]; then
    echo "Generating $files files, $size_mib MiB of mixed data in $game"
    python3 - "$game" "$files" "$size_mib" <<'PY'
import os, random, sys
root, count, size_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
total = size_mib * 1024 * 1024
rng = random.Random(1524)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
text = b" ".join(rng.choice(words) for _ in range(900000))          # about 6 MiB of text
table = bytes(rng.choice((0, 0, 0, 1, 2, 255, rng.randrange(256))) for _ in range(4 << 20))  # sparse binary
# Three quarters of the files are small (bundled); the rest carry most of the bytes.
small = count * 3 // 4
small_bytes = min(total // 20, small * 16384)
sizes = [max(1, int(small_bytes / small * rng.uniform(0.2, 1.8))) for _ in range(small)]
left = total - sum(sizes)
large = count - small
weights = [rng.uniform(0.3, 1.7) for _ in range(large)]
scale = left / sum(weights)
sizes += [max(1, int(w * scale)) for w in weights]
for i, size in enumerate(sizes):
    kind = i % 3
    folder = os.path.join(root, "data%02d" % (i % 37))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "file%05d.%s" % (i, ("txt", "bin", "pak", "raw")[kind])), "wb") as f:
        written = 0
        while written < size:
            n = min(size - written, 1 << 20)
            if kind == 0:
                o = rng.randrange(len(text) - n) if len(text) > n else 0
                chunk = text[o:o + n]
            elif kind == 1:
                o = rng.randrange(len(table) - n) if len(table) > n else 0
                chunk = table[o:o + n]
            else:
                chunk = os.urandom(n)           # already compressed data
            f.write(chunk[:n] if len(chunk) >= n else chunk + bytes(n - len(chunk)))
            written += n
PY
fi
if [[ " $sets " == *" real "* ]]; then
    bench_unpack_real_game "$data" "$work"
    mv "$work/freedoom-0.13.0" "$work/game-real"
fi
sync

cores=$(nproc)
for set in $sets; do
    game="$work/game-$set"
    echo "Set '$set': quillmere-publish build ($tool)"
    start=$(bench_now)
    "$tool" build --game "$game" --out "$work/out" --channel "$set" --version 1.0 --build 1 --allow-same-build \
        --key "$here/keys/development-and-tests-only/update-signing-key.pem" --generated-at 2026-01-01T00:00:00Z >/dev/null
    tool_seconds=$(bench_elapsed "$start")

    echo "Set '$set': sha256sum + xz --format=lzma -6, each through xargs -P$cores"
    start=$(bench_now)
    find "$game" -type f -print0 | xargs -0 -P"$cores" -n 64 sha256sum >/dev/null
    find "$game" -type f -print0 | xargs -0 -P"$cores" -I{} xz --format=lzma -6 -c {} >/dev/null
    pair_seconds=$(bench_elapsed "$start")

    count=$(find "$game" -type f | wc -l)
    bytes=$(du -sb "$game" | cut -f1)
    printf '\n%-40s %8.1f s\n' "quillmere-publish build:" "$tool_seconds"
    printf '%-40s %8.1f s\n' "sha256sum + xz --format=lzma -6 (-P$cores):" "$pair_seconds"
    printf '%-40s %8.2f (goal: at least 2)\n' "ratio (pair / tool):" \
        "$(awk -v a="$pair_seconds" -v b="$tool_seconds" 'BEGIN { print a / b }')"
    printf '%-40s %d files, %d MiB, %d cores, load %s\n\n' "input ($set):" "$count" \
        "$((bytes / 1048576))" "$cores" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
