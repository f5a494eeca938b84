#!/usr/bin/env bash
# The JSON reader the launcher uses for downloaded documents (`qm_json_bench`) against Python's
# json module and jq, side by side on the same files: a generated manifest of 200,000 files
# (parse speed and peak memory, also through parseManifest) and a 32 MiB array of zeros, the
# cheapest text for the most values (the document's bytes for each byte of text). Each side runs
# its parse RUNS times in one process and the fastest counts, because the machine is shared.
#
# Usage: bench/json_bench.sh [--files N] [--zeros-mib N] [--runs N] [--tree] [--bench PATH]
#                            [--work DIR]
#   --tree also times parseJson's value tree (how documents were read before; it takes about
#   60 bytes for each byte of text, some 2 GB for the zeros).
set -euo pipefail

files=200000
zeros_mib=32
runs=3
tree=0
bench=""
work=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --files) files="$2"; shift 2 ;;
        --zeros-mib) zeros_mib="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --tree) tree=1; shift ;;
        --bench) bench="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

here="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/bench_lib.sh
source "$here/bench/bench_lib.sh"
if [[ -z "$bench" ]]; then
    bench="$(bench_release_build "$here" "" qm_json_bench)/bin/qm_json_bench"
fi
[[ -x "$bench" ]] || { echo "qm_json_bench not found at $bench" >&2; exit 1; }
if [[ -z "$work" ]]; then
    work="$(mktemp -d /tmp/json-bench.XXXXXX)"
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

echo "Generating a manifest of $files files and $zeros_mib MiB of zeros in $work"
python3 - "$work/manifest.json" "$files" <<'PY'
import json, random, sys
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
def digest():
    return "%064x" % rng.getrandbits(256)
entries = []
for i in range(count):
    entry = {"path": "data/area%03d/pack%02d/asset_%06d.bin" % (i % 700, i % 37, i),
             "size": rng.randint(1, 50_000_000), "sha256": digest()}
    if i % 10 == 0:
        entry["critical"] = True
    if i % 3 == 0:
        entry["lzma"] = {"size": rng.randint(1, 20_000_000), "sha256": digest()}
    if i % 2 == 0:
        entry["zstd"] = {"size": rng.randint(1, 20_000_000), "sha256": digest()}
    if i % 50 == 0:
        entry["patches"] = [{"from": digest(), "size": rng.randint(1, 900_000), "sha256": digest()}]
    entries.append(entry)
manifest = {"schema": 2, "product": "Quillmere", "version": "1.4.0", "build": 140,
            "protocolBuild": 1524, "channel": "stable", "generatedAt": "2026-12-18T04:00:00Z",
            "objects": "objects/", "files": entries, "removed": ["old/readme.txt"]}
with open(path, "w") as out:
    json.dump(manifest, out, separators=(",", ":"))
PY
python3 - "$work/zeros.json" "$((zeros_mib * 1048576))" <<'PY'
import sys
path, total = sys.argv[1], int(sys.argv[2])
count = (total - 1) // 2
with open(path, "w") as out:
    out.write("[" + "0," * (count - 1) + "0]")
PY

# "seconds peak_kib" of Python's json.load, best of RUNS in one process.
python_parse() {  # file
    python3 - "$1" "$runs" <<'PY'
import json, resource, sys, time
path, runs = sys.argv[1], int(sys.argv[2])
with open(path, "rb") as f:
    data = f.read()
best = 1e30
for _ in range(runs):
    start = time.perf_counter()
    value = json.loads(data)
    best = min(best, time.perf_counter() - start)
    del value
print("%.4f %d" % (best, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
PY
}

# "seconds peak_kib" of jq reading the file once (its wall time includes starting up).
jq_parse() {  # file
    if ! command -v jq >/dev/null; then
        echo "- -"
        return
    fi
    local best="" line
    for _ in $(seq 1 "$runs"); do
        line=$(/usr/bin/time -f '%e %M' jq length "$1" 2>&1 >/dev/null | tail -n 1)
        if [[ -z "$best" ]] || awk -v a="${line% *}" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then
            best="$line"
        fi
    done
    echo "$best"
}

field() { grep -oE "(^| )$2=[^ ]+" <<<"$1" | cut -d= -f2; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }'; }

echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
manifest_mib=$(awk -v b="$(stat -c %s "$work/manifest.json")" 'BEGIN { printf "%.1f", b / 1048576 }')
printf '\nManifest of %s files, %s MiB:\n' "$files" "$manifest_mib"
printf '  %-34s %9s %9s %14s\n' "reader" "seconds" "MiB/s" "peak RSS MiB"
doc=$("$bench" document "$work/manifest.json" "$runs")
man=$("$bench" manifest "$work/manifest.json" "$runs")
read -r py_s py_kib <<<"$(python_parse "$work/manifest.json")"
read -r jq_s jq_kib <<<"$(jq_parse "$work/manifest.json")"
printf '  %-34s %9s %9s %14s\n' "JsonDocument" "$(field "$doc" seconds)" "$(field "$doc" mib_per_s)" \
    "$(mib "$(field "$doc" peak_rss_kib)")"
printf '  %-34s %9s %9s %14s\n' "parseManifest (document + model)" "$(field "$man" seconds)" \
    "$(field "$man" mib_per_s)" "$(mib "$(field "$man" peak_rss_kib)")"
if ((tree)); then
    tre=$("$bench" tree "$work/manifest.json" "$runs")
    printf '  %-34s %9s %9s %14s\n' "parseJson value tree" "$(field "$tre" seconds)" \
        "$(field "$tre" mib_per_s)" "$(mib "$(field "$tre" peak_rss_kib)")"
fi
printf '  %-34s %9s %9s %14s\n' "python3 json.loads" "$py_s" \
    "$(awk -v m="$manifest_mib" -v s="$py_s" 'BEGIN { printf "%.1f", m / s }')" "$(mib "$py_kib")"
if [[ "$jq_s" != "-" ]]; then
    printf '  %-34s %9s %9s %14s\n' "jq length (whole run)" "$jq_s" \
        "$(awk -v m="$manifest_mib" -v s="$jq_s" 'BEGIN { printf "%.1f", m / s }')" "$(mib "$jq_kib")"
fi
echo "  JsonDocument speed against python3: $(ratio "$py_s" "$(field "$doc" seconds)") x;" \
    "parseManifest against python3: $(ratio "$py_s" "$(field "$man" seconds)") x"
echo "  JsonDocument bytes per byte of text: $(field "$doc" document_ratio)" \
    "($(field "$doc" document_bytes) bytes)"

printf '\nArray of zeros, %s MiB:\n' "$zeros_mib"
zer=$("$bench" document "$work/zeros.json" "$runs")
read -r pz_s pz_kib <<<"$(python_parse "$work/zeros.json")"
echo "  JsonDocument: $(field "$zer" seconds) s, document $(field "$zer" document_bytes) bytes" \
    "= $(field "$zer" document_ratio) x the text; peak RSS $(mib "$(field "$zer" peak_rss_kib)") MiB" \
    "(text alone $(mib "$(field "$zer" text_rss_kib)") MiB)"
echo "  python3 json.loads: $pz_s s, peak RSS $(mib "$pz_kib") MiB"
if ((tree)); then
    tz=$("$bench" tree "$work/zeros.json" 1)
    echo "  parseJson value tree: $(field "$tz" seconds) s, peak RSS $(mib "$(field "$tz" peak_rss_kib)") MiB"
fi
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
