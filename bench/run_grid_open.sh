#!/usr/bin/env bash
# Generates 100,000 and 1,000,000 records on a private server and runs the
# record list benchmark (all view, first screen, page down) for each.
source "$(dirname "$0")/records.sh"
bench_size() {
  "$build/bench/bench_grid_open" --option-file "$dir/osvika.cnf" --port "$port" \
      --prefix "b$1" --runs "${OSVIKA_BENCH_RUNS:-3}"
}
for_each_size bench_grid_open
