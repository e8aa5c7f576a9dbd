# Sourced by the run_*.sh benchmarks. Builds the given targets, starts a
# private server under build/benchdb (stopped on exit) and, for each size in
# OSVIKA_BENCH_SIZES (default 100,000 and 1,000,000), loads the schema under
# the prefix b<size>, generates that many records of the item (and an eighth
# more of other items) and calls `bench_size <size>` with $dir and $port set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${OSVIKA_BUILD_DIR:-$root/build}
dir=$build/benchdb

for_each_size() {
  cmake --build "$build" --target "$@" osvika-demodata
  "$root/scripts/dbserver" stop "$dir" >/dev/null 2>&1 || true
  "$root/scripts/dbserver" start "$dir"
  trap '"$root/scripts/dbserver" stop "$dir" >/dev/null' EXIT
  port=$(sed -n 's/^port=//p' "$dir/osvika.cnf")
  for n in ${OSVIKA_BENCH_SIZES:-100000 1000000}; do
    sed "s/\`\(dolq\|jb\|kvom\|mervane\)\`/\`b${n}_\1\`/g" "$root/db/schema.sql" | "$root/scripts/dbserver" sql "$dir"
    "$build/tools/demodata/osvika-demodata" --option-file "$dir/osvika.cnf" --port "$port" \
        --prefix "b$n" --records "$((n * 9 / 8))" --attachments 0 2>/dev/null
    echo "== $n records of the item =="
    bench_size "$n"
  done
}
