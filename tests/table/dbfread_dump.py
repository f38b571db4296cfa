#!/usr/bin/python3
"""dbfread_dump.py TABLE: every record (deleted ones too) as a JSON line, read by python3-dbfread."""
import datetime, decimal, json, sys
from dbfread import DBF

def plain(v):
    if isinstance(v, (datetime.date, datetime.datetime)):
        return v.isoformat()
    if isinstance(v, decimal.Decimal):
        return float(v)
    if isinstance(v, bytes):
        return v.decode('cp1251')
    return v

table = DBF(sys.argv[1], load=False, char_decode_errors='strict')
print(json.dumps({'fields': [(f.name, f.type, f.length, f.decimal_count) for f in table.fields],
                  'count': table.header.numrecords}))
for rec in table._iter_records(b' '):
    print(json.dumps({'deleted': False, 'values': {k: plain(v) for k, v in rec.items()}}))
for rec in table._iter_records(b'*'):
    print(json.dumps({'deleted': True, 'values': {k: plain(v) for k, v in rec.items()}}))
