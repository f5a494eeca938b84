#!/usr/bin/env bash
# SHA-256 of a large file (`qm_bench sha256` against `sha256sum`) and decoding of an LZMA-alone
# file (`qm_bench lzma-decode` against `xz --format=lzma -d`), side by side on the same files.
# Each side runs twice and the faster run counts, because the build machine is shared.
#
# Usage: bench/integrity_bench.sh [--small] [--bench PATH] [--work DIR]
#   default sizes: 1 GiB to hash, 256 MiB to decode; --small: 128 MiB and 32 MiB.
set -euo pipefail

hash_mib=1024
lzma_mib=256
bench=""
work=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --small) hash_mib=128; lzma_mib=32; shift ;;
        --bench) bench="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "$bench" ]]; then
    for candidate in "$here/build/bench-release/bin/qm_bench" "$here/build/release/bin/qm_bench" \
                     "$here/build/debug/bin/qm_bench"; do
        if [[ -x "$candidate" ]]; then bench="$candidate"; break; fi
    done
fi
if [[ -z "$bench" || ! -x "$bench" ]]; then
    echo "qm_bench not found; build it first (see bench/download_bench.sh) or pass --bench" >&2
    exit 1
fi
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/integrity-bench.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
better() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
# Runs a command twice and prints the shorter wall time.
best_of_two() {
    local first second start
    start=$(now); "$@" >/dev/null; first=$(elapsed "$start")
    start=$(now); "$@" >/dev/null; second=$(elapsed "$start")
    better "$first" "$second"
}
xz_decode() { xz --format=lzma -d -c "$1" >/dev/null; }

echo "Generating $hash_mib MiB to hash and $lzma_mib MiB to compress in $work"
head -c "$((hash_mib * 1048576))" /dev/urandom >"$work/hash.bin"
# Compressible but not trivial: base64 text of random bytes, mixed with runs of real text.
python3 - "$work/plain.bin" "$((lzma_mib * 1048576))" <<'PY'
import base64, os, random, sys
path, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
with open(path, "wb") as f:
    written = 0
    while written < total:
        if rng.random() < 0.5:
            chunk = b" ".join(rng.choice(words) for _ in range(20000))
        else:
            chunk = base64.b64encode(os.urandom(96 * 1024))
        chunk = chunk[: total - written]
        f.write(chunk)
        written += len(chunk)
PY
xz --format=lzma -6 -k "$work/plain.bin"
sync

echo "Hashing (best of two runs each side)"
qm_hash=$(best_of_two "$bench" sha256 "$work/hash.bin")
ref_hash=$(best_of_two sha256sum "$work/hash.bin")
[[ "$("$bench" sha256 "$work/hash.bin" | awk '/^sha256/ { print $2 }')" == "$(sha256sum "$work/hash.bin" | cut -d' ' -f1)" ]] \
    || { echo "qm_bench and sha256sum disagree" >&2; exit 1; }

echo "Decoding (best of two runs each side)"
plain_size=$(stat -c %s "$work/plain.bin")
qm_lzma=$(best_of_two "$bench" lzma-decode "$work/plain.bin.lzma" "$work/decoded.bin" "$plain_size")
cmp -s "$work/plain.bin" "$work/decoded.bin" || { echo "qm_bench decoded wrong bytes" >&2; exit 1; }
rm -f "$work/decoded.bin"
ref_lzma=$(best_of_two xz_decode "$work/plain.bin.lzma")

throughput() { awk -v m="$1" -v s="$2" 'BEGIN { printf "%.1f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
printf '%-44s %7s s %8s MiB/s\n' "qm_bench sha256 ($hash_mib MiB):" "$qm_hash" "$(throughput "$hash_mib" "$qm_hash")"
printf '%-44s %7s s %8s MiB/s\n' "sha256sum ($hash_mib MiB):" "$ref_hash" "$(throughput "$hash_mib" "$ref_hash")"
printf '%-44s %7s (goal: at least 0.95)\n' "throughput ratio qm_bench / sha256sum:" "$(ratio "$ref_hash" "$qm_hash")"
printf '%-44s %7s s %8s MiB/s\n' "qm_bench lzma-decode ($lzma_mib MiB out):" "$qm_lzma" "$(throughput "$lzma_mib" "$qm_lzma")"
printf '%-44s %7s s %8s MiB/s\n' "xz --format=lzma -d ($lzma_mib MiB out):" "$ref_lzma" "$(throughput "$lzma_mib" "$ref_lzma")"
printf '%-44s %7s (goal: at least 0.8)\n' "throughput ratio qm_bench / xz:" "$(ratio "$ref_lzma" "$qm_lzma")"
printf '%-44s %s\n' "compressed size:" "$(stat -c %s "$work/plain.bin.lzma") bytes"
printf '%-44s %s\n' "machine:" "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); best of two runs per side"
