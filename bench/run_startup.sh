#!/usr/bin/env bash
# Process start to the login dialog of the main client (connections, version
# check and user list against a private server with the demo data) against a
# minimal Qt program showing one dialog, and one that connects once first.
# Runs on a virtual screen; best and median of OSVIKA_BENCH_RUNS runs each,
# the three programs taking turns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OSVIKA_BUILD_DIR:-$root/build}
dir=$build/benchdb-startup
runs=${OSVIKA_BENCH_RUNS:-20}
display=${OSVIKA_BENCH_DISPLAY:-98}
cmake --build "$build" --target bench_startup osvika-demodata >/dev/null
"$root/scripts/dbserver" stop "$dir" >/dev/null 2>&1 || true
"$root/scripts/dbserver" start "$dir" >/dev/null
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap '"$root/scripts/dbserver" stop "$dir" >/dev/null; kill $xvfb' EXIT
export DISPLAY=":$display"
port=$(sed -n 's/^port=//p' "$dir/osvika.cnf")
"$root/scripts/dbserver" sql "$dir" < "$root/db/schema.sql"
"$build/tools/demodata/osvika-demodata" --option-file "$dir/osvika.cnf" --port "$port" --records 1000 --attachments 0 >/dev/null 2>&1
cp "$dir/osvika.cnf" "$build/bench/osvika.cnf"
printf '[servers]\r\nip=127.0.0.1\r\nport=%s\r\n' "$port" > "$build/bench/use.ini"
sleep 1

once() {  # wall-clock ms of one "bench_startup $1"
  local t0 t1
  t0=$(date +%s%N)
  "$build/bench/bench_startup" "$1" >/dev/null 2>&1 || { echo "bench_startup $1 failed" >&2; exit 1; }
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}
declare -A times
for _ in $(seq "$runs"); do
  for mode in minimal connect client; do times[$mode]+="$(once $mode) "; done
done
stat() {  # best and median of a list of numbers
  tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {printf "%d %d", a[1], a[int((NR+1)/2)]}'
}
read -r mb mm <<<"$(stat "${times[minimal]}")"
read -r nb nm <<<"$(stat "${times[connect]}")"
read -r cb cm <<<"$(stat "${times[client]}")"
echo "minimal Qt dialog: best ${mb} ms, median ${mm} ms"
echo "minimal Qt dialog after one connection: best ${nb} ms, median ${nm} ms"
echo "main client to login dialog: best ${cb} ms, median ${cm} ms"
echo "ratio to the minimal dialog: best $(awk "BEGIN{printf \"%.2f\", $cb/$mb}"), median $(awk "BEGIN{printf \"%.2f\", $cm/$mm}")"
echo "ratio to the dialog after one connection: best $(awk "BEGIN{printf \"%.2f\", $cb/$nb}"), median $(awk "BEGIN{printf \"%.2f\", $cm/$nm}")"
