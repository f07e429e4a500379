#!/usr/bin/env bash
# A throwaway S3 server on loopback: Ceph's radosgw over one monitor and one
# in-memory OSD, all under one folder, for the tests, the benchmarks and a
# migration tried by hand.
#
#   scripts/s3-server.sh start DIR [--until-gone PID] [--log-requests]
#   scripts/s3-server.sh stop DIR
#   scripts/s3-server.sh stop-ctest-run DIR
#
# `start` makes DIR (which must hold no running server), picks free loopback
# ports, starts the daemons, makes a user with keys drawn for this start and
# writes DIR/server.env, a file for `.` with S3_ENDPOINT, S3_REGION,
# AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY. It returns once the server
# answers. With --until-gone the server also stops when process PID ends, so
# that a test run that is killed leaves nothing running. With --log-requests
# radosgw writes, for each request, the canonical request and string to sign
# it computed into DIR/log/client.rgw.log, to find why a signature does not
# match. `stop` ends every
# process of the server, waits until they are gone, and keeps DIR and its
# logs (DIR/log).
#
# `stop-ctest-run` is the cleanup of the tests' ctest fixture: each ctest
# run's tests share the server in DIR/run-<ctest's pid> (so that two runs at
# once in one build never stop each other's); it stops this run's and removes
# the folders of earlier runs, keeping this one's logs.
#
# Exit status: 0 done, 1 failed (the reason on standard error), 2 usage,
# 3 the Ceph packages are not installed.
set -euo pipefail

usage() {
  echo "usage: $0 start DIR [--until-gone PID] [--log-requests] | stop DIR | stop-ctest-run DIR" >&2
  exit 2
}

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
programs=(ceph-mon ceph-osd radosgw radosgw-admin monmaptool ceph python3 flock curl)

# The region is not checked by radosgw; this is the one clients default to.
region=us-east-1

# Picks a block of ten free consecutive ports on 127.0.0.1 below the
# ephemeral range, so that no outgoing connection takes one of them meanwhile:
# the monitor's, radosgw's, and the OSD's range.
free_port_block() {
  python3 - <<'EOF'
import random, socket, sys
for _ in range(200):
    base = random.randrange(20000, 32000, 10)
    held = []
    try:
        for port in range(base, base + 10):
            s = socket.socket()
            held.append(s)
            s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        for s in held:
            s.close()
    print(base)
    sys.exit(0)
sys.exit("no block of ten free loopback ports")
EOF
}

# Keys made of what radosgw accepts, fresh for each start.
random_text() {
  python3 -c "import secrets, string, sys
alphabet = string.ascii_uppercase + string.digits if sys.argv[1] == 'upper' else string.ascii_letters + string.digits
print(''.join(secrets.choice(alphabet) for _ in range(int(sys.argv[2]))))" "$1" "$2"
}

write_config() {
  local dir=$1 base=$2 fsid=$3 log_requests=$4
  local rgw_debug=0
  if [ "$log_requests" = 1 ]; then rgw_debug=20; fi
  cat >"$dir/ceph.conf" <<EOF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$base
mon initial members = a
# A throwaway cluster on loopback: no keys between its daemons.
auth cluster required = none
auth service required = none
auth client required = none
auth supported = none
ms bind msgr1 = false
ms bind ipv6 = false
ms bind port min = $((base + 2))
ms bind port max = $((base + 9))
public addr = 127.0.0.1
cluster addr = 127.0.0.1
# One OSD in memory: no disk, every pool with a single copy.
osd objectstore = memstore
memstore device bytes = 1073741824
osd pool default size = 1
osd pool default min size = 1
# 32 placement groups a pool spread the requests over the OSD's threads.
osd pool default pg num = 32
osd pool default pgp num = 32
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
mon allow pool size one = true
mon warn on pool no redundancy = false
mon max pg per osd = 1000
# Without it each change of the cluster's maps waits about a second.
paxos propose interval = 0.05
client mount timeout = 30
rados mon op timeout = 30
run dir = $dir/run
# No admin sockets: a deep build folder would make their paths too long.
admin socket =
log file = $dir/log/\$name.log
mon cluster log file = $dir/log/cluster.log
crash dir = $dir/crash
mon data = $dir/mon
osd data = $dir/osd
mgr data = $dir/mgr
keyring = $dir/keyring
[client]
# Without it radosgw waits forever on the monitor (get_initial_auth_request
# returned -13).
ms mon client mode = crc
[client.rgw]
# Without tcp_nodelay each answer on a kept connection waits 40 ms for the
# client's delayed ACK (Nagle's algorithm).
rgw frontends = beast endpoint=127.0.0.1:$((base + 1)) tcp_nodelay=1
rgw data = $dir/rgw
rgw dns name = localhost
# Small parts, so that tests can make multipart objects of a few bytes.
rgw multipart min part size = 1
# Its lifecycle thread makes radosgw take seconds to end.
rgw enable lc threads = false
# A bucket's index in one object makes every store wait on the others'
# and grows slower with each key.
rgw override bucket index max shards = 32
# Its log of each request takes more time than the request itself: only
# --log-requests keeps one.
debug rgw = $rgw_debug
EOF
}

