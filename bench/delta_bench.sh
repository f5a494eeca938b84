#!/usr/bin/env bash
# Patches and Zstandard copies, side by side in one run, for three updates of a game:
#   (a) an archive with 1 % of its 4 KiB blocks rewritten
#   (b) the same archive with 8 MiB inserted in the middle
#   (c) real game data at two releases (../shared/data/: Freedoom 0.12.1 and 0.13.0), as a
#       channel of many files and, packed with `tar -cf`, as one archive
# For each: the bytes an update downloads with patches, with whole files and with .lzma copies
# (from the manifests quillmere-publish wrote), against `xdelta3 -9` and `zstd -19
# --patch-from --long` run directly on the same pair; the update's wall time and served bytes
# (quillmere-update against nginx on 127.0.0.1, release 1 installed first); the launcher's apply
# speed and private memory for the largest patch (`qm_bench zstd-decode`, mapped files not
# counted) beside `zstd -d --patch-from`. Then the copies: size and decode speed of the .zst and
# .lzma copies of the packed release (c), through the launcher's decoders.
#
# Usage: bench/delta_bench.sh [--small | --mib N] [--only "a b c-tree c-tar"] [--build DIR]
#                             [--work DIR] [--port N] [--keep]
#   default: a 512 MiB archive; --small: 64 MiB. --keep leaves the work folder in place.
# Goals: (a) and (b) download at most 3 % of the file, patch within 10 % of the best reference
# tool, apply at least 300 MB/s, private memory below 256 MiB (for a 2 GiB file); .zst decoding
# at least 10 times the .lzma decoder, its size within 10 % of the .lzma copy.
set -euo pipefail

archive_mib=512
build=""
work=""
port=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --small) archive_mib=64; shift ;;
        --mib) archive_mib="$2"; shift 2 ;;
        --only) only="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --port) port="$2"; shift 2 ;;
        --keep) keep_work=1; shift ;;
        -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
source "$here/bench/bench_lib.sh"
# QM_BENCH_DATA names another folder for the shared data.
data="${QM_BENCH_DATA:-$(bench_shared_data "$here")}"
build="$(bench_release_build "$here" "$build" qm_bench quillmere-publish quillmere-update)"
bench="$build/bin/qm_bench"
publish="$build/bin/quillmere-publish"
update="$build/bin/quillmere-update"
for tool in "$bench" "$publish" "$update"; do
    [[ -x "$tool" ]] || { echo "$tool not found" >&2; exit 1; }
done
for tool in nginx xdelta3 zstd xz python3 tar /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
cases="a b"
if [[ -f "$data/freedoom-0.12.1.tar.xz" && -f "$data/freedoom-0.13.0.tar.xz" ]]; then
    cases="a b c-tree c-tar"
else
    echo "No game data at $data: case (c) is left out"
