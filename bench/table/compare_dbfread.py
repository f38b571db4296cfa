#!/usr/bin/python3
"""compare_dbfread.py TABLE: the table engine benchmarks' work done by python3-dbfread, best of 3 (ms)."""
import sys, time
from dbfread import DBF

def best(name, fn):
    times = []
    for _ in range(3):
        t = time.perf_counter(); fn(); times.append((time.perf_counter() - t) * 1000)
    print('%-28s %10.1f ms' % (name, min(times)))

path = sys.argv[1]
best('open', lambda: DBF(path, load=False))
table = DBF(path, load=False, encoding='cp1251')

def read_all():
    chars = total = 0
    for r in table:
        chars += len(r['NAME']); total += (r['PRICE1'] or 0) * (r['ORDER'] or 0)

def filtered():
    return sum(1 for r in table if (r['ORDER'] or 0) > 0)

def substring():
    return sum(1 for r in table if (r['Q'] or 0) > 0 and 'ШПА' in r['NAME'].upper())

best('read every record', read_all)
best('filter order > 0', filtered)
best('substring test (Q > 0)', substring)
