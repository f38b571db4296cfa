/*
 * Compares orders with the price list in three ways: an archived order is added to it again,
 * unsent archived orders are counted for dearer or absent items, and the current order is checked
 * before it is sent. The first two collect archived lines, give them to one PriceLookup, which
 * finds the rows in a single pass, and compare prices through the calculator from MainTbPriceCalc.
 * The check before sending needs no such search: it gathers the keys of recently sent lines and
 * holds the ordered rows against them. Record number 0 stands for no row, both in lookups and in
 * send flags.
 */
#include "pharm/engine/orderaids.h"

#include "pharm/cp1251.h"
#include "pharm/engine/custinfo.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/filters.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/table/table.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <utility>

namespace pharm::engine {
namespace {

// QLocale has no long double overload, so the value is narrowed to double. The result goes only
// into texts for the user, never into a comparison.
QString money(long double v) {
    return QLocale().toString(double(v), 'f', 2);
}

QString quantity(long double v) {
    return QLocale().toString(double(v), 'f', 0);
}

// Six characters of a code, as the archive keeps it.
QByteArray codeKey(const QString& code) {
    // Cuts first and trims second, as the scan in PriceLookup does with the raw field: " 1234567"
    // gives " 12345" and then "12345" on both sides. Trimming first would give "123456" and miss
    // the row.
    return cp1251::encode(code.left(6).trimmed());
}

// Both prices are rounded before they are compared, so a small remainder left by the calculation
// does not count as a price rise.
long double cents(long double v) {
    return roundHalfEven(v);
}
// Works on a view and copies nothing, which matters because it runs for every scanned row.
// Trailing NULs go along with the spaces, so padding of either kind does not make equal texts
// differ.
QByteArrayView trimmedBytes(QByteArrayView raw) {
    while (!raw.isEmpty() && raw.front() == ' ')
        raw = raw.sliced(1);
    while (!raw.isEmpty() && (raw.back() == ' ' || raw.back() == '\0'))
        raw.chop(1);
    return raw;
}

// Name and manufacturer in the code page's upper case, trimmed, joined by a byte no text holds.
QByteArray nameKeyOf(QByteArrayView name, QByteArrayView mader) {
    QByteArray key;
    name = trimmedBytes(name);
    mader = trimmedBytes(mader);
    key.reserve(name.size() + mader.size() + 1);
    // Without the separator, "AB" with "C" and "A" with "BC" would give one key. It also means a
    // built key is never empty, so in the scan an empty key can stand for a name that was not
    // read.
    key.append(name).append('\x01').append(mader);
    cp1251::upperInPlace(key);
    return key;
}

} // namespace

// --- PriceLookup ---------------------------------------------------------------------------

PriceLookup::PriceLookup(const table::Table& price, const std::vector<Item>& wanted)
    : found_(wanted.size(), 0) {
    // An empty request or a closed list leaves found_ all zeros, which the callers take as not
    // found.
    if (wanted.empty() || !price.isOpen())
        return;
    // What is looked for, by code and by name; then each wanted item's best row so far.
    QHash<QByteArray, std::vector<std::size_t>> byCode;
    // Each key leads to a vector because an order may hold the same item twice, and both entries
    // must get their row.
    QHash<QByteArray, std::vector<std::size_t>> byName;
    std::vector<QByteArray> names(wanted.size());
    QSet<qsizetype> nameLengths;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        names[i] = nameKeyOf(cp1251::encode(wanted[i].name), cp1251::encode(wanted[i].mader));
        byName[names[i]].push_back(i);
        // The length is that of the trimmed name alone, because the scan compares it with the raw
        // name before any key is built. The code page has one byte per character, so upper-casing
        // does not change it.
        nameLengths.insert(trimmedBytes(cp1251::encode(wanted[i].name)).size());
        // An item without a code stays out of byCode and is found by name alone. Under an empty
        // key it would match every row whose code is blank.
        const QByteArray c = codeKey(wanted[i].code);
        if (!c.isEmpty())
            byCode[c].push_back(i);
    }
    std::vector<std::uint32_t> sameCode(wanted.size(), 0), sameCodeAndName(wanted.size(), 0),
        sameName(wanted.size(), 0);
    // The fields' bytes straight from the records, in one pass over the file.
    const auto place = [&price](QStringView field) {
        // Looks a column up once and keeps its offset and width, so the scan can slice each record
        // without searching for the field by name.
        const table::FieldDef& fd = price.fieldDef(price.field(field));
        return std::pair{qsizetype(fd.offset), qsizetype(fd.width)};
    };
    const auto [codeAt, codeWidth] = place(u"MEDICCODE");
    const auto [nameAt, nameWidth] = place(u"NAME");
    const auto [maderAt, maderWidth] = place(u"MADER");
    price.scanRecords([&](std::uint32_t n, QByteArrayView record) {
        const QByteArrayView rawCode = record.sliced(codeAt, codeWidth);
        const QByteArrayView c =
            trimmedBytes(rawCode.first(std::min<qsizetype>(6, rawCode.size())));
        // fromRawData wraps the record's bytes without copying them. The key serves this one
        // search and must not be kept beyond the record.
        const auto hit = byCode.constFind(QByteArray::fromRawData(c.data(), c.size()));
        const QByteArrayView rawName = trimmedBytes(record.sliced(nameAt, nameWidth));
        // Only a name of a length looked for can be one: most rows are passed over unread.
        QByteArray key;
        if (nameLengths.contains(rawName.size()))
            key = nameKeyOf(rawName, record.sliced(maderAt, maderWidth));
        if (hit != byCode.cend()) {
            for (std::size_t i : *hit) {
                // Zero means nothing found yet, so the first matching row in the scan is kept and
                // later duplicates do not replace it.
                if (!sameCode[i])
                    sameCode[i] = n;
                if (!sameCodeAndName[i] && key == names[i])
                    sameCodeAndName[i] = n;
            }
        }
        if (!key.isEmpty()) {
            if (const auto named = byName.constFind(key); named != byName.cend())
                for (std::size_t i : *named)
                    if (!sameName[i])
                        sameName[i] = n;
        }
        return true;
    });
    // The code first (several rows sharing it told apart by name), then name and manufacturer.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        found_[i] = sameCodeAndName[i] ? sameCodeAndName[i]
                    : sameCode[i]      ? sameCode[i]
                                       : sameName[i];
}

