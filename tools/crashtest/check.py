#!/usr/bin/python3
# The crash test's independent reader: checks a program folder after a killed run and the next
# start, with dbfread for the tables and Perl XBase (tests/engine/xbread.pl) for the indexes.
#   check.py settings|price|order PROGRAM_COPY TEMPLATE_ROOT XBREAD
# Prints what is wrong and exits 1, or exits 0.
import os, re, struct, subprocess, sys
import dbfread

op, prog, root, xbread = sys.argv[1:5]
data = os.path.join(prog, 'Data')
tmpl = os.path.join(root, 'prog')
problems = []


def rows(path):
    return list(dbfread.DBF(path, encoding='cp1251', char_decode_errors='strict'))


def live(path):
    """Record numbers (0-based) that are not deleted, read from the file itself."""
    with open(path, 'rb') as f:
        head = f.read(32)
        count, header, size = struct.unpack('<IHH', head[4:12])
        f.seek(header)
        out = []
        for i in range(count):
            rec = f.read(size)
            if len(rec) < size:
                problems.append('%s: record %d cut short' % (os.path.basename(path), i))
                break
            if rec[:1] != b'*':
                out.append(i)
        return out


def walk(dbf, index, tag=None):
    args = ['perl', xbread, 'walk', dbf, index] + ([tag] if tag else [])
    r = subprocess.run(args, capture_output=True)
    if r.returncode != 0:
        problems.append('%s: unreadable: %s' % (os.path.basename(index), r.stderr.decode(errors='replace').strip()))
        return None
    return [int(l.split(b'\t')[0]) for l in r.stdout.splitlines() if l]


def index_lists(dbf, index, tag=None, exact=True):
    keys = walk(dbf, index, tag)
    if keys is None:
        return
    recs = live(dbf)
    # XBase gives record numbers from 1.
    have = set(k - 1 for k in keys)
    missing = [r for r in recs if r not in have]
    if missing:
        problems.append('%s lacks %d of %d records' % (os.path.basename(index), len(missing), len(recs)))
    if exact and len(keys) != len(recs):
        problems.append('%s has %d keys for %d records' % (os.path.basename(index), len(keys), len(recs)))


def ini(path):
    with open(path, 'rb') as f:
        text = f.read().decode('cp1251')
    lines = text.split('\r\n')
    sections, current = {}, None
    for line in lines[1:]:
        t = line.strip()
        if not t:
            continue
        if t.startswith('['):
            if not t.endswith(']'):
                problems.append('Options.ini: broken line %r' % line)
            current = sections.setdefault(t[1:-1].lower(), {})
        elif '=' in t and current is not None:
            k, v = t.split('=', 1)
            if k.strip().lower() in current:
                problems.append('Options.ini: key %s twice' % k)
            current[k.strip().lower()] = v.strip()
        else:
            problems.append('Options.ini: broken line %r' % line)
    return lines[0], sections


def check_settings():
    title, now = ini(os.path.join(prog, 'Options.ini'))
    _, before = ini(os.path.join(tmpl, 'Options.ini'))
    if title != 'Электронный заказ':
        problems.append('Options.ini: title line %r' % title)
    for s, keys in before.items():
        for k in keys:
            if k not in now.get(s, {}):
                problems.append('Options.ini: [%s] %s lost' % (s, k))
            elif s.startswith('раздел') and not re.fullmatch(r'начало|значение \d+', now[s][k]):
                problems.append('Options.ini: [%s] %s=%r' % (s, k, now[s][k]))
    return now


def leftovers():
    for name in os.listdir(prog):
        if name.startswith('Options.ini.'):
            problems.append('left behind: ' + name)
    known = {'price.dbf', 'ordersh.dbf', 'orderst.dbf', 'fgroup.dbf', 'addresses.dbf',
             'changes.dbf'}
    for name in os.listdir(data):
        if name.startswith('.price-install-') or name.startswith('Journal.jnl'):
            problems.append('left behind: Data/' + name)
        if name.lower().endswith('.dbf') and name.lower() not in known:
            problems.append('left behind: Data/' + name)
    down = os.path.join(data, 'Download')
    if os.path.isdir(down):
        for name in os.listdir(down):
            if name.startswith('.unpack-'):
                problems.append('left behind: Download/' + name)


def check_price():
    price = os.path.join(data, 'price.dbf')
    now = rows(price)
    lists = {}
    for name in ('old', 'new'):
        lists[name] = rows(os.path.join(root, name + '.dbf'))
    def key(rs):
        return [(r['MEDICCODE'], r['NAME']) for r in rs]
    which = [n for n, rs in lists.items() if key(rs) == key(now)]
    if not which:
        problems.append('price.dbf is neither the old nor the new list (%d rows)' % len(now))
    groups = set((r['NAME'] or '').rstrip() for r in rows(os.path.join(data, 'FGroup.dbf')))
    wanted = set((r['FGROUP'] or '').rstrip() for r in now)
    if groups != wanted:
        problems.append('FGroup.dbf: %d groups, the list has %d (%d missing, %d foreign)' % (
            len(groups), len(wanted), len(wanted - groups), len(groups - wanted)))
    index_lists(os.path.join(data, 'FGroup.dbf'), os.path.join(data, 'FGroup.cdx'), 'NAME')
    index_lists(price, os.path.join(data, 'name.ndx'))
    index_lists(price, os.path.join(data, 'mader.ndx'))
    # The changes kept beside the list describe it: the new list against the old, never the
    # old list (the template holds none).
    changes = os.path.join(data, 'Changes.dbf')
    if os.path.exists(changes):
        if 'new' not in which:
            problems.append('Changes.dbf beside the old list')
        else:
            script = os.path.join(os.path.dirname(xbread), '..', 'receipt', 'changes_check.py')
            verdict = subprocess.run([sys.executable, script, os.path.join(root, 'old.dbf'),
                                      os.path.join(root, 'new.dbf'), changes],
                                     capture_output=True, text=True)
            if verdict.returncode != 0:
                problems.append('Changes.dbf: ' + (verdict.stdout + verdict.stderr).strip())
    return which


