#!/usr/bin/python3
"""Reads an .xlsx file with openpyxl and prints what the export tests look at, as JSON:
page margins, the widths of the columns that have one, and every cell with its type."""
import json
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
m = ws.page_margins
cells = []
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            cells.append({"row": c.row, "col": c.column, "type": c.data_type,
                          "value": c.value})
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
print(json.dumps({
    "sheets": len(wb.worksheets),
    "margins": {"left": m.left, "right": m.right, "top": m.top, "bottom": m.bottom,
                "header": m.header, "footer": m.footer},
    "widths": widths,
    "maxRow": ws.max_row,
    "cells": cells,
}, ensure_ascii=False))
