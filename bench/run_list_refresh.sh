#!/usr/bin/env bash
# Generates 100,000 records (OSVIKA_BENCH_SIZES) on a private server and
# times the record list read again after another client changed 10 of its
# rows, by DataSet::refresh() and by a full reopen, round by round.
source "$(dirname "$0")/records.sh"
bench_size() {
  "$build/bench/bench_list_refresh" --option-file "$dir/osvika.cnf" --port "$port" \
      --database "b${1}_kvom" --runs "${OSVIKA_BENCH_RUNS:-9}"
}
OSVIKA_BENCH_SIZES=${OSVIKA_BENCH_SIZES:-100000} for_each_size bench_list_refresh
