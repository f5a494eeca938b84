# Shared by the package tests (sourced): a scratch folder that goes away with everything started
# in it, a small game published by the release tool and served on 127.0.0.1, and the player's
# own files that an uninstaller must keep. Expects $repo to be the repository.

test_name=$(basename "$0" .sh)
scratch=""
started_pids=()

fail() {
    echo "$test_name: $*" >&2
    exit 1
}

step() { echo "== $test_name: $* ($SECONDS s)"; }

# Extra cleanup a test adds (its Wine prefix, say) runs before the scratch folder goes.
extra_cleanup=""
cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [[ -n $extra_cleanup ]]; then
        $extra_cleanup
    fi
    if [[ -n $scratch ]]; then
        rm -rf "$scratch"
    fi
}

start_scratch() {
    scratch=$(mktemp -d "/tmp/quillmere-$1-test.XXXXXX")
    trap cleanup EXIT
}

remember_pid() { started_pids+=("$1"); }

# The version a build folder makes packages of; packages of earlier versions may lie beside them.
build_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# Polls until the command succeeds; the limit is generous, for a loaded machine.
wait_for() {
    local what=$1
    shift
    local tries
    for ((tries = 0; tries < 1200; tries++)); do
        if "$@" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    fail "gave up waiting for $what"
}

# "width height" of a PNG file.
png_size() {
    python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read(24)
print(*struct.unpack(">II", data[16:24]))' "$1" 2>/dev/null
}

# A small game: the stand-in client under the client's name, data files in folders.
make_game() {
    local game=$1 client_source=$2 client_name=$3
    mkdir -p "$game/data/maps"
    cp "$client_source" "$game/$client_name"
    chmod 755 "$game/$client_name"
    head -c 300000 /dev/urandom >"$game/data/a.pak"
    { yes "map cell: grass stone water" || true; } | head -c 200000 >"$game/data/maps/m1.map"
    echo "version 1" >"$game/data/build.txt"
}

# Publishes the game as channel "stable" (development key) and serves it; sets $channel_url.
publish_and_serve() {
    local publish=$1 game=$2 channels=$3
    "$publish" build --game "$game" --out "$channels" --channel stable --version 1.0.0 --build 1 \
        --key "$repo/keys/development-and-tests-only/update-signing-key.pem" >"$scratch/publish.log" 2>&1 ||
        fail "publishing failed: $(cat "$scratch/publish.log")"
    "$publish" serve --out "$channels" --port 0 >"$scratch/serve.log" 2>&1 &
    remember_pid $!
    local port=""
    served_port() {
        port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$scratch/serve.log" | head -n 1)
        [[ -n $port ]]
    }
    wait_for "the channel server" served_port
    channel_url="http://127.0.0.1:$port/"
}

# Points an installed launcher.json at the served channel, keeping its other settings.
point_at_channel() {
    python3 - "$1" "$channel_url" <<'PY'
import json, sys
path, url = sys.argv[1], sys.argv[2]
with open(path, encoding="utf-8") as f:
    settings = json.load(f)
settings.setdefault("update", {})["baseUrl"] = url
with open(path, "w", encoding="utf-8") as f:
    json.dump(settings, f, indent=2)
PY
}

# Every file of the game is in the install folder, byte for byte.
same_game_files() {
    local game=$1 install=$2 file
    while IFS= read -r -d '' file; do
        cmp -s "$game/$file" "$install/$file" || fail "$file is not installed as published"
    done < <(cd "$game" && find . -type f -printf '%P\0')
}

player_files=("screenshots/shot 1.png" "data/my settings.cfg" "characterdata/hero.qmg")
add_player_files() {
    local file
    for file in "${player_files[@]}"; do
        mkdir -p "$(dirname "$1/$file")"
        echo "the player's own $file" >"$1/$file"
    done
}
has_player_files() {
    local file
    for file in "${player_files[@]}"; do
        [[ $(cat "$1/$file" 2>/dev/null) == "the player's own $file" ]] || fail "the player's $file was lost"
    done
}
