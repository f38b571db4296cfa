#!/usr/bin/python3
"""Compares two price tables by MEDICCODE on its own, with python3-dbfread, and checks the
changes table the client kept beside the new list.

    changes_check.py OLD.dbf NEW.dbf CHANGES.dbf

Prints "ok N" when the changes table holds exactly the N changes found here, in the same order
(the new list's order, then the items gone in the old list's order); else every difference.
"""
import sys
from decimal import Decimal, ROUND_HALF_EVEN

from dbfread import DBF


def rows(path):
    return list(DBF(path, encoding="cp1251", char_decode_errors="strict"))


def cents(value):
    return Decimal(str(value or 0)).quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)


def first_by_code(table):
    out = {}
    for r in table:
        code = (r["MEDICCODE"] or "").strip()
        if code and code not in out:
            out[code] = r
    return out


def expected(old_rows, new_rows):
    old = first_by_code(old_rows)
    seen = set()
    out = []
    for r in new_rows:
        code = (r["MEDICCODE"] or "").strip()
        if not code or code in seen:
            continue
        seen.add(code)
        now_price, now_stock = cents(r["PRICE1"]), (r["Q"] or 0) > 0
        if code not in old:
            out.append((code, "NEW", "", Decimal("0.00"), now_price, Decimal("0.00")))
            continue
        was = old[code]
        was_price, was_stock = cents(was["PRICE1"]), (was["Q"] or 0) > 0
        kind = "UP" if now_price > was_price else "DOWN" if now_price < was_price else ""
        stock = "" if now_stock == was_stock else ("IN" if now_stock else "OUT")
        if kind or stock:
            diff = now_price - was_price if kind else Decimal("0.00")
            out.append((code, kind, stock, was_price, now_price, diff))
    for code, r in old.items():
        if code not in seen:
            out.append((code, "GONE", "", cents(r["PRICE1"]), Decimal("0.00"), Decimal("0.00")))
    return out


def kept(changes_rows):
    return [((r["MEDICCODE"] or "").strip(), (r["CHANGE"] or "").strip(),
             (r["STOCK"] or "").strip(), cents(r["OLDPRICE"]), cents(r["NEWPRICE"]),
             cents(r["DIFF"])) for r in changes_rows]


def main():
    old_path, new_path, changes_path = sys.argv[1:4]
    want = expected(rows(old_path), rows(new_path))
    got = kept(rows(changes_path))
    if want == got:
        print("ok", len(want))
        return 0
    for i, (w, g) in enumerate(zip(want, got)):
        if w != g:
            print("row", i, "expected", w, "kept", g)
    if len(want) != len(got):
        print("expected", len(want), "changes, kept", len(got))
    return 1


sys.exit(main())
