# A one-node Ceph RADOS Gateway for the benchmarks (sourced, not run): monitor, manager, one OSD
# in memory and the gateway on 127.0.0.1, every daemon in the foreground in the background of
# this shell with its PID in WORK/ceph/*.pid, every path inside WORK/ceph. Needs root.

# Starts the store; sets CEPH_ENDPOINT, CEPH_ACCESS_KEY and CEPH_SECRET_KEY.
bench_ceph_start() {  # work
    local dir="$1/ceph" mon_port rgw_port conf uuid key id
    mkdir -p "$dir"/{run,log,mon,osd,mgr,rgw}
    mon_port=$(bench_free_port)
    rgw_port=$(bench_free_port)
    conf="$dir/ceph.conf"
    cat >"$conf" <<CONF
[global]
fsid = $(cat /proc/sys/kernel/random/uuid)
mon_host = 127.0.0.1:$mon_port
run_dir = $dir/run
admin_socket = $dir/run/\$name.asok
log_file = $dir/log/\$name.log
keyring = $dir/keyring
mon_data = $dir/mon/\$name
osd_data = $dir/osd/\$name
mgr_data = $dir/mgr/\$name
rgw_data = $dir/rgw
osd_pool_default_size = 1
osd_pool_default_min_size = 1
mon_allow_pool_size_one = true
osd_pool_default_pg_num = 8
mon_max_pg_per_osd = 1000
osd_crush_chooseleaf_type = 0
osd_pool_default_pg_autoscale_mode = off
osd_objectstore = memstore
memstore_device_bytes = 4294967296
[client.rgw.gw]
rgw_frontends = beast endpoint=127.0.0.1:$rgw_port
CONF
    ceph-authtool --create-keyring "$dir/keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
    ceph-authtool "$dir/keyring" --gen-key -n client.admin --cap mon 'allow *' --cap osd 'allow *' \
        --cap mgr 'allow *' --cap mds 'allow *' >/dev/null
    ceph-authtool "$dir/keyring" --gen-key -n mgr.x --cap mon 'allow profile mgr' --cap osd 'allow *' \
        --cap mds 'allow *' >/dev/null
    ceph-authtool "$dir/keyring" --gen-key -n client.rgw.gw --cap mon 'allow rw' --cap osd 'allow rwx' >/dev/null
    monmaptool --create --add a "127.0.0.1:$mon_port" --fsid "$(ceph-conf -c "$conf" --lookup fsid)" \
        "$dir/monmap" >/dev/null
    ceph-mon -c "$conf" --mkfs -i a --monmap "$dir/monmap" --keyring "$dir/keyring"
    ceph-mon -c "$conf" -i a -f >"$dir/log/mon.out" 2>&1 &
    echo $! >"$dir/mon.pid"
    ceph-mgr -c "$conf" -i x -f >"$dir/log/mgr.out" 2>&1 &
    echo $! >"$dir/mgr.pid"
    uuid=$(cat /proc/sys/kernel/random/uuid)
    key=$(ceph-authtool --gen-print-key)
    echo "{\"cephx_secret\": \"$key\"}" >"$dir/osd.json"
    id=$(timeout 120 ceph -c "$conf" osd new "$uuid" -i "$dir/osd.json")
    mkdir -p "$dir/osd/osd.$id"
    ceph-authtool "$dir/keyring" --add-key "$key" -n "osd.$id" >/dev/null
    timeout 120 ceph-osd -c "$conf" -i "$id" --mkfs --osd-uuid "$uuid" >"$dir/log/osd-mkfs.out" 2>&1
    ceph-osd -c "$conf" -i "$id" -f >"$dir/log/osd.out" 2>&1 &
    echo $! >"$dir/osd.pid"
    radosgw -c "$conf" -n client.rgw.gw -f >"$dir/log/rgw.out" 2>&1 &
    echo $! >"$dir/rgw.pid"
    CEPH_ENDPOINT="http://127.0.0.1:$rgw_port"
    local _
    for _ in $(seq 1 300); do
        curl -s -o /dev/null "$CEPH_ENDPOINT/" && break
        sleep 0.2
    done
    timeout 120 radosgw-admin -c "$conf" user create --uid=bench --display-name=bench >"$dir/user.json"
    CEPH_ACCESS_KEY=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["keys"][0]["access_key"])' "$dir/user.json")
    CEPH_SECRET_KEY=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["keys"][0]["secret_key"])' "$dir/user.json")
}

# Stops the daemons by their PIDs, the gateway first.
bench_ceph_stop() {  # work
    local name pid
    for name in rgw osd mgr mon; do
        pid="$1/ceph/$name.pid"
        if [[ -f "$pid" ]]; then
            kill "$(cat "$pid")" 2>/dev/null || true
            wait "$(cat "$pid")" 2>/dev/null || true
            rm -f "$pid"
        fi
    done
}

# Creates a bucket with libcurl's SigV4 (curl), as the publisher's account.
bench_ceph_bucket() {  # bucket
    curl -sS -f --aws-sigv4 aws:amz:us-east-1:s3 -u "$CEPH_ACCESS_KEY:$CEPH_SECRET_KEY" -X PUT \
        -H "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" \
        "$CEPH_ENDPOINT/$1" >/dev/null
}
