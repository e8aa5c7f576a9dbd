#!/usr/bin/env bash
# A 60 MB attachment stored and read back in pieces against the stock mariadb
# client (LOAD_FILE, --batch --raw), on a private server (build/benchatt,
# stopped on exit); and a 6000x4000 JPEG shown in 800x600 against a full
# decode and scale.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OSVIKA_BUILD_DIR:-$root/build}
dir=$build/benchatt
cmake --build "$build" --target bench_attachment_transfer bench_jpeg_view
"$root/scripts/dbserver" stop "$dir" >/dev/null 2>&1 || true
"$root/scripts/dbserver" start "$dir"
trap '"$root/scripts/dbserver" stop "$dir" >/dev/null' EXIT
port=$(sed -n 's/^port=//p' "$dir/osvika.cnf")
sed "s/\`\(dolq\|jb\|kvom\|mervane\)\`/\`batt_\1\`/g" "$root/db/schema.sql" | "$root/scripts/dbserver" sql "$dir"
status=0
"$build/bench/bench_attachment_transfer" --option-file "$dir/osvika.cnf" --port "$port" \
    --database batt_kvom --mb "${OSVIKA_BENCH_MB:-60}" --runs "${OSVIKA_BENCH_RUNS:-5}" || status=1
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/bench_jpeg_view" \
    --runs "${OSVIKA_BENCH_RUNS:-5}" || status=1
exit $status