fi
[[ -z "${only:-}" ]] || cases="$only"
[[ -n "$work" ]] || work="$(mktemp -d /tmp/delta-bench.XXXXXX)"
mkdir -p "$work"
[[ -n "$port" ]] || port=$(bench_free_port)
key="$here/keys/development-and-tests-only/update-signing-key.pem"
cleanup() {
    bench_nginx_stop "$work"
    [[ -n "${keep_work:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

now() { bench_now; }
elapsed() { bench_elapsed "$1"; }
size_of() { stat -c %s "$1"; }

echo "Making the releases in $work"
python3 - "$work" "$archive_mib" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(2026)
size = mib << 20
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
old = bytearray()
while len(old) < size:  # randbytes takes at most 256 MiB at once
    old += rng.randbytes(min(size - len(old), 64 << 20))
write(f"{work}/a-1/data/archive.bin", old)
write(f"{work}/b-1/data/archive.bin", old)
new = bytearray(old)
blocks = size // 4096
for block in rng.sample(range(blocks), blocks // 100):
    new[block * 4096:(block + 1) * 4096] = rng.randbytes(4096)
write(f"{work}/a-2/data/archive.bin", new)
middle = size // 2
write(f"{work}/b-2/data/archive.bin", old[:middle] + rng.randbytes(8 << 20) + old[middle:])
PY
if [[ "$cases" == *c-tree* ]]; then
    for release in 1:0.12.1 2:0.13.0; do
        n=${release%%:*}
        version=${release#*:}
        mkdir -p "$work/c-tree-$n" "$work/c-tar-$n/data"
        tar -xJf "$data/freedoom-$version.tar.xz" -C "$work/c-tree-$n" --strip-components=1
        # Fixed names, owners and times: the archive changes only where the game's files do.
        tar -cf "$work/c-tar-$n/data/archive.bin" -C "$work/c-tree-$n" --sort=name \
            --owner=0 --group=0 --numeric-owner --mtime=2020-01-01 .
    done
fi

# The game client an update run checks for at its end.
for case in $cases; do
    for n in 1 2; do
        printf '#!/bin/sh\necho quillmere\n' >"$work/$case-$n/Quillmere"
        chmod +x "$work/$case-$n/Quillmere"
    done
done

# Release 1 of each case is kept as a copy of its channel to install from; release 2 is built over it.
declare -A publish_seconds
for case in $cases; do
    echo "quillmere-publish build: $case, releases 1 and 2"
    "$publish" build --game "$work/$case-1" --out "$work/out" --channel "$case" --version 1.0 \
        --build 1 --key "$key" --generated-at 2026-01-01T00:00:00Z >/dev/null
    # A manifest names its channel: the copy keeps the name under a base URL of its own.
    rm -rf "$work/out/release1/$case"
    mkdir -p "$work/out/release1"
    cp -a "$work/out/$case" "$work/out/release1/$case"
    start=$(now)
    "$publish" build --game "$work/$case-2" --out "$work/out" --channel "$case" --version 2.0 \
        --build 2 --key "$key" --generated-at 2026-01-01T00:00:00Z >/dev/null
    publish_seconds[$case]=$(elapsed "$start")
done

bench_nginx_start "$work" "listen 127.0.0.1:$port; root $work/out;"

run_update() {  # install folder, channel, [folder below the root] -> seconds
    printf '{"update":{"baseUrl":"http://127.0.0.1:%s/%s","channel":"%s"}}\n' "$port" "${3:-}" "$2" \
        >"$1/launcher.json"
    local start
    start=$(now)
    "$update" update --dir "$1" >/dev/null
    elapsed "$start"
}

# Bytes of release 2's changed files: through patches (from release 1), whole, as .lzma copies.
manifest_bytes() {
    python3 - "$work/out/release1/$1/manifest.json" "$work/out/$1/manifest.json" <<'PY'
import json, sys
old = {f["path"]: f["sha256"] for f in json.load(open(sys.argv[1]))["files"]}
patched = whole = lzma = 0
for f in json.load(open(sys.argv[2]))["files"]:
    if old.get(f["path"]) == f["sha256"]:
        continue
    plain = f["size"]
    copy = f.get("zstd", f.get("lzma", {})).get("size", plain)
    patch = [p["size"] for p in f.get("patches", []) if p["from"] == old.get(f["path"])]
    patched += patch[0] if patch else copy
    whole += plain
    lzma += f.get("lzma", {}).get("size", plain)
print(patched, whole, lzma)
PY
}

for case in $cases; do
    read -r patched whole lzma <<<"$(manifest_bytes "$case")"
    rm -rf "$work/install"
    mkdir -p "$work/install"
    run_update "$work/install" "$case" release1/ >/dev/null
    : >"$work/access.log"
    nginx -p "$work" -c "$work/nginx.conf" -s reopen
    seconds=$(run_update "$work/install" "$case")
    sleep 0.5
    served=$(awk '$2 ~ /\/(files|patches)\// { s += $5 } END { print s + 0 }' "$work/access.log")
    echo
    echo "Case $case: changed files $(awk -v b="$whole" 'BEGIN { printf "%.1f", b / 1048576 }') MiB"
    printf '  %-34s %12s bytes\n' "download with patches:" "$patched"
    printf '  %-34s %12s bytes\n' "download of whole files:" "$whole"
    printf '  %-34s %12s bytes\n' "download of .lzma copies:" "$lzma"
    printf '  %-34s %12s bytes, %s s wall (release 1 -> 2)\n' "quillmere-update served:" "$served" "$seconds"
    printf '  %-34s %12s s\n' "quillmere-publish build of 2:" "${publish_seconds[$case]}"
    if [[ "$case" == c-tree ]]; then
        continue
    fi
    # One file: the references made on the same pair, and the apply side by side.
    old="$work/$case-1/data/archive.bin"
    new="$work/$case-2/data/archive.bin"
    from=$(sha256sum "$old" | cut -d' ' -f1)
    patch="$work/out/$case/patches/data/archive.bin/$from.zst"
    start=$(now)
    xdelta3 -9 -f -e -s "$old" "$new" "$work/ref.xd3"
    xdelta_seconds=$(elapsed "$start")
    start=$(now)
    zstd -q -19 -f --long=31 --patch-from="$old" "$new" -o "$work/ref.zst" 2>/dev/null
    zstd_seconds=$(elapsed "$start")
    printf '  %-34s %12s bytes (%s %% of the file)\n' "quillmere patch:" \
        "$( [[ -f "$patch" ]] && size_of "$patch" || echo none)" \
        "$( [[ -f "$patch" ]] && awk -v p="$(size_of "$patch")" -v f="$(size_of "$new")" 'BEGIN { printf "%.2f", 100 * p / f }' || echo -)"
    printf '  %-34s %12s bytes, made in %s s\n' "xdelta3 -9:" "$(size_of "$work/ref.xd3")" "$xdelta_seconds"
    printf '  %-34s %12s bytes, made in %s s\n' "zstd -19 --long --patch-from:" "$(size_of "$work/ref.zst")" "$zstd_seconds"
    if [[ -f "$patch" ]]; then
        "$bench" zstd-decode "$patch" "$work/applied.bin" "$(size_of "$new")" "$old" >"$work/apply.txt"
        cmp -s "$work/applied.bin" "$new" || echo "  APPLIED PATCH DIFFERS FROM THE NEW FILE"
        start=$(now)
        zstd -q -d -f --long=31 --patch-from="$old" "$patch" -o "$work/applied-zstd.bin"
        printf '  %-34s %8s MiB/s, private peak %s MiB (zstd -d: %s s, launcher: %s s)\n' \
            "launcher apply:" "$(awk '/^MiB\/s/ { print $2 }' "$work/apply.txt")" \
            "$(awk '/^peak_private_kib/ { printf "%.1f", $2 / 1024 }' "$work/apply.txt")" \
            "$(elapsed "$start")" "$(awk '/^seconds/ { print $2 }' "$work/apply.txt")"
        rm -f "$work/applied.bin" "$work/applied-zstd.bin"
    fi
done

if [[ "$cases" == *c-tar* ]]; then
    tarfile="$work/c-tar-2/data/archive.bin"
    copies="$work/out/c-tar/files/data/archive.bin"
    echo
    echo "Copies of the packed release 2 ($(awk -v b="$(size_of "$tarfile")" 'BEGIN { printf "%.1f", b / 1048576 }') MiB):"
    # Each decoder beside its own command-line tool on the same copy, decoding to a file.
    declare -A speed
    for kind in lzma zst; do
        [[ -f "$copies.$kind" ]] || { echo "  no .$kind copy"; continue; }
        if [[ $kind == lzma ]]; then
            "$bench" lzma-decode "$copies.$kind" "$work/decoded.bin" "$(size_of "$tarfile")" >"$work/$kind.txt"
            start=$(now)
            xz -q -d -c --format=lzma "$copies.$kind" >"$work/decoded-tool.bin"
            tool="xz -d"
        else
            "$bench" zstd-decode "$copies.$kind" "$work/decoded.bin" "$(size_of "$tarfile")" >"$work/$kind.txt"
            start=$(now)
            zstd -q -d -f --long=31 "$copies.$kind" -o "$work/decoded-tool.bin"
            tool="zstd -d"
        fi
        tool_seconds=$(elapsed "$start")
        speed[$kind]=$(awk '/^MiB\/s/ { print $2 }' "$work/$kind.txt")
        printf '  %-6s %12s bytes, decoded at %s MiB/s (%s s; %s: %s s)\n' ".$kind" \
            "$(size_of "$copies.$kind")" "${speed[$kind]}" \
            "$(awk '/^seconds/ { print $2 }' "$work/$kind.txt")" "$tool" "$tool_seconds"
    done
    if [[ -n "${speed[lzma]:-}" && -n "${speed[zst]:-}" ]]; then
        printf '  %-6s %s x the .lzma decoder (goal 10), size %s %% of .lzma (goal within 10)\n' \
            ".zst" "$(awk -v z="${speed[zst]}" -v l="${speed[lzma]}" 'BEGIN { printf "%.1f", z / l }')" \
            "$(awk -v z="$(size_of "$copies.zst")" -v l="$(size_of "$copies.lzma")" 'BEGIN { printf "%.1f", 100 * z / l }')"
    fi
    rm -f "$work/decoded.bin" "$work/decoded-tool.bin"
fi
echo
echo "server: nginx on 127.0.0.1:$port, plain HTTP; machine: $(nproc) cores, load" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
