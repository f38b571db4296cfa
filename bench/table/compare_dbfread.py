#!/usr/bin/python3
"""compare_dbfread.py TABLE: the table engine benchmarks' work done by python3-dbfread; each the
median of 5 runs with their minimum and maximum (ms), as table_bench reports its own.
compare_dbfread.py --once WORK TABLE: WORK done once, for timing the whole process (scale.sh); the
records it went through on stderr. WORK is open (the table's header read), every (every field of
every record), three (NAME, PRICE1 and ORDER of every record) or filter (the records with
ORDER > 0, every field); what it reads written as tab-separated lines like dbftool dump's."""
import statistics, sys, time
from dbfread import DBF

def open_table(path):
    return DBF(path, load=False, encoding='cp1251')

def line(out, n, values):
    out.write('\t'.join([str(n)] + ['' if v is None else str(v) for v in values]) + '\n')

# dbfread decodes every field of each record it yields, whichever fields are read.
def every_field(table, out=None):
    n = 0
    for n, r in enumerate(table, 1):
        if out:
            line(out, n, r.values())
    return n

def three_fields(table, out=None):
    n = chars = total = 0
    for n, r in enumerate(table, 1):
        chars += len(r['NAME']); total += (r['PRICE1'] or 0) * (r['ORDER'] or 0)
        if out:
            line(out, n, (r['NAME'], r['PRICE1'], r['ORDER']))
    return n

def filtered(table, out=None):
    n = 0
    for i, r in enumerate(table, 1):
        if (r['ORDER'] or 0) > 0:
            n += 1
            if out:
                line(out, i, r.values())
    return n

if len(sys.argv) > 1 and sys.argv[1] == '--once':
    work, path = sys.argv[2], sys.argv[3]
    works = {'open': lambda t, out: 0, 'every': every_field, 'three': three_fields,
             'filter': filtered}
    n = works[work](open_table(path), sys.stdout)
    sys.stdout.flush()
    print('records', n, file=sys.stderr)
    sys.exit(0)

def measure(name, fn):
    times = []
    for _ in range(5):
        t = time.perf_counter(); fn(); times.append((time.perf_counter() - t) * 1000)
    print('%-28s %10.1f ms  (%.1f-%.1f)' % (name, statistics.median(times), min(times), max(times)))

path = sys.argv[1]
measure('open', lambda: DBF(path, load=False))
table = open_table(path)

def substring():
    return sum(1 for r in table if (r['Q'] or 0) > 0 and 'ШПА' in r['NAME'].upper())

measure('read every record', lambda: three_fields(table))
# Like the engine's BM_ReadEveryField: a fresh open, then every field of every record.
measure('open, read every field', lambda: every_field(open_table(path)))
measure('filter order > 0', lambda: filtered(table))
measure('substring test (Q > 0)', substring)
