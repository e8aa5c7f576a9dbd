#!/usr/bin/env bash
# Generates the record counts of OSVIKA_BENCH_SIZES on a private server and
# times a cell commit with and without the journal of unposted values, the
# sync it costs, the post and the list's open (bench_journal_commit). The
# journal lives in OSVIKA_BENCH_JOURNAL_DIR (default: the build folder).
source "$(dirname "$0")/records.sh"
bench_size() {
  "$build/bench/bench_journal_commit" --option-file "$dir/osvika.cnf" --port "$port" \
      --prefix "b$1" --runs "${OSVIKA_BENCH_RUNS:-3}" --dir "${OSVIKA_BENCH_JOURNAL_DIR:-$build}"
}
for_each_size bench_journal_commit
