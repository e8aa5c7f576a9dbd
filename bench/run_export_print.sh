#!/usr/bin/env bash
# Generates 10,000 and 100,000 records on a private server and runs the
# export benchmark (text, .xls, .xlsx against the stock client writing the
# same rows) and the print preview's first page for each
# (OSVIKA_BENCH_ONLY=preview: the preview alone, =export: the exports alone).
export OSVIKA_BENCH_SIZES=${OSVIKA_BENCH_SIZES:-10000 100000}
source "$(dirname "$0")/records.sh"
bench_size() {
  "$build/bench/bench_export_print" --option-file "$dir/osvika.cnf" --port "$port" \
      --prefix "b$1" --runs "${OSVIKA_BENCH_RUNS:-3}" --preview-rows "100,10000,$1" \
      ${OSVIKA_BENCH_ONLY:+--only "$OSVIKA_BENCH_ONLY"}
}
for_each_size bench_export_print
