#!/usr/bin/env bash
# Generates the records on a private server and times a style switch with
# the main window open over them against a plain repaint.
source "$(dirname "$0")/records.sh"
bench_size() {
  "$build/bench/bench_style_switch" --option-file "$dir/osvika.cnf" --port "$port" \
      --prefix "b$1" --runs "${OSVIKA_BENCH_RUNS:-20}"
}
OSVIKA_BENCH_SIZES=${OSVIKA_BENCH_SIZES:-100000} for_each_size bench_style_switch
