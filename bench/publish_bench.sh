#!/usr/bin/env bash
# Times `quillmere-publish build` on a generated game folder of mixed data against the same
# work done by sha256sum plus `xz --format=lzma -6` over the same files, one after the other.
#
# Usage: bench/publish_bench.sh [--size MiB] [--files N] [--tool PATH] [--work DIR]
#   defaults: 1024 MiB in 2000 files, build/release or build/debug tool, a folder in /tmp.
set -euo pipefail

size_mib=1024
files=2000
tool=""
work=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --size) size_mib="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        --tool) tool="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "$tool" ]]; then
    for candidate in "$here/build/release/bin/quillmere-publish" "$here/build/debug/bin/quillmere-publish"; do
        if [[ -x "$candidate" ]]; then tool="$candidate"; break; fi
    done
fi
if [[ -z "$tool" || ! -x "$tool" ]]; then
    echo "quillmere-publish not found; build it first or pass --tool" >&2
    exit 1
fi
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/publish-bench.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
fi
game="$work/game"
mkdir -p "$game"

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
    kind = i % 4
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
            elif kind == 2:
                chunk = os.urandom(n)           # already compressed data
            else:
                half = n // 2
                o = rng.randrange(len(text) - half) if len(text) > half else 0
                chunk = os.urandom(n - half) + text[o:o + half]
            f.write(chunk[:n] if len(chunk) >= n else chunk + bytes(n - len(chunk)))
            written += n
PY
sync

echo "quillmere-publish build ($tool)"
start=$(date +%s.%N)
"$tool" build --game "$game" --out "$work/out" --channel bench --version 1.0 --build 1 --allow-same-build \
    --key "$here/keys/development-and-tests-only/update-signing-key.pem" --generated-at 2026-01-01T00:00:00Z >/dev/null
tool_seconds=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { print a - b }')

echo "sha256sum + xz --format=lzma -6"
start=$(date +%s.%N)
find "$game" -type f -print0 | xargs -0 sha256sum >/dev/null
find "$game" -type f -print0 | while IFS= read -r -d '' f; do xz --format=lzma -6 -c "$f" >/dev/null; done
pair_seconds=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { print a - b }')

bytes=$(du -sb "$game" | cut -f1)
printf '\n%-34s %8.1f s\n' "quillmere-publish build:" "$tool_seconds"
printf '%-34s %8.1f s\n' "sha256sum + xz --format=lzma -6:" "$pair_seconds"
printf '%-34s %8.2f (above 1: the tool is faster)\n' "ratio (pair / tool):" "$(awk -v a="$pair_seconds" -v b="$tool_seconds" 'BEGIN { print a / b }')"
printf '%-34s %d files, %d bytes, %d cores\n' "input:" "$files" "$bytes" "$(nproc)"