# Runs in the background, in a session of its own, for as long as the server
# lives: starts the daemons as its children, reports on the file descriptor 3
# ("ready" or why not), then waits until one of its children ends (a daemon
# that died, the watched process gone) or it is told to stop, and ends all of
# them. It holds DIR/run/lock for as long as it or any daemon runs, so that
# `stop` can wait for all of them to be gone.
supervise() {
  local dir=$1 base=$2 watch=$3 log_requests=$4
  local conf=$dir/ceph.conf
  local children=()
  exec 9>"$dir/run/lock"
  flock -n 9 || { echo "another server runs in $dir" >&3; exit 1; }

  # radosgw and the OSD wait for the monitor as they end: they go first.
  end_all() {
    trap '' TERM INT
    local i pid sleeper
    for ((i = ${#children[@]} - 1; i >= 0; i--)); do
      pid=${children[i]}
      # The one already waited for is gone.
      kill -TERM "$pid" 2>/dev/null || continue
      sleep 15 9>&- &
      sleeper=$!
      wait -n "$pid" "$sleeper" 2>/dev/null || true
      if kill -0 "$pid" 2>/dev/null; then
        echo "$pid did not end within 15 s of TERM: killed" >&2
        kill -KILL "$pid" 2>/dev/null || true
      fi
      wait "$pid" 2>/dev/null || true
      kill -KILL "$sleeper" 2>/dev/null || true
      wait "$sleeper" 2>/dev/null || true
    done
    rm -f "$dir/server.env"
    exit 0
  }
  fail() {
    echo "$1 (logs in $dir/log)" >&3
    exec 3>&-
    end_all
  }
  trap end_all TERM INT

  local fsid
  fsid=$(python3 -c 'import uuid; print(uuid.uuid4())')
  write_config "$dir" "$base" "$fsid" "$log_requests"
  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$base]" "$dir/monmap" \
    >>"$dir/log/setup.out" 2>&1 || fail "monmaptool failed"
  ceph-mon -c "$conf" -i a --mkfs --monmap "$dir/monmap" >>"$dir/log/setup.out" 2>&1 ||
    fail "the monitor's store could not be made"
  ceph-mon -c "$conf" -i a -f >>"$dir/log/mon.out" 2>&1 3>&- &
  children+=($!)
  local osd_id
  osd_id=$(timeout 60 ceph -c "$conf" osd create 2>>"$dir/log/setup.out") ||
    fail "the monitor did not answer on 127.0.0.1:$base"
  ceph-osd -c "$conf" -i "$osd_id" --mkfs >>"$dir/log/setup.out" 2>&1 ||
    fail "the OSD's store could not be made"
  ceph-osd -c "$conf" -i "$osd_id" -f >>"$dir/log/osd.out" 2>&1 3>&- &
  children+=($!)
  radosgw -c "$conf" -n client.rgw -f >>"$dir/log/rgw.out" 2>&1 3>&- &
  local rgw=$!
  children+=($rgw)
  if [ -n "$watch" ]; then
    tail --pid="$watch" -f /dev/null 3>&- &
    children+=($!)
  fi

  # radosgw makes its pools before it listens; nothing tells when it does.
  local endpoint=http://127.0.0.1:$((base + 1))
  local deadline=$((SECONDS + 60))
  until curl -s -o /dev/null "$endpoint/"; do
    kill -0 "$rgw" 2>/dev/null || fail "radosgw ended at start"
    [ $SECONDS -lt $deadline ] || fail "radosgw did not answer on $endpoint within 60 s"
    sleep 0.05
  done

  local access_key secret_key
  access_key=$(random_text upper 20)
  secret_key=$(random_text any 40)
  timeout 60 radosgw-admin -c "$conf" -n client.admin user create --uid=unhost-test \
    --display-name="unhost tests" --access-key="$access_key" --secret-key="$secret_key" \
    >>"$dir/log/setup.out" 2>&1 || fail "radosgw-admin could not make the user"
  cat >"$dir/server.env.new" <<EOF
export S3_ENDPOINT=$endpoint
export S3_REGION=$region
export AWS_ACCESS_KEY_ID=$access_key
export AWS_SECRET_ACCESS_KEY=$secret_key
EOF
  chmod 600 "$dir/server.env.new"
  mv "$dir/server.env.new" "$dir/server.env"
  echo ready >&3
  exec 3>&-

  # Whichever child ends first ends the server.
  wait -n || true
  end_all
}

start() {
  local dir=$1 watch=$2 log_requests=$3
  local missing=()
  for program in "${programs[@]}"; do
    command -v "$program" >/dev/null || missing+=("$program")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "the local S3 server needs ${missing[*]} (scripts/install-deps.sh installs them)" >&2
    exit 3
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ -e "$dir/run/lock" ] && ! flock -n "$dir/run/lock" true; then
    echo "a server already runs in $dir" >&2
    exit 1
  fi
  # A port taken between the pick and the daemon's bind fails that attempt.
  local attempt report=""
  for attempt in 1 2 3; do
    rm -rf "$dir/mon" "$dir/osd" "$dir/run" "$dir/rgw" "$dir/log" "$dir/crash" "$dir/monmap" \
      "$dir/ceph.conf" "$dir/server.env"
    mkdir -p "$dir/mon" "$dir/osd" "$dir/run" "$dir/log" "$dir/rgw" "$dir/crash"
    local base
    base=$(free_port_block)
    local pipe=$dir/run/report
    mkfifo "$pipe"
    setsid bash "$self" _supervise "$dir" "$base" "$watch" "$log_requests" \
      3>"$pipe" </dev/null >>"$dir/log/supervisor.out" 2>&1 &
    echo $! >"$dir/run/supervisor.pid"
    report=$(cat "$pipe")
    rm -f "$pipe"
    if [ "$report" = ready ]; then
      return 0
    fi
    wait_gone "$dir"
  done
  echo "the local S3 server did not start: ${report:-its supervisor ended}" >&2
  exit 1
}

# Waits until the supervisor and every daemon have ended: each holds the lock.
wait_gone() {
  local dir=$1
  [ -e "$dir/run/lock" ] || return 0
  timeout 30 flock "$dir/run/lock" true && return 0
  echo "the server in $dir did not stop within 30 s" >&2
  return 1
}

stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  if [ -f "$dir/run/supervisor.pid" ]; then
    kill -TERM "$(cat "$dir/run/supervisor.pid")" 2>/dev/null || true
  fi
  wait_gone "$dir"
  rm -f "$dir/server.env"
}