// --- Reorder ---------------------------------------------------------------------------------

QString ReorderResult::report() const {
    // Sorts the lines into sections by outcome. A missing item skips the price test, having no new
    // price, while one out of stock can still be listed as dearer. Cut lines count as ordered: 3
    // full, 1 cut and 1 missing line give 4 of 5.
    QStringList missing, noStock, cut, dearer;
    int ordered = 0;
    for (const ReorderLine& l : lines) {
        const QString item =
            l.mader.isEmpty() ? l.name : l.name + QStringLiteral(" (") + l.mader + u')';
        switch (l.outcome) {
        case ReorderLine::Outcome::Missing:
            missing << QStringLiteral("  ") + item;
            continue;
        case ReorderLine::Outcome::NoStock:
            noStock << QStringLiteral("  ") + item;
            break;
        case ReorderLine::Outcome::Cut:
            cut << QStringLiteral("  %1: %2 из %3")
                       .arg(item, quantity(l.ordered), quantity(l.wanted));
            ++ordered;
            break;
        case ReorderLine::Outcome::Ordered:
            ++ordered;
            break;
        }
        if (l.dearer)
            dearer << QStringLiteral("  %1: было %2, стало %3")
                          .arg(item, money(l.oldPrice), money(l.newPrice));
    }
    QString text = QStringLiteral("Заказ %1 перенесён в прайс-лист: позиций %2 из %3.")
                       .arg(number)
                       .arg(ordered)
                       .arg(lines.size());
    // An empty section adds neither title nor blank line, so an order carried over in full at
    // unchanged prices gives the first sentence alone.
    const auto section = [&text](const QString& title, const QStringList& items) {
        if (!items.isEmpty())
            text += QStringLiteral("\n\n") + title + u'\n' + items.join(u'\n');
    };
    section(QStringLiteral("Нет в прайс-листе:"), missing);
    section(QStringLiteral("Нет на складе:"), noStock);
    section(QStringLiteral("Заказано меньше (остаток на складе):"), cut);
    section(QStringLiteral("Подорожало:"), dearer);
    return text;
}

