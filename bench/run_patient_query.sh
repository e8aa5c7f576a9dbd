#!/usr/bin/env bash
# Generates 100,000 and 1,000,000 records on a private server and times the
# patient query's searches over each.
source "$(dirname "$0")/records.sh"
bench_size() {
  "$build/bench/bench_patient_query" --option-file "$dir/osvika.cnf" --port "$port" \
      --database "b${1}_kvom" --runs "${OSVIKA_BENCH_RUNS:-5}"
}
for_each_size bench_patient_query
