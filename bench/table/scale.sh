#!/usr/bin/env bash
# The table engine beside the independent readers (Perl XBase, python3-dbfread) at 100,000 and
# 1,000,000 rows, on the random syllable names of table_bench and on the realistic list of
# mkprice --seed 9. Every run is a whole process that opens the table afresh: its wall time from
# start to exit and its peak resident memory (/usr/bin/time's "Maximum resident set size").
# Each figure is the median of the runs with their minimum and maximum, on every side.
#
#   bench/table/scale.sh [--ours-only | --sides ours,xbase,dbfread] [--rows N]... [--runs N]
#                        [--reader-runs N] [--cpu LIST] [--data DIR] [--report]
#
# --rows 100000 or 1000000 (repeatable; both by default). --runs: runs of our side (5), and of
# the readers at 100,000 rows; --reader-runs: the readers' runs at 1,000,000 rows (3; one of
# theirs takes tens of seconds). --cpu pins every run to those processors (taskset). --data: where
# the tables are written and kept for the next call (default $TMPDIR/pharm-scale, some 800 MB).
# --report prints the table from the stored figures without measuring.
#
# Our figures go to bench/table/scale-ours.tsv, the readers' to bench/table/scale-readers.tsv;
# a call replaces the lines it measured and keeps the others, so a call with --ours-only puts
# fresh figures of ours beside the stored figures of the readers. Their columns: side, table,
# rows, work, runs, wall ms (median, minimum, maximum), peak MB (the same), records gone through.
# Then the Markdown table on stdout. Needs build-bench/ built (scripts/bench table_bench, or cmake --build build-bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/bench/table
bin=$top/build-bench/bin
data=${TMPDIR:-/tmp}/pharm-scale
sides=ours,xbase,dbfread
sizes=()
runs=5
reader_runs=3
cpu=
report_only=0
ours_file=$here/scale-ours.tsv
readers_file=$here/scale-readers.tsv

die() {
  echo "scale.sh: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case $1 in
  --ours-only) sides=ours ;;
  --sides) sides=${2:?--sides needs a list}; shift ;;
  --rows) sizes+=("${2:?--rows needs 100000 or 1000000}"); shift ;;
  --runs) runs=${2:?--runs needs a number}; shift ;;
  --reader-runs) reader_runs=${2:?--reader-runs needs a number}; shift ;;
  --cpu) cpu=${2:?--cpu needs a list of processors}; shift ;;
  --data) data=${2:?--data needs a folder}; shift ;;
  --report) report_only=1 ;;
  *) sed -n '8,9p' "$0" >&2; exit 2 ;;
  esac
  shift
done
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000)
for n in "${sizes[@]}"; do
  [ "$n" = 100000 ] || [ "$n" = 1000000 ] || die "--rows is 100000 or 1000000, not $n"
done
for s in ${sides//,/ }; do
  case $s in ours | xbase | dbfread) ;; *) die "--sides takes ours, xbase and dbfread, not $s" ;; esac
done
has_side() { [[ ",$sides," == *",$1,"* ]]; }

