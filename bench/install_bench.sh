#!/usr/bin/env bash
# The install engine against plain tools over the same files, side by side (the two sides take
# turns, best of --rounds each, because the build machine is shared):
#   verification of an unchanged install with a warm hash cache (`qm_bench verify`) against
#     `find DIR -type f -printf '%s %T@\n'`; goal: at most 1.5 times its time;
#   repair, every file hashed (`qm_bench verify ... full`) against `sha256sum` over the same
#     files (through xargs); goal: at least 0.95 of its throughput;
#   apply of replaced files under the journal (`qm_bench apply`) against a C++ loop of
#     std::filesystem::rename calls moving each staged file over its installed one
#     (`qm_bench rename-loop`); goal: at most 2 times its time.
# qm_bench times its own work (verify: loading the hash cache, comparing, saving it when it
# changed, with the load shown apart too, since the update run loads the cache before it
# verifies; apply: applyInstallPlan, with the commit shown apart); the tools' times are the wall
# times of their processes. Every round prepares the apply files afresh and runs `sync` before
# timing, so neither side pays for the other's dirty pages.
#
# Usage: bench/install_bench.sh [--small] [--verify-files N] [--repair-mib N] [--apply-files N]
#                               [--rounds N] [--only verify|repair|apply] [--bench PATH]
#                               [--work DIR]
#   defaults: 100000 files to verify, 2048 MiB to repair (in files of 1 to 15 MiB), 10000
#   files to apply, 3 rounds. --small: 10000, 256 MiB, 1000.
set -euo pipefail

verify_files=100000
repair_mib=2048
apply_files=10000
rounds=3
sets="verify repair apply"
bench=""
work=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --small) verify_files=10000; repair_mib=256; apply_files=1000; shift ;;
        --verify-files) verify_files="$2"; shift 2 ;;
        --repair-mib) repair_mib="$2"; shift 2 ;;
        --apply-files) apply_files="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --only) sets="$2"; shift 2 ;;
        --bench) bench="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -z "$bench" ]]; then
    bench="$here/build/bench-release/bin/qm_bench"
    if [[ ! -x "$bench" ]]; then
        echo "Building qm_bench (Release) in $here/build/bench-release"
        cmake -S "$here" -B "$here/build/bench-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DQM_BUILD_TESTS=OFF >/dev/null
        cmake --build "$here/build/bench-release" -j2 --target qm_bench >/dev/null
    fi
fi
[[ -x "$bench" ]] || { echo "$bench not found" >&2; exit 1; }
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/install-bench.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
better() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }

# Writes files below $1/game and their list ("size sha256 path", paths relative to $1) to $2.
# $3: number of files; $4 and $5: smallest and largest size in bytes.
make_tree() {
    python3 - "$@" <<'PY'
import hashlib, os, random, sys
root, listing, count, low, high = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
rng = random.Random(2026)
lines = []
with open(listing, "w") as out:
    for i in range(count):
        rel = "game/d%03d/f%06d.bin" % (i % 250, i)
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size = rng.randint(low, high)
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        lines.append("%d %s %s\n" % (size, hashlib.sha256(data).hexdigest(), rel))
    # Published manifests list their files in path order.
    out.writelines(sorted(lines, key=lambda line: line.split(" ", 2)[2]))
PY
}

declare -A result

if [[ " $sets " == *" verify "* ]]; then
    echo "Verification: $verify_files files"
    make_tree "$work/verify" "$work/verify.txt" "$verify_files" 512 4096
    "$bench" verify "$work/verify" "$work/verify.txt" >/dev/null  # fills the hash cache
    "$bench" verify "$work/verify" "$work/verify.txt" | grep -q '^hashed no' ||
        { echo "the hash cache did not take" >&2; exit 1; }
    qm=""; ref=""; load=""
    for ((i = 0; i < rounds; i++)); do
        start=$(now); find "$work/verify" -type f -printf '%s %T@\n' >/dev/null; t=$(elapsed "$start")
        ref=$(better "${ref:-$t}" "$t")
        "$bench" verify "$work/verify" "$work/verify.txt" >"$work/out.txt"
        t=$(field seconds <"$work/out.txt"); qm=$(better "${qm:-$t}" "$t")
        t=$(field cache_load_seconds <"$work/out.txt"); load=$(better "${load:-$t}" "$t")
    done
    result[verify.qm]=$qm; result[verify.ref]=$ref; result[verify.load]=$load
    rm -rf "$work/verify"