// Adds the archived order at the current header to whatever the price list already has ordered.
// The steps depend on each other: open the list, ask the user, copy the archived lines, show the
// whole list, look the rows up, and only then write quantities. The done flag is set after the
// last line, so no early return sets it.
ReorderResult ReorderArchived(TDM& dm) {
    ReorderResult result;
    TPrice& price = dm.Price();
    UserDialogs& ui = dm.dialogs();
    table::Table& headers = dm.OrdersHTb;
    table::Table& lines = dm.OrdersTTb;
    if (!headers.isOpen() || headers.isEmpty())
        return result;
    try {
        price.OpenPriceView();
    } catch (const table::Error&) {
        ui.message(QStringLiteral("Нет прайс-листа: заказ повторить не во что."));
        return result;
    }
    result.number = headers.text(u"Number").trimmed();
    if (price.HasOrder() &&
        !ui.confirm(QStringLiteral("В прайс-листе уже есть заказ.\nДобавить к нему заказ %1?")
                        .arg(result.number)))
        return result;

    // The archived lines first: the price list's posts below move nothing in the archive.
    struct Wanted {
        QString code, name, mader;
        long double q, price;
    };
    std::vector<Wanted> wanted;
    lines.refresh();
    for (lines.first(); !lines.eof(); lines.next())
        wanted.push_back({lines.text(u"MedicCode"), lines.text(u"Name").trimmed(),
                          lines.text(u"Mader").trimmed(), lines.number(u"Q"),
                          lines.number(u"Price")});

    // Every row must be reachable: the whole list, whatever filter was on.
    price.SetOrderView(false);
    table::Table& tb = dm.MainTb;
    std::vector<PriceLookup::Item> items;
    for (const Wanted& w : wanted)
        items.push_back({w.code, w.name, w.mader});
    // One lookup serves the whole order. Index i means the same line in wanted, items and lookup,
    // so no entry may be skipped or reordered between them.
    const PriceLookup lookup(tb, items);
    const PriceCalc calc = dm.MainTbPriceCalc();
    const int order = tb.field(u"ORDER");
    const int stockField = tb.field(u"Q");
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        // The archived quantity is cut to whole units, 2.5 counting as 2. The ordered quantity and
        // the new price start at 0 and stay so for a missing item.
        ReorderLine line{w.name,  w.mader, std::floor(w.q), 0, ReorderLine::Outcome::Ordered, false,
                         w.price, 0};
        const std::uint32_t rec = lookup.at(i);
        // The row has to become the current one first, because the reads below and SetOrderQty
        // name no record. A row that cannot be reached is treated like one that was not found.
        if (rec == 0 || !tb.gotoRecord(rec)) {
            line.outcome = ReorderLine::Outcome::Missing;
            result.lines.push_back(line);
            continue;
        }
        // Negative stock counts as 0 and a fraction of a unit is dropped.
        const long double stock = std::floor(std::max<long double>(tb.number(stockField), 0));
        const long double already = tb.number(order);
        line.newPrice = calc.of(tb.number(calc.price1Field), 0).Price;
        line.dearer = cents(line.newPrice) > cents(line.oldPrice);
        // With 3 already ordered, 10 wanted and 8 in stock the target is 8, so 5 are added and the
        // line is Cut. With 9 already ordered and 8 in stock the target is below what is there:
        // ordered becomes 0 and the outcome is NoStock.
        const long double target = std::min(already + line.wanted, stock);
        line.ordered = std::max(target, already) - already;
        if (stock <= already)
            line.outcome = ReorderLine::Outcome::NoStock;
        else if (target < already + line.wanted)
            line.outcome = ReorderLine::Outcome::Cut;
        // Written only when the quantity grows, so stock that has fallen below the present order
        // never lowers it.
        if (target > already)
            price.SetOrderQty(QVariant(qlonglong(target)));
        result.lines.push_back(line);
    }
    result.done = true;
    price.ShowPrice();
    price.ShowOrderTotal(dm.CustInfo());
    ui.message(result.report());
    return result;
}