pin=()
[ -z "$cpu" ] || pin=(taskset -c "$cpu")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The tables, written once and kept: random$N.dbf by table_bench (the only writer of its random
# names), real$N.dbf by mkprice.
make_tables() {
  mkdir -p "$data"
  local made=0 n
  for n in "${sizes[@]}"; do
    if [ ! -f "$data/random$n.dbf" ]; then
      if [ ! -d "$tmp/tb/table_bench" ]; then
        mkdir -p "$tmp/tb"
        TMPDIR=$tmp/tb PHARM_BENCH_KEEP=1 "$top/build-bench/bench/table_bench" \
          --benchmark_filter='BM_Open/' > /dev/null 2>&1 || die "table_bench failed"
      fi
      mv "$tmp/tb/table_bench/price$n.dbf" "$data/random$n.dbf"
      made=1
    fi
    if [ ! -f "$data/real$n.dbf" ]; then
      "$bin/mkprice" --rows "$n" --seed 9 --out "$data/real$n.dbf" > /dev/null
      made=1
    fi
  done
  rm -rf "$tmp/tb"
  # A table written less than 3 s ago is re-read on every refresh; these have been in place.
  [ $made = 0 ] || sleep 4
}

# run_once COMMAND...: one run, its output thrown away; sets ms, kb and err (its stderr file).
run_once() {
  err=$tmp/err
  local t0=$EPOCHREALTIME
  "${pin[@]}" /usr/bin/time -f %M -o "$tmp/rss" "$@" > /dev/null 2> "$err" ||
    die "failed: $* ($(tail -n 3 "$err"))"
  local t1=$EPOCHREALTIME
  ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  kb=$(tail -n 1 "$tmp/rss")
}

# Median, minimum and maximum of the numbers on stdin.
stats() {
  sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.1f\t%.1f\t%.1f", m, v[1], v[NR] }'
}

# measure SIDE TABLE ROWS WORK RECORDS RUNS COMMAND...: RUNS runs, one line for the figures file.
measure() {
  local side=$1 table=$2 rows=$3 work=$4 records=$5 count=$6 i
  shift 6
  : > "$tmp/ms"
  : > "$tmp/kb"
  for ((i = 0; i < count; i++)); do
    run_once "$@"
    echo "$ms" >> "$tmp/ms"
    echo "$kb" >> "$tmp/kb"
  done
  # The readers say how many records they went through.
  [ "$records" != "-" ] || records=$(sed -n 's/^records //p' "$err")
  [ -n "$records" ] || records=-
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$table" "$rows" "$work" "$count" \
    "$(stats < "$tmp/ms")" "$(awk '{ print $1 / 1024 }' "$tmp/kb" | stats)" "$records" \
    >> "$tmp/new"
  echo "  $side $table$rows $work: $(cut -f6- "$tmp/new" | tail -n 1)" >&2
}

# Records our dump writes (its first line names the fields).
dumped() { "$bin/dbftool" dump "$@" | awk 'END { print NR - 1 }'; }

measure_ours() {
  local t=$1 n=$2 f=$data/$1$2.dbf
  local ndx=$data/$t$n-name.ndx cdx=$data/$t$n-name.cdx
  measure ours "$t" "$n" open 0 "$runs" "$bin/dbftool" info "$f"
  measure ours "$t" "$n" every "$(dumped "$f")" "$runs" "$bin/dbftool" dump "$f"
  measure ours "$t" "$n" three "$(dumped "$f" --fields NAME,PRICE1,ORDER)" "$runs" \
    "$bin/dbftool" dump "$f" --fields NAME,PRICE1,ORDER
  measure ours "$t" "$n" filter "$(dumped "$f" --filter 'ORDER > 0')" "$runs" \
    "$bin/dbftool" dump "$f" --filter 'ORDER > 0'
  measure ours "$t" "$n" ndx 0 "$runs" "$bin/dbftool" index "$f" --ndx "$ndx" NAME
  measure ours "$t" "$n" cdx 0 "$runs" "$bin/dbftool" index "$f" --cdx "$cdx" NAME NAME
  measure ours "$t" "$n" walk "$(dumped "$f" --index "$ndx")" "$runs" \
    "$bin/dbftool" dump "$f" --index "$ndx"
}

measure_reader() {
  local side=$1 t=$2 n=$3 f=$data/$2$3.dbf count=$runs w
  local ndx=$data/$t$n-name.ndx
  [ "$n" = 100000 ] || count=$reader_runs
  local prog=(/usr/bin/python3 "$here/compare_dbfread.py")
  [ "$side" = dbfread ] || prog=(/usr/bin/perl "$here/compare_xbase.pl")
  for w in open every three filter; do
    measure "$side" "$t" "$n" "$w" - "$count" "${prog[@]}" --once "$w" "$f"
  done
  if [ "$side" = xbase ]; then
    # Our NDX, for the walk in index order (dbfread reads no index).
    [ -f "$ndx" ] || "$bin/dbftool" index "$f" --ndx "$ndx" NAME
    measure "$side" "$t" "$n" walk - "$count" "${prog[@]}" --once ndx "$f" "$ndx"
  fi
}

# merge FILE: the new lines replace those of the same side, table, size and work.
merge() {
  local file=$1
  (
    flock 9 # the readers may be measured by two calls at once
    awk -F'\t' 'FNR == NR { key[$1 FS $2 FS $3 FS $4] = 1; print; next }
                !(($1 FS $2 FS $3 FS $4) in key)' "$tmp/mine" "$file" |
      sort -t$'\t' -k1,1 -k2,2 -k3,3n -k4,4 > "$tmp/merged"
    cat "$tmp/merged" > "$file"
  ) 9>> "$file"
}

if [ $report_only = 0 ]; then
  [ -x "$bin/dbftool" ] && [ -x "$bin/mkprice" ] && [ -x "$top/build-bench/bench/table_bench" ] ||
    die "build build-bench first (scripts/bench table_bench)"
  make_tables
  : > "$tmp/new"
  for n in "${sizes[@]}"; do
    for t in random real; do
      cat "$data/$t$n.dbf" > /dev/null # every side reads it from the page cache
      has_side ours && measure_ours "$t" "$n"
      for s in xbase dbfread; do
        if has_side $s; then measure_reader $s "$t" "$n"; fi
      done
    done
  done
  if grep '^ours' "$tmp/new" > "$tmp/mine"; then merge "$ours_file"; fi
  if grep -v '^ours' "$tmp/new" > "$tmp/mine"; then merge "$readers_file"; fi
fi

# The Markdown table from both files.
cat "$ours_file" "$readers_file" 2> /dev/null | awk -F'\t' '
  function t(ms) { return ms >= 1000 ? sprintf("%.2f s", ms / 1000) : sprintf("%.0f ms", ms) }
  function span(m, a, b) { return m >= 1000 ? sprintf("%.2f–%.2f", a / 1000, b / 1000) \
                                            : sprintf("%.0f–%.0f", a, b) }
  function cell(k) { return k in med ? t(med[k]) " (" span(med[k], lo[k], hi[k]) ")" : "not measured" }
  function mem(k) { return k in mb ? sprintf("%.0f (%.0f–%.0f)", mb[k], mblo[k], mbhi[k]) : "" }
  function num(v, k, s) {
    if (!(k in v)) return "?"
    for (s = v[k]; s ~ /[0-9][0-9][0-9][0-9]/;) sub(/[0-9][0-9][0-9]($|,)/, ",&", s)
    return s
  }
  function grow(a, b) { return (a in med) && (b in med) ? sprintf("%.1f", med[b] / med[a]) : "" }
  {
    k = $1 SUBSEP $2 SUBSEP $3 SUBSEP $4
    med[k] = $6; lo[k] = $7; hi[k] = $8; mb[k] = $9; mblo[k] = $10; mbhi[k] = $11; rec[k] = $12
    # Like for like: every side that went through records went through the same ones.
    c = $2 SUBSEP $3 SUBSEP $4
    if ($12 != "-" && $12 != 0) {
      if ((c in seen) && seen[c] != $12)
        printf "scale.sh: %s%s %s: %s records, %s\n", $2, $3, $4, seen[c], $12 > "/dev/stderr"
      seen[c] = $12
    }
  }
  END {
    split("random real", tables, " ")
    title["random"] = "Random syllable names (table_bench)"
    title["real"] = "Realistic list (mkprice --seed 9)"
    split("open every three filter ndx cdx walk", works, " ")
    what["open"] = "open the table (ours: dbftool info)"
    what["every"] = "read every field (ours: dbftool dump)"
    what["three"] = "read NAME, PRICE1, ORDER (ours: dump --fields)"
    what["filter"] = "filter ORDER > 0, every field written"
    what["ndx"] = "build an NDX on NAME"
    what["cdx"] = "build a CDX tag on NAME"
    what["walk"] = "every field in NDX order (ours: dump --index)"
    split("ours xbase dbfread", sides, " ")
    who["ours"] = "ours"; who["xbase"] = "Perl XBase"; who["dbfread"] = "dbfread"
    for (ti = 1; ti <= 2; ti++) {
      tb = tables[ti]
      printf "\n**%s**\n\n", title[tb]
      print "| Work | Side | 100,000 rows | 1,000,000 rows | growth | peak MB, 100,000 | peak MB, 1,000,000 | records |"
      print "|---|---|---|---|---|---|---|---|"
      for (wi = 1; wi <= 7; wi++) {
        w = works[wi]
        for (si = 1; si <= 3; si++) {
          s = sides[si]
          a = s SUBSEP tb SUBSEP 100000 SUBSEP w; b = s SUBSEP tb SUBSEP 1000000 SUBSEP w
          if ((w == "ndx" || w == "cdx") && s != "ours")
            line = "| | " who[s] " | no index writer | | | | | |"
          else if (w == "walk" && s == "dbfread")
            line = "| | " who[s] " | reads no index | | | | | |"
          else {
            r = w == "open" || w == "ndx" || w == "cdx" ? "" : num(rec, a) " / " num(rec, b)
            line = "| | " who[s] " | " cell(a) " | " cell(b) " | " grow(a, b) " | " mem(a) " | " mem(b) " | " r " |"
          }
          if (si == 1) sub(/^\| \|/, "| " what[w] " |", line)
          print line
        }
      }
    }
  }'
