#!/usr/bin/env bash
# Runs the table engine benchmarks' work on the same 100,000-row table through Perl XBase and
# python3-dbfread, beside table_bench. Run from the project root after scripts/bench (or with
# build-bench/ built): bench/table/compare.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
dir=${TMPDIR:-/tmp}/table_bench
PHARM_BENCH_KEEP=1 "$top/build-bench/bench/table_bench" --benchmark_filter='BM_Open/' > /dev/null 2>&1
echo "== Perl XBase"
/usr/bin/perl "$top/bench/table/compare_xbase.pl" "$dir/price100000.dbf" "$dir/name100000.ndx"
echo "== python3-dbfread"
/usr/bin/python3 "$top/bench/table/compare_dbfread.py" "$dir/price100000.dbf"
rm -rf "$dir"
