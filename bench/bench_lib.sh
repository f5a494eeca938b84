# Helpers shared by the network benchmarks (sourced, not run).

bench_now() { date +%s.%N; }
bench_elapsed() { awk -v a="$(bench_now)" -v b="$1" 'BEGIN { printf "%.3f", a - b }'; }
bench_better() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }
bench_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The release build the benchmarks time, built (without tests) when a target is missing. Prints
# the build folder.
bench_release_build() {  # source_root build_dir_or_empty targets...
    local here="$1" build="$2" target missing=""
    shift 2
    build="${build:-$here/build/bench-release}"
    for target in "$@"; do
        [[ -x "$build/bin/$target" ]] || missing="$missing $target"
    done
    if [[ -n "$missing" ]]; then
        echo "Building$missing (Release) in $build" >&2
        cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF >/dev/null
        # shellcheck disable=SC2086
        cmake --build "$build" -j2 --target $missing >/dev/null
    fi
    echo "$build"
}

# nginx in WORK with one server block (its directives given), logging "status uri connection
# connection_requests body_bytes_sent" lines to WORK/access.log. Extra http-level directives may follow.
bench_nginx_start() {  # work server_directives [http_directives]
    local work="$1"
    mkdir -p "$work/nginx-tmp"
    cat >"$work/nginx.conf" <<CONF
user root;
worker_processes 2;
worker_rlimit_nofile 8192;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
    log_format uri '\$status \$request_uri \$connection \$connection_requests \$body_bytes_sent';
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
    ${3:-}
    server {
        $2
    }
}
CONF
    : >"$work/access.log"
    nginx -p "$work" -c "$work/nginx.conf"
}

bench_nginx_stop() {  # work
    if [[ -f "$1/nginx.pid" ]]; then
        nginx -p "$1" -c "$1/nginx.conf" -s quit 2>/dev/null || true
        local _
        for _ in $(seq 1 50); do
            [[ -f "$1/nginx.pid" ]] || break
            sleep 0.1
        done
    fi
}

# The real game data of ../shared/data/ beside the project; a worktree under a folder of worktrees
# finds it one level further up.
bench_shared_data() {  # source_root
    if [[ -d "$1/../shared/data" ]]; then
        echo "$1/../shared/data"
    else
        echo "$1/../../shared/data"
    fi
}

# True when every file under SOURCE is in TARGET with the same SHA-256.
bench_same_files() {  # source target
    local sums
    sums="$(cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum)"
    (cd "$2" && sha256sum --quiet --strict -c <<<"$sums") >/dev/null 2>&1
}

# A certificate authority for this run and its server certificate for "localhost" (EC keys, two
# days), made in FOLDER as ca.crt, server.crt and server.key, the way the tests' support makes
# them.
bench_make_certificates() {  # folder
    local f="$1"
    mkdir -p "$f"
    printf '%s\n' "subjectAltName=DNS:localhost" "basicConstraints=critical,CA:FALSE" \
        "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$f/server.ext"
    local key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 -days 2 "${key[@]}" -keyout "$f/ca.key" -out "$f/ca.crt" \
        -subj '/CN=Quillmere Bench CA' -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1
    openssl req "${key[@]}" -keyout "$f/server.key" -out "$f/server.csr" -subj /CN=localhost >/dev/null 2>&1
    openssl x509 -req -days 2 -in "$f/server.csr" -CA "$f/ca.crt" -CAkey "$f/ca.key" \
        -CAcreateserial -out "$f/server.crt" -extfile "$f/server.ext" >/dev/null 2>&1
}

# The launcher trusts the system's store only, so the run's CA goes there (root) until
# bench_untrust_ca; the lock is the one the tests take around update-ca-certificates.
bench_trusted_ca=""
bench_trust_ca() {  # ca_certificate
    mkdir -p /usr/local/share/ca-certificates
    bench_trusted_ca="/usr/local/share/ca-certificates/quillmere-bench-ca-$$.crt"
    cp "$1" "$bench_trusted_ca"
    flock /run/quillmere-test-ca.lock update-ca-certificates >/dev/null 2>&1
}
bench_untrust_ca() {
    if [[ -n "$bench_trusted_ca" ]]; then
        rm -f "$bench_trusted_ca"
        bench_trusted_ca=""
        flock /run/quillmere-test-ca.lock update-ca-certificates >/dev/null 2>&1 || true
    fi
}

# Unpacks the real game data's newer release (Freedoom 0.13.0) into WORK/freedoom-0.13.0; fails
# with a message when the data is absent.
bench_unpack_real_game() {  # data_dir work
    local archive="$1/freedoom-0.13.0.tar.xz"
    if [[ ! -f "$archive" ]]; then
        echo "$archive is absent: this set needs the real game data (see its README)" >&2
        return 1
    fi
    tar -xJf "$archive" -C "$2"
}