// --- Flags on unsent archived orders ------------------------------------------------------

QString ArchiveOrderFlag::text() const {
    QStringList parts;
    if (dearer)
        parts << QStringLiteral("подорожало позиций: %1").arg(dearer);
    if (missing)
        parts << QStringLiteral("нет в прайсе: %1").arg(missing);
    QString t = parts.join(QStringLiteral(", "));
    // The parts begin in lower case so that either can come second, and the first letter is raised
    // after joining. Two dearer and one missing give "Подорожало позиций: 2, нет в прайсе: 1".
    // With neither, the text is empty and has no first letter to change.
    if (!t.isEmpty())
        t[0] = t[0].toUpper();
    return t;
}

// Gives an entry, keyed by header record number, only to orders with at least one dearer or
// missing line. Unlike ReorderArchived it reads the archive by record number instead of walking it
// with first() and next(), so the loops have to skip deleted records themselves.
QHash<std::uint32_t, ArchiveOrderFlag> FlagUnsentOrders(TDM& dm) {
    QHash<std::uint32_t, ArchiveOrderFlag> flags;
    table::Table& headers = dm.OrdersHTb;
    table::Table& lines = dm.OrdersTTb;
    try {
        dm.Price().OpenPriceView();
        if (!headers.isOpen() || !lines.isOpen())
            return flags;
        // Lets one pass over all archived lines assign each to its order, instead of one search
        // per order.
        QHash<std::int64_t, std::uint32_t> unsent; // IntNumber -> header record
        const int intNumber = headers.field(u"IntNumber");
        const int sent = headers.field(u"Sent");
        for (std::uint32_t n = 1, end = headers.recordCount(); n <= end; ++n) {
            const table::Table::Record r = headers.record(n);
            if (!r.isDeleted() && !r.boolean(sent))
                unsent.insert(r.integer(intNumber), n);
        }
        if (unsent.isEmpty())
            return flags;
        const int lineNumber = lines.field(u"IntNumber"), code = lines.field(u"MedicCode"),
                  name = lines.field(u"Name"), mader = lines.field(u"Mader"),
                  linePrice = lines.field(u"Price");
        struct Line {
            std::uint32_t header;
            long double price;
        };
        // Grows in step with items, so index i means the same archived line in both and in the
        // lookup.
        std::vector<Line> found;
        std::vector<PriceLookup::Item> items;
        for (std::uint32_t n = 1, end = lines.recordCount(); n <= end; ++n) {
            const table::Table::Record r = lines.record(n);
            if (r.isDeleted())
                continue;
            const auto header = unsent.constFind(r.integer(lineNumber));
            if (header == unsent.cend())
                continue;
            found.push_back({*header, r.number(linePrice)});
            items.push_back({r.text(code), r.text(name), r.text(mader)});
        }
        const table::Table& tb = dm.MainTb;
        const PriceLookup lookup(tb, items);
        const PriceCalc calc = dm.MainTbPriceCalc();
        for (std::size_t i = 0; i < found.size(); ++i) {
            const std::uint32_t rec = lookup.at(i);
            if (rec == 0) {
                // The entry is created at the first problem with zero counts, and an order without
                // problems never enters the hash.
                ++flags[found[i].header].missing;
                continue;
            }
            const long double now = calc.of(tb.record(rec)).Price;
            if (cents(now) > cents(found[i].price))
                ++flags[found[i].header].dearer;
        }
    } catch (const table::Error&) {
        // Without a readable list or archive nothing can be said about the orders.
        return {};
    }
    return flags;
}

