#!/usr/bin/python3
"""pydbf_write.py DIR: tables written by python3-dbf for the engine to read: db3.dbf (dBase III
with DBT memo), fp.dbf (FoxPro with FPT memo), vfp.dbf (Visual FoxPro), all Windows-1251."""
import datetime, os, sys
import dbf

rows = [
    (1, 'Аспирин табл. 500мг', 'Первая строка\r\nвторая', datetime.date(2024, 5, 31), True, 12.5),
    (2, 'Йод р-р 5% 10мл', '', datetime.date(1999, 12, 31), False, -3.25),
    (3, 'Zinc', 'x' * 700, None, None, 0),
]
for kind in ('db3', 'fp', 'vfp'):
    fields = 'NUM N(8,0); NAME C(40); NOTES M; BORN D; ACTIVE L; PRICE N(10,2)'
    t = dbf.Table(os.path.join(sys.argv[1], kind + '.dbf'), fields, dbf_type=kind, codepage='cp1251')
    t.open(dbf.READ_WRITE)
    for r in rows:
        t.append(r if kind != 'db3' or r[4] is not None else r[:4] + (False,) + r[5:])
    t.close()
