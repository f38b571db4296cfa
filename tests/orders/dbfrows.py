#!/usr/bin/python3
"""An independent reader of the tables the client writes, over python3-dbfread.

Usage: dbfrows.py TABLE.dbf
Prints the header as "version=0xNN" and one line per field "NAME TYPE LENGTH DECIMALS", then
one line per record that is not deleted: "NAME=value" joined by tabs. Texts are decoded from
Windows-1251 with trailing blanks removed and control characters and backslashes written as
\\xNN; numbers as Python prints them; logicals T or F; dates YYYY-MM-DD; empty values as nothing.
"""
import sys

from dbfread import DBF


def shown(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "T" if value else "F"
    if isinstance(value, str):
        value = value.rstrip(" ")
        return "".join("\\x%02x" % ord(c) if ord(c) < 32 or c == "\\" else c for c in value)
    if hasattr(value, "isoformat"):
        return value.isoformat()
    return repr(value)


def main():
    table = DBF(sys.argv[1], encoding="cp1251", char_decode_errors="strict", raw=False)
    out = sys.stdout
    out.write("version=0x%02X\n" % table.header.dbversion)
    for f in table.fields:
        out.write("%s %s %d %d\n" % (f.name, f.type, f.length, f.decimal_count))
    for record in table:
        out.write("\t".join("%s=%s" % (k, shown(v)) for k, v in record.items()) + "\n")


if __name__ == "__main__":
    sys.exit(main())