// --- Checks before sending ----------------------------------------------------------------

QDate ShelfLifeEnd(const QString& bestBefore) {
    // Takes either a month with a two-digit year or a plain day number. Other text gives an
    // invalid date, which CheckOrderBeforeSend takes as nothing to warn about.
    const QString t = bestBefore.trimmed();
    static const QRegularExpression monthYear(QStringLiteral("^(\\d{1,2})\\.(\\d{2})$"));
    if (const QRegularExpressionMatch m = monthYear.match(t); m.hasMatch()) {
        const int month = m.captured(1).toInt();
        if (month < 1 || month > 12)
            return {};
        // The item lasts to the end of the month named: "02.24" gives 1 February 2024 and, 28 days
        // later, the 29th.
        const QDate first(2000 + m.captured(2).toInt(), month, 1);
        return first.addDays(first.daysInMonth() - 1);
    }
    bool ok = false;
    // Days are counted from 30 December 1899, the day zero of spreadsheet dates, so 1 is 31
    // December 1899. Zero and negative numbers are not taken as dates.
    const int day = t.toInt(&ok);
    if (ok && day > 0)
        return QDate(1899, 12, 30).addDays(day);
    return {};
}

// Returns the remarks in record order with the minimum sum last; one row can earn up to three. The
// result is empty when there is nothing to remark, no order, or a table error.
std::vector<SendFlag> CheckOrderBeforeSend(TDM& dm, const QDate& today) {
    std::vector<SendFlag> flags;
    IniFile& ini = dm.ini();
    const QString s = QStringLiteral("Settings");
    // Zero turns the respective check off. By these defaults, quantity and sum are not checked
    // until the settings give a limit.
    const int shelfDays = ini.readInteger(s, QStringLiteral("ShelfDays"), 180);
    const int maxQty = ini.readInteger(s, QStringLiteral("MaxQty"), 0);
    const int repeatDays = ini.readInteger(s, QStringLiteral("RepeatDays"), 7);
    const double minSum = ini.readFloat(s, QStringLiteral("MinSum"), 0);
    TPrice& price = dm.Price();
    try {
        if (!price.HasOrder())
            return flags;
        const table::Table& tb = dm.MainTb;

        // What the sent orders of the last days held, by code and by name.
        QSet<QByteArray> recentCodes, recentNames;
        if (repeatDays > 0 && dm.OrdersHTb.isOpen() && dm.OrdersTTb.isOpen()) {
            const table::Table& h = dm.OrdersHTb;
            const int hNumber = h.field(u"IntNumber"), hDate = h.field(u"Date"),
                      hSent = h.field(u"Sent");
            QSet<std::int64_t> recent;
            // The first day is included: with 7 days, an order dated exactly a week ago is still
            // recent.
            const QDate since = today.addDays(-repeatDays);
            for (std::uint32_t n = 1, end = h.recordCount(); n <= end; ++n) {
                const table::Table::Record r = h.record(n);
                if (!r.isDeleted() && r.boolean(hSent) && r.date(hDate).isValid() &&
                    r.date(hDate) >= since)
                    recent.insert(r.integer(hNumber));
            }
            const table::Table& l = dm.OrdersTTb;
            const int lNumber = l.field(u"IntNumber"), lCode = l.field(u"MedicCode"),
                      lName = l.field(u"Name"), lMader = l.field(u"Mader");
            // Without recent orders the end is 0 and no archived line is read.
            for (std::uint32_t n = 1, end = recent.isEmpty() ? 0 : l.recordCount(); n <= end; ++n) {
                const table::Table::Record r = l.record(n);
                if (r.isDeleted() || !recent.contains(r.integer(lNumber)))
                    continue;
                const QByteArray c = cp1251::encode(r.text(lCode).trimmed());
                if (!c.isEmpty())
                    recentCodes.insert(c);
                // Has the same form as the key made for the price rows below: trimmed name,
                // separator, trimmed manufacturer, upper case. The two must change together, or
                // matches by name are lost.
                QByteArray key =
                    cp1251::encode(r.text(lName).trimmed() + u'\x01' + r.text(lMader).trimmed());
                cp1251::upperInPlace(key);
                recentNames.insert(key);
            }
        }

        const int code = tb.field(u"MEDICCODE"), name = tb.field(u"NAME"),
                  mader = tb.field(u"MADER"), order = tb.field(u"ORDER"),
                  bestBefore = tb.field(u"BESTBEFORE");
        const QDate limit = today.addDays(shelfDays);
        std::vector<SendFlag> rows;
        for (std::uint32_t n = 1, end = tb.recordCount(); n <= end; ++n) {
            const table::Table::Record r = tb.record(n);
            const long double qty = r.number(order);
            if (r.isDeleted() || !(qty > 0))
                continue;
            const QString itemName = r.text(name).trimmed();
            if (shelfDays > 0) {
                const QDate expires = ShelfLifeEnd(r.text(bestBefore));
                // The limit itself is included: with 180 days, an item ending on day 180 is
                // flagged and one ending on day 181 is not. Items already expired are flagged too.
                if (expires.isValid() && expires <= limit)
                    rows.push_back(
                        {SendFlag::Kind::ShelfLife, n, itemName,
                         QStringLiteral("годен до %1").arg(r.text(bestBefore).trimmed())});
            }
            if (maxQty > 0 && qty > maxQty)
                rows.push_back(
                    {SendFlag::Kind::Quantity, n, itemName,
                     QStringLiteral("заказано %1 (больше %2)").arg(quantity(qty)).arg(maxQty)});
            if (!recentCodes.isEmpty() || !recentNames.isEmpty()) {
                QByteArray key = cp1251::encode(itemName + u'\x01' + r.text(mader).trimmed());
                cp1251::upperInPlace(key);
                // Either match is enough, so an item is still recognised when only its code or
                // only its name has changed since.
                if (recentCodes.contains(codeKey(r.text(code))) || recentNames.contains(key))
                    rows.push_back(
                        {SendFlag::Kind::Repeated, n, itemName,
                         QStringLiteral("уже заказан за последние %1 дн.").arg(repeatDays)});
            }
        }
        flags = std::move(rows);
        if (minSum > 0) {
            // The flag for the sum carries record 0 because it belongs to no single row, and
            // ReviewOrderBeforeSend passes over it when it picks a row to show.
            const long double total = price.ShowOrderTotal(dm.CustInfo());
            if (total < minSum)
                flags.push_back({SendFlag::Kind::MinSum, 0, QString(),
                                 QStringLiteral("сумма заказа %1 меньше минимальной %2")
                                     .arg(money(total), money(minSum))});
        }
    } catch (const table::Error&) {
        // An order that cannot be read is sent as before; the send itself reports the fault.
        return {};
    }
    return flags;
}

// True means the sending may go on: there were no remarks, or the user accepted them. Otherwise
// the list is moved to a flagged row so the order can be corrected there.
bool ReviewOrderBeforeSend(TDM& dm) {
    const std::vector<SendFlag> flags = CheckOrderBeforeSend(dm, QDate::currentDate());
    if (flags.empty() || dm.dialogs().reviewOrder(flags))
        return true;
    // Flags come in record order, so this is the first row remarked on. If the minimum sum is the
    // only remark, no row is found and the list does not move.
    const auto row =
        std::find_if(flags.begin(), flags.end(), [](const SendFlag& f) { return f.recNo != 0; });
    if (row != flags.end()) {
        TPrice& price = dm.Price();
        table::Table& tb = price.MainTb;
        try {
            // A row the current filter hides cannot be shown selected: the whole list then.
            if (tb.filtered()) {
                const std::vector<std::uint32_t> shown = tb.recordNumbers();
                if (std::find(shown.begin(), shown.end(), row->recNo) == shown.end())
                    price.SetOrderView(false);
            }
            tb.gotoRecord(row->recNo);
        } catch (const table::Error&) {
            // The list stays where it was; nothing was sent.
        }
    }
    return false;
}

} // namespace pharm::engine
