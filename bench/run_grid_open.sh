#!/usr/bin/env bash
# Generates 100,000 and 1,000,000 records on a private server and runs the
# record list benchmark (all view, first screen, page down) for each.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OSVIKA_BUILD_DIR:-$root/build}
dir=$build/benchdb
cmake --build "$build" --target bench_grid_open osvika-demodata
"$root/scripts/dbserver" stop "$dir" >/dev/null 2>&1 || true
"$root/scripts/dbserver" start "$dir"
trap '"$root/scripts/dbserver" stop "$dir" >/dev/null' EXIT
port=$(sed -n 's/^port=//p' "$dir/osvika.cnf")
for n in ${OSVIKA_BENCH_SIZES:-100000 1000000}; do
  sed "s/\`\(dolq\|jb\|kvom\|mervane\)\`/\`b${n}_\1\`/g" "$root/db/schema.sql" | "$root/scripts/dbserver" sql "$dir"
  "$build/tools/demodata/osvika-demodata" --option-file "$dir/osvika.cnf" --port "$port" \
      --prefix "b$n" --records "$((n * 9 / 8))" --attachments 0 2>/dev/null
  echo "== $n records of the item =="
  "$build/bench/bench_grid_open" --option-file "$dir/osvika.cnf" --port "$port" --prefix "b$n" --runs "${OSVIKA_BENCH_RUNS:-3}"
done