def ordered(path):
    return {(r['MEDICCODE'], r['ORDER']) for r in rows(path) if (r['ORDER'] or 0) > 0}


def check_order():
    heads = rows(os.path.join(data, 'OrdersH.dbf'))
    lines = rows(os.path.join(data, 'OrdersT.dbf'))
    before = rows(os.path.join(tmpl, 'Data', 'OrdersH.dbf'))
    numbers = [h['INTNUMBER'] for h in heads]
    if len(set(numbers)) != len(numbers):
        problems.append('OrdersH.dbf: an internal number twice')
    names = [h['NUMBER'] for h in heads]
    if len(set(names)) != len(names):
        problems.append('OrdersH.dbf: an order twice: %s' % names)
    per = {}
    for l in lines:
        per.setdefault(l['INTNUMBER'], []).append(l)
    for n in per:
        if n not in numbers:
            problems.append('OrdersT.dbf: %d lines of entry %d without a header' % (len(per[n]), n))
    for h in heads:
        if not per.get(h['INTNUMBER']):
            problems.append('OrdersH.dbf: entry %s without lines' % h['NUMBER'])
        s = sum(round(float(l['PRICE']) * float(l['Q']), 2) for l in per.get(h['INTNUMBER'], []))
        if abs(s - float(h['SUM'])) > 0.05:
            problems.append('OrdersH.dbf: entry %s sums to %s, its lines to %.2f' % (h['NUMBER'], h['SUM'], s))
    index_lists(os.path.join(data, 'OrdersT.dbf'), os.path.join(data, 'OrdersT.cdx'), 'NUMBERIX',
                exact=False)
    wanted = ordered(os.path.join(tmpl, 'Data', 'price.dbf'))
    left = ordered(os.path.join(data, 'price.dbf'))
    _, settings = ini(os.path.join(prog, 'Options.ini'))
    letters = settings.get('order', {}).get('последний номер', '')
    _, old = ini(os.path.join(tmpl, 'Options.ini'))
    oldLetters = old['order']['последний номер']
    if len(heads) == len(before) + 1:
        new = heads[-1]
        got = {(l['MEDICCODE'], int(l['Q'])) for l in per.get(new['INTNUMBER'], [])}
        if got != {(c[:6], q) for c, q in wanted}:
            problems.append('archived order %s: %d lines, %d ordered' % (new['NUMBER'], len(got), len(wanted)))
        if left:
            problems.append('order %s archived but %d rows still ordered in price.dbf' % (new['NUMBER'], len(left)))
        if not new['NUMBER'].startswith(letters) or letters == oldLetters:
            problems.append('order %s archived, the letters are %s' % (new['NUMBER'], letters))
        return 'archived'
    if len(heads) != len(before):
        problems.append('OrdersH.dbf: %d entries, %d before' % (len(heads), len(before)))
    elif left != wanted:
        problems.append('order not archived and price.dbf holds %d of %d ordered rows' % (len(left), len(wanted)))
    if letters != oldLetters:
        problems.append('order not archived, the letters moved on to %s' % letters)
    return 'kept'


state = ''
try:
    check_settings()
    leftovers()
    if op == 'price':
        state = ' or '.join(check_price())
    elif op == 'order':
        state = check_order()
    elif op == 'update':
        def content(path):
            with open(path, 'rb') as f:
                return f.read()
        old, new = content(os.path.join(root, 'old.bin')), content(os.path.join(root, 'new.bin'))
        now = content(os.path.join(prog, 'client'))
        state = 'new' if now == new else 'old' if now == old else ''
        if not state:
            problems.append('client is neither the installed one nor the new one (%d bytes)' % len(now))
        if state == 'old' and content(os.path.join(data, 'Download', 'client')) != new:
            problems.append('the new client is gone from Download but not installed')
        backup = os.path.join(prog, 'client.old')
        if os.path.exists(backup) and content(backup) != old:
            problems.append('client.old is not the former client')
        if state == 'new' and not os.path.exists(backup):
            problems.append('the new client is installed without client.old')
        for name in os.listdir(prog):
            if name.endswith('.part'):
                problems.append('left behind: ' + name)
    elif op == 'download':
        with open(os.path.join(data, 'Download', 'price.rar'), 'rb') as f:
            got = f.read()
        same = [n for n in ('old', 'new') if got == open(os.path.join(root, n + '.rar'), 'rb').read()]
        state = ''.join(same)
        if not same:
            problems.append('Download/price.rar is neither the former delivery nor the new one (%d bytes)' % len(got))
        for name in os.listdir(os.path.join(data, 'Download')):
            if name.startswith('price.rar.'):
                problems.append('left behind: Download/' + name)
except Exception as e:  # an unreadable file is a finding like any other
    problems.append('%s: %s' % (type(e).__name__, e))
if problems:
    print('; '.join(problems))
    sys.exit(1)
print(state)
