#!/usr/bin/env bash
# The workload count over 200,000 generated records with 300 operators on a
# private server (build/benchtj, stopped on exit), against the in-memory
# GROUP BY and the server's GROUP BY in the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OSVIKA_BUILD_DIR:-$root/build}
dir=$build/benchtj
cmake --build "$build" --target bench_statistics_count
"$root/scripts/dbserver" stop "$dir" >/dev/null 2>&1 || true
"$root/scripts/dbserver" start "$dir"
trap '"$root/scripts/dbserver" stop "$dir" >/dev/null' EXIT
port=$(sed -n 's/^port=//p' "$dir/osvika.cnf")
sed "s/\`\(dolq\|jb\|kvom\|mervane\)\`/\`btj_\1\`/g" "$root/db/schema.sql" | "$root/scripts/dbserver" sql "$dir"
"$build/bench/bench_statistics_count" --option-file "$dir/osvika.cnf" --port "$port" --prefix btj \
    --records "${OSVIKA_BENCH_RECORDS:-200000}" --names 300 --runs "${OSVIKA_BENCH_RUNS:-5}"
