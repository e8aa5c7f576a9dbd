#!/usr/bin/env bash
# Generates the record counts of OSVIKA_BENCH_SIZES on a private server and
# times, on the record list's all view, title-click sorts and an incremental
# search keystroke beside their plain references (bench_grid_actions).
source "$(dirname "$0")/records.sh"
bench_size() {
  QT_QPA_PLATFORM=offscreen "$build/bench/bench_grid_actions" --option-file "$dir/osvika.cnf" \
      --port "$port" --prefix "b$1" --runs "${OSVIKA_BENCH_RUNS:-3}"
}
for_each_size bench_grid_actions