fi

if [[ " $sets " == *" repair "* ]]; then
    # Files of 1 to 15 MiB, as many as make the size asked for.
    repair_files=$((repair_mib / 8))
    [[ $repair_files -gt 0 ]] || repair_files=1
    echo "Repair: $repair_files files, about $repair_mib MiB"
    make_tree "$work/repair" "$work/repair.txt" "$repair_files" 1048576 15728640
    awk '{ print $3 }' "$work/repair.txt" | sed "s|^|$work/repair/|" | tr '\n' '\0' >"$work/repair.lst"
    cat "$work/repair.lst" | xargs -0 cat >/dev/null  # both sides read from the page cache
    bytes=$(awk '{ s += $1 } END { printf "%d", s }' "$work/repair.txt")
    qm=""; ref=""
    for ((i = 0; i < rounds; i++)); do
        start=$(now); xargs -0 sha256sum <"$work/repair.lst" >/dev/null; t=$(elapsed "$start")
        ref=$(better "${ref:-$t}" "$t")
        t=$("$bench" verify "$work/repair" "$work/repair.txt" full | field seconds)
        qm=$(better "${qm:-$t}" "$t")
    done
    result[repair.qm]=$qm; result[repair.ref]=$ref; result[repair.mib]=$((bytes / 1048576))
    rm -rf "$work/repair"
fi

if [[ " $sets " == *" apply "* ]]; then
    echo "Apply: $apply_files replaced files of 4 KiB"
    qm=""; ref=""; commit=""
    for ((i = 0; i < rounds; i++)); do
        "$bench" prepare-replace "$work/apply" "$apply_files" 4096; sync
        "$bench" rename-loop "$work/apply" "$apply_files" >"$work/out.txt"
        t=$(field seconds <"$work/out.txt"); ref=$(better "${ref:-$t}" "$t")
        "$bench" prepare-replace "$work/apply" "$apply_files" 4096; sync
        "$bench" apply "$work/apply" "$apply_files" >"$work/out.txt"
        t=$(field seconds <"$work/out.txt"); qm=$(better "${qm:-$t}" "$t")
        t=$(field commit_seconds <"$work/out.txt"); commit=$(better "${commit:-$t}" "$t")
    done
    result[apply.qm]=$qm; result[apply.ref]=$ref; result[apply.commit]=$commit
    rm -rf "$work/apply"
fi

echo
if [[ -n "${result[verify.qm]:-}" ]]; then
    printf '%-48s %8s s (loading hashcache.txt: %s s)\n' \
        "qm_bench verify, warm cache ($verify_files files):" "${result[verify.qm]}" \
        "${result[verify.load]}"
    printf '%-48s %8s s\n' "find -type f -printf '%s %T@\\n':" "${result[verify.ref]}"
    printf '%-48s %8s (goal: at most 1.5)\n' "time ratio qm_bench / find:" \
        "$(ratio "${result[verify.qm]}" "${result[verify.ref]}")"
fi
if [[ -n "${result[repair.qm]:-}" ]]; then
    mib=${result[repair.mib]}
    printf '%-48s %8s s %8s MiB/s\n' "qm_bench verify full ($mib MiB):" "${result[repair.qm]}" \
        "$(awk -v m="$mib" -v s="${result[repair.qm]}" 'BEGIN { printf "%.0f", m / s }')"
    printf '%-48s %8s s %8s MiB/s\n' "sha256sum (xargs, $mib MiB):" "${result[repair.ref]}" \
        "$(awk -v m="$mib" -v s="${result[repair.ref]}" 'BEGIN { printf "%.0f", m / s }')"
    printf '%-48s %8s (goal: at least 0.95)\n' "throughput ratio qm_bench / sha256sum:" \
        "$(ratio "${result[repair.ref]}" "${result[repair.qm]}")"
fi
if [[ -n "${result[apply.qm]:-}" ]]; then
    printf '%-48s %8s s (commit %s s)\n' "qm_bench apply ($apply_files replaced files):" \
        "${result[apply.qm]}" "${result[apply.commit]}"
    printf '%-48s %8s s\n' "rename loop (C++, std::filesystem::rename):" "${result[apply.ref]}"
    printf '%-48s %8s (goal: at most 2)\n' "time ratio qm_bench / rename loop:" \
        "$(ratio "${result[apply.qm]}" "${result[apply.ref]}")"
fi
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); best of $rounds rounds per side"
