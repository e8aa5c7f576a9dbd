#!/usr/bin/env bash
# Many headless clients (bench_many_clients) on one private server and on a
# three-node Galera cluster on loopback, in one run: 1, 10, 25, 50 and 200
# clients on the single server, through haproxy, and spread over the nodes
# directly; then 10 clients under each fault: the node they use killed (-9),
# through haproxy and spread; with haproxy first and the nodes as further
# servers (as the README's deployment lists them), a clean stop of the
# active node, and haproxy killed for 3 s (10 and 50 clients); spread, a node hung (SIGSTOP) for
# 8 s and a node rejoining by full state transfer. Client counts from
# OSVIKA_BENCH_CLIENTS, seconds per run from OSVIKA_BENCH_SECONDS. Lists are
# read again by refresh; on the single server 10 and 50 clients also run with
# lists of OSVIKA_BENCH_PRELOAD records read by refresh and in full.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OSVIKA_BUILD_DIR:-$root/build}
single=$build/benchmc/single
cluster=$build/benchmc/cluster
seconds=${OSVIKA_BENCH_SECONDS:-10}
counts=${OSVIKA_BENCH_CLIENTS:-1 10 25 50 200}
bench=$build/bench/bench_many_clients

cmake --build "$build" --target bench_many_clients
stop_all() {
  "$root/scripts/dbserver" stop "$single" >/dev/null 2>&1 || true
  "$root/scripts/dbserver" cluster-stop "$cluster" >/dev/null 2>&1 || true
}
trap stop_all EXIT

load_schema() {
  { echo "DROP DATABASE IF EXISTS mc_dolq; DROP DATABASE IF EXISTS mc_jb;"
    echo "DROP DATABASE IF EXISTS mc_kvom; DROP DATABASE IF EXISTS mc_mervane;"
    sed "s/\`\(dolq\|jb\|kvom\|mervane\)\`/\`mc_\1\`/g" "$root/db/schema.sql"
  } | "$root/scripts/dbserver" sql "$1"
}
run() {  # DIR LABEL ARGS...
  local d=$1 label=$2; shift 2
  "$bench" --option-file "$d/osvika.cnf" --database mc_kvom --label "$label" "$@" || true
}

"$root/scripts/dbserver" start "$single"
load_schema "$single"
sport=$(sed -n 's/^port=//p' "$single/osvika.cnf")
for n in $counts; do
  run "$single" "one server" --server "127.0.0.1:$sport" --clients "$n" --seconds "$seconds"
done
# Lists of a department's size (OSVIKA_BENCH_PRELOAD records each, written a
# day before), read again by refresh (only what changed) and in full, side by
# side.
preload=${OSVIKA_BENCH_PRELOAD:-2000}
for n in 10 50; do
  run "$single" "one server, lists of $preload, read again by refresh" \
      --server "127.0.0.1:$sport" --clients "$n" --seconds "$seconds" --preload "$preload"
  run "$single" "one server, lists of $preload, read again in full" \
      --server "127.0.0.1:$sport" --clients "$n" --seconds "$seconds" --preload "$preload" \
      --full-reopen
done
"$root/scripts/dbserver" stop "$single" >/dev/null

"$root/scripts/dbserver" cluster-start "$cluster"
load_schema "$cluster"
nodes=$(awk '{printf " --server 127.0.0.1:%s", $2}' "$cluster/nodes")
if [ -f "$cluster/haproxy.port" ]; then
  hport=$(cat "$cluster/haproxy.port")
  for n in $counts; do
    run "$cluster" "cluster through haproxy" --server "127.0.0.1:$hport" --clients "$n" \
        --seconds "$seconds"
  done
fi
for n in $counts; do
  # shellcheck disable=SC2086
  run "$cluster" "cluster, clients spread over the nodes" $nodes --spread --clients "$n" \
      --seconds "$seconds"
done
kill_node() { echo "$root/scripts/dbserver cluster-node $cluster $1 kill"; }
if [ -f "$cluster/haproxy.port" ]; then
  run "$cluster" "cluster through haproxy, node 1 killed after 4 s" \
      --server "127.0.0.1:$hport" --clients 10 --seconds "$((seconds + 4))" \
      --kill-after-ms 4000 --kill "$(kill_node 1)"
  "$root/scripts/dbserver" cluster-node "$cluster" 1 start
fi
# shellcheck disable=SC2086
run "$cluster" "cluster spread, node 2 killed after 4 s" $nodes --spread --clients 10 \
    --seconds "$((seconds + 4))" --kill-after-ms 4000 --kill "$(kill_node 2)"
dbserver="$root/scripts/dbserver"
"$dbserver" cluster-node "$cluster" 2 start
if [ -f "$cluster/haproxy.port" ]; then
  # shellcheck disable=SC2086
  run "$cluster" "haproxy first, nodes further; node 1 stopped cleanly after 4 s" \
      --server "127.0.0.1:$hport" $nodes --clients 10 --seconds "$((seconds + 4))" \
      --kill-after-ms 4000 --kill "$dbserver cluster-node $cluster 1 stop"
  "$dbserver" cluster-node "$cluster" 1 start
  for n in 10 50; do
    # shellcheck disable=SC2086
    run "$cluster" "haproxy first, nodes further; haproxy killed for 3 s after 4 s" \
        --server "127.0.0.1:$hport" $nodes --clients "$n" --seconds "$((seconds + 4))" \
        --kill-after-ms 4000 \
        --kill "$dbserver cluster-proxy $cluster kill; sleep 3; $dbserver cluster-proxy $cluster start"
  done
fi
# shellcheck disable=SC2086
run "$cluster" "cluster spread, node 2 hung (SIGSTOP) for 8 s after 4 s" $nodes --spread \
    --clients 10 --seconds "$((seconds + 4))" --kill-after-ms 4000 \
    --kill "$dbserver cluster-node $cluster 2 pause; sleep 8; $dbserver cluster-node $cluster 2 resume"
"$dbserver" cluster-node "$cluster" 2 stop
"$dbserver" cluster-node "$cluster" 2 start
# shellcheck disable=SC2086
run "$cluster" "cluster spread, node 3 rejoins by full state transfer after 4 s" $nodes \
    --spread --clients 10 --seconds "$((seconds + 4))" --kill-after-ms 4000 \
    --kill "$dbserver cluster-node $cluster 3 resync"
