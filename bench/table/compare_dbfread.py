#!/usr/bin/python3
"""compare_dbfread.py TABLE: the table engine benchmarks' work done by python3-dbfread; each the
median of 5 runs with their minimum and maximum (ms), as table_bench reports its own."""
import statistics, sys, time
from dbfread import DBF

def measure(name, fn):
    times = []
    for _ in range(5):
        t = time.perf_counter(); fn(); times.append((time.perf_counter() - t) * 1000)
    print('%-28s %10.1f ms  (%.1f-%.1f)' % (name, statistics.median(times), min(times), max(times)))

path = sys.argv[1]
measure('open', lambda: DBF(path, load=False))
table = DBF(path, load=False, encoding='cp1251')

def read_all():
    chars = total = 0
    for r in table:
        chars += len(r['NAME']); total += (r['PRICE1'] or 0) * (r['ORDER'] or 0)

# Like the engine's BM_ReadEveryField: a fresh open, then every field of every record (dbfread
# decodes every field of each record it yields).
def every_field():
    n = 0
    for r in DBF(path, load=False, encoding='cp1251'):
        n += len(r)

def filtered():
    return sum(1 for r in table if (r['ORDER'] or 0) > 0)

def substring():
    return sum(1 for r in table if (r['Q'] or 0) > 0 and 'ШПА' in r['NAME'].upper())

measure('read every record', read_all)
measure('open, read every field', every_field)
measure('filter order > 0', filtered)
measure('substring test (Q > 0)', substring)