stop_ctest_run() {
  local dir=$1 ctest=$PPID
  [ -d "$dir" ] || return 0
  stop "$dir/run-$ctest"
  local earlier
  for earlier in "$dir"/run-*; do
    [ "$earlier" != "$dir/run-$ctest" ] && [ -d "$earlier" ] || continue
    # Not while its ctest or its server still runs.
    kill -0 "${earlier##*/run-}" 2>/dev/null && continue
    if [ ! -e "$earlier/run/lock" ] || flock -n "$earlier/run/lock" true; then
      rm -rf "$earlier"
    fi
  done
}

[ $# -ge 2 ] || usage
command=$1 dir=$2
shift 2
case $command in
  start)
    watch="" log_requests=0
    while [ $# -gt 0 ]; do
      case $1 in
        --until-gone)
          [ $# -ge 2 ] || usage
          watch=$2
          shift 2
          ;;
        --log-requests)
          log_requests=1
          shift
          ;;
        *) usage ;;
      esac
    done
    start "$dir" "$watch" "$log_requests"
    ;;
  stop)
    [ $# -eq 0 ] || usage
    stop "$dir"
    ;;
  stop-ctest-run)
    [ $# -eq 0 ] || usage
    stop_ctest_run "$dir"
    ;;
  _supervise) supervise "$dir" "$@" ;;
  *) usage ;;
esac
