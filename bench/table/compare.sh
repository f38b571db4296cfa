#!/usr/bin/env bash
# Runs the table engine benchmarks' work on the same 100,000-row tables (the random one and the
# realistic list) through Perl XBase and python3-dbfread, beside table_bench. Run from the
# project root after scripts/bench (or with build-bench/ built): bench/table/compare.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${TMPDIR:-/tmp}/table_bench
PHARM_BENCH_KEEP=1 "$top/build-bench/bench/table_bench" --benchmark_filter='BM_Open/' > /dev/null 2>&1
for t in price real; do
  echo "== ${t}100000.dbf: Perl XBase"
  if [ $t = price ]; then
    /usr/bin/perl "$top/bench/table/compare_xbase.pl" "$dir/${t}100000.dbf" "$dir/name100000.ndx"
  else
    /usr/bin/perl "$top/bench/table/compare_xbase.pl" "$dir/${t}100000.dbf"
  fi
  echo "== ${t}100000.dbf: python3-dbfread"
  /usr/bin/python3 "$top/bench/table/compare_dbfread.py" "$dir/${t}100000.dbf"
done
rm -rf "$dir"
