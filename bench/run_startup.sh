#!/usr/bin/env bash
# Process start to the login dialog of the main client (connections, version
# check and user list against a private server with the demo data) against a
# minimal Qt program showing one dialog. Runs on a virtual screen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OSVIKA_BUILD_DIR:-$root/build}
dir=$build/benchdb-startup
runs=${OSVIKA_BENCH_RUNS:-20}
cmake --build "$build" --target bench_startup osvika-demodata >/dev/null
"$root/scripts/dbserver" stop "$dir" >/dev/null 2>&1 || true
"$root/scripts/dbserver" start "$dir" >/dev/null
Xvfb :98 -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
trap '"$root/scripts/dbserver" stop "$dir" >/dev/null; kill $xvfb' EXIT
export DISPLAY=:98
port=$(sed -n 's/^port=//p' "$dir/osvika.cnf")
"$root/scripts/dbserver" sql "$dir" < "$root/db/schema.sql"
"$build/tools/demodata/osvika-demodata" --option-file "$dir/osvika.cnf" --port "$port" --records 1000 --attachments 0 >/dev/null 2>&1
cp "$dir/osvika.cnf" "$build/bench/osvika.cnf"
printf '[servers]\r\nip=127.0.0.1\r\nport=%s\r\n' "$port" > "$build/bench/use.ini"
sleep 1

best() {  # best of $runs wall-clock times in ms for "bench_startup $1"
  local b=999999
  for _ in $(seq "$runs"); do
    local t0 t1 ms
    t0=$(date +%s%N)
    "$build/bench/bench_startup" "$1" >/dev/null 2>&1 || { echo "bench_startup $1 failed" >&2; exit 1; }
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    [ "$ms" -lt "$b" ] && b=$ms
  done
  echo "$b"
}
m=$(best minimal)
c=$(best client)
echo "minimal Qt dialog: ${m} ms; main client to login dialog: ${c} ms; ratio $(awk "BEGIN{printf \"%.2f\", $c/$m}")"
