#!/usr/bin/env bash
# Generates 100,000 and 1,000,000 records on a private server and runs the
# data-set open benchmark against the stock client for each.
source "$(dirname "$0")/records.sh"
bench_size() {
  "$build/bench/bench_dataset_open" --option-file "$dir/osvika.cnf" --port "$port" \
      --database "b${1}_kvom" --runs "${OSVIKA_BENCH_RUNS:-5}"
}
for_each_size bench_dataset_open
