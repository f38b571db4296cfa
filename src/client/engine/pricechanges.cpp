#include "pharm/engine/pricechanges.h"

#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/engine/recovery.h"
#include "pharm/format.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstdio>

namespace pharm::engine {
namespace {

using Kind = PriceChange::Kind;
using Stock = PriceChange::Stock;

const QStringList& changesFields() {
    static const QStringList f{"MEDICCODE;C;13;0", "NAME;C;100;0", "MADER;C;30;0",
                               "CHANGE;C;4;0",     "STOCK;C;3;0",  "OLDPRICE;N;12;2",
                               "NEWPRICE;N;12;2",  "DIFF;N;12;2"};
    return f;
}

QByteArrayView trimmed(QByteArrayView raw) {
    while (!raw.isEmpty() && (raw.front() == ' ' || raw.front() == '\0'))
        raw = raw.sliced(1);
    while (!raw.isEmpty() && (raw.back() == ' ' || raw.back() == '\0'))
        raw.chop(1);
    return raw;
}

// One price row as the comparison needs it.
struct Item {
    std::uint32_t recNo = 0;
    long double cents = 0;
    bool inStock = false;
};

struct Side {
    table::Table tb;
    int code = -1, price = -1, q = -1, name = -1, mader = -1;

    explicit Side(const QString& file) {
        tb.open(file,
                {.share = table::Share::Shared, .readOnly = true, .layout = TDM::PriceLayout()});
        code = tb.field(u"MEDICCODE");
        price = tb.field(u"PRICE1");
        q = tb.field(u"Q");
        name = tb.field(u"NAME");
        mader = tb.field(u"MADER");
    }
    Item item(const table::Table::Record& r) const {
        return {r.recNo(), roundHalfEven(r.number(price)), r.number(q) > 0};
    }
    PriceChange change(std::uint32_t recNo) const {
        const table::Table::Record r = tb.record(recNo);
        PriceChange c;
        c.code = r.text(code).trimmed();
        c.name = r.text(name).trimmed();
        c.mader = r.text(mader).trimmed();
        return c;
    }
};

const char* kindCode(Kind k) {
    switch (k) {
    case Kind::New:
        return "NEW";
    case Kind::Gone:
        return "GONE";
    case Kind::Up:
        return "UP";
    case Kind::Down:
        return "DOWN";
    case Kind::None:
        break;
    }
    return "";
}

QString money(long double v) {
    return QLocale().toString(double(v), 'f', 2);
}

} // namespace

QString PriceChangesPath(const QString& dataPath) {
    return paths::join(dataPath, QStringLiteral("Changes.dbf"));
}

QString PriceChange::text() const {
    QStringList parts;
    switch (kind) {
    case Kind::New:
        parts << QStringLiteral("новый");
        break;
    case Kind::Gone:
        parts << QStringLiteral("нет в прайсе");
        break;
    case Kind::Up:
        parts << QStringLiteral("цена +") + money(diff());
        break;
    case Kind::Down:
        parts << QStringLiteral("цена -") + money(-diff());
        break;
    case Kind::None:
        break;
    }
    if (stock == Stock::In)
        parts << QStringLiteral("снова в наличии");
    else if (stock == Stock::Out)
        parts << QStringLiteral("нет в наличии");
    return parts.join(QStringLiteral(", "));
}

PriceChanges PriceChanges::Compare(const QString& oldTable, const QString& newTable) {
    const Side before(oldTable);
    const Side after(newTable);
    // The old list by code; the new one is then walked once in its own order.
    QHash<QByteArray, Item> old;
    old.reserve(qsizetype(before.tb.recordCount()));
    for (std::uint32_t n = 1, end = before.tb.recordCount(); n <= end; ++n) {
        const table::Table::Record r = before.tb.record(n);
        if (r.isDeleted())
            continue;
        const QByteArrayView code = trimmed(r.raw(before.code));
        if (!code.isEmpty()) {
            const QByteArray key = code.toByteArray();
            if (!old.contains(key))
                old.insert(key, before.item(r));
        }
    }
    PriceChanges out;
    QHash<QByteArray, bool> seen;
    seen.reserve(qsizetype(after.tb.recordCount()));
    for (std::uint32_t n = 1, end = after.tb.recordCount(); n <= end; ++n) {
        const table::Table::Record r = after.tb.record(n);
        if (r.isDeleted())
            continue;
        const QByteArrayView code = trimmed(r.raw(after.code));
        if (code.isEmpty())
            continue;
        const QByteArray key = code.toByteArray();
        if (seen.contains(key))
            continue;
        seen.insert(key, true);
        const Item now = after.item(r);
        const auto was = old.constFind(key);
        Kind kind = Kind::None;
        Stock stock = Stock::Same;
        if (was == old.cend()) {
            kind = Kind::New;
        } else {
            if (now.cents > was->cents)
                kind = Kind::Up;
            else if (now.cents < was->cents)
                kind = Kind::Down;
            if (now.inStock != was->inStock)
                stock = now.inStock ? Stock::In : Stock::Out;
        }
        if (kind == Kind::None && stock == Stock::Same)
            continue;
        PriceChange c = after.change(now.recNo);
        c.kind = kind;
        c.stock = stock;
        c.newPrice = now.cents;
        c.oldPrice = was == old.cend() ? 0 : was->cents;
        out.items_.push_back(std::move(c));
    }
    // Items gone, in the old list's order.
    for (std::uint32_t n = 1, end = before.tb.recordCount(); n <= end; ++n) {
        const table::Table::Record r = before.tb.record(n);
        if (r.isDeleted())
            continue;
        const QByteArrayView code = trimmed(r.raw(before.code));
        if (code.isEmpty() || seen.contains(code.toByteArray()))
            continue;
        const QByteArray key = code.toByteArray();
        if (old.value(key).recNo != n)
            continue; // a later row of a code listed twice
        PriceChange c = before.change(n);
        c.kind = Kind::Gone;
        c.oldPrice = old.value(key).cents;
        out.items_.push_back(std::move(c));
    }
    out.index();
    return out;
}

PriceChanges PriceChanges::Load(const QString& file) {
    PriceChanges out;
    if (!QFile::exists(file))
        return out;
    try {
        table::Table tb;
        tb.open(file, {.share = table::Share::Shared, .readOnly = true});
        const int code = tb.field(u"MEDICCODE"), name = tb.field(u"NAME"),
                  mader = tb.field(u"MADER"), change = tb.field(u"CHANGE"),
                  stock = tb.field(u"STOCK"), oldPrice = tb.field(u"OLDPRICE"),
                  newPrice = tb.field(u"NEWPRICE");
        for (std::uint32_t n = 1, end = tb.recordCount(); n <= end; ++n) {
            const table::Table::Record r = tb.record(n);
            if (r.isDeleted())
                continue;
            PriceChange c;
            c.code = r.text(code).trimmed();
            c.name = r.text(name).trimmed();
            c.mader = r.text(mader).trimmed();
            const QString k = r.text(change).trimmed();
            for (Kind kind : {Kind::New, Kind::Gone, Kind::Up, Kind::Down})
                if (k == QLatin1String(kindCode(kind)))
                    c.kind = kind;
            const QString s = r.text(stock).trimmed();
            c.stock = s == u"IN" ? Stock::In : s == u"OUT" ? Stock::Out : Stock::Same;
            c.oldPrice = r.number(oldPrice);
            c.newPrice = r.number(newPrice);
            out.items_.push_back(std::move(c));
        }
    } catch (const table::Error&) {
        // A changes table that cannot be read shows no changes; the next installation
        // writes it again.
        return {};
    }
    out.index();
    return out;
}

void PriceChanges::Save(const QString& file) const {
    const QString part = file + QStringLiteral(".part");
    {
        table::createTable(part, table::Format::FoxPro2, changesFields());
        table::Table tb;
        tb.open(part, {.share = table::Share::Exclusive, .gatherAppends = true});
        const int code = tb.field(u"MEDICCODE"), name = tb.field(u"NAME"),
                  mader = tb.field(u"MADER"), change = tb.field(u"CHANGE"),
                  stock = tb.field(u"STOCK"), oldPrice = tb.field(u"OLDPRICE"),
                  newPrice = tb.field(u"NEWPRICE"), diff = tb.field(u"DIFF");
        for (const PriceChange& c : items_) {
            tb.append();
            tb.setText(code, c.code);
            tb.setText(name, c.name.left(100));
            tb.setText(mader, c.mader.left(30));
            tb.setText(change, QLatin1String(kindCode(c.kind)));
            tb.setText(stock, c.stock == Stock::In    ? QStringLiteral("IN")
                              : c.stock == Stock::Out ? QStringLiteral("OUT")
                                                      : QString());
            tb.setNumber(oldPrice, c.oldPrice);
            tb.setNumber(newPrice, c.newPrice);
            tb.setNumber(diff, c.diff());
            tb.post();
        }
        tb.close();
    }
    SyncFile(part);
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(file).constData()) !=
        0) {
        QFile::remove(part);
        throw table::Error(table::Error::Kind::Io, file, QStringLiteral("cannot rename"), errno);
    }
}

void PriceChanges::index() {
    byCode_.clear();
    byCode_.reserve(qsizetype(items_.size()));
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QByteArray key = cp1251::encode(items_[i].code);
        if (!byCode_.contains(key))
            byCode_.insert(key, i);
    }
}

const PriceChange* PriceChanges::find(QByteArrayView rawCode) const {
    const auto it = byCode_.constFind(trimmed(rawCode).toByteArray());
    return it == byCode_.cend() ? nullptr : &items_[*it];
}

const PriceChange* PriceChanges::find(const QString& code) const {
    return find(QByteArrayView(cp1251::encode(code)));
}

std::size_t PriceChanges::count(Kind kind) const {
    std::size_t n = 0;
    for (const PriceChange& c : items_)
        n += c.kind == kind;
    return n;
}

std::size_t PriceChanges::count(Stock stock) const {
    std::size_t n = 0;
    for (const PriceChange& c : items_)
        n += c.stock == stock;
    return n;
}

QString PriceChanges::summary() const {
    if (items_.empty())
        return QStringLiteral("Изменений в прайсе нет");
    return QStringLiteral("Изменений в прайсе: %1").arg(items_.size());
}

QString PriceChanges::details() const {
    QStringList parts;
    const auto add = [&parts](std::size_t n, const char16_t* what) {
        if (n)
            parts << QString::fromUtf16(what) + QLatin1Char(' ') + QString::number(n);
    };
    add(count(Kind::New), u"новых");
    add(count(Kind::Gone), u"нет в прайсе");
    add(count(Kind::Up), u"дороже");
    add(count(Kind::Down), u"дешевле");
    add(count(Stock::In), u"снова в наличии");
    add(count(Stock::Out), u"нет в наличии");
    return parts.join(QStringLiteral(", "));
}

} // namespace pharm::engine

namespace pharm::engine {

const PriceChanges& TPrice::Changes() {
    if (!changesKnown_) {
        changes_ = PriceChanges::Load(PriceChangesPath(dm_.DataPath));
        changesKnown_ = true;
    }
    return changes_;
}

void TPrice::SetChanges(PriceChanges changes) {
    changes_ = std::move(changes);
    changesKnown_ = true;
}

void TPrice::SetChangesView(bool on) {
    if (!on) {
        if (!ChangesView)
            return;
        ChangesView = false;
        MainTb.setRecordTest({});
        MainTb.setFiltered(false);
        return;
    }
    const PriceChanges& changes = Changes();
    ChangesView = true;
    MainTb.setRecordTest([&changes, field = -1](const table::Table& t) mutable {
        if (field < 0 || field >= t.fieldCount())
            field = t.fieldIndex(u"MEDICCODE");
        return field >= 0 && changes.find(t.raw(field)) != nullptr;
    });
    MainTb.setFilter(QStringLiteral(".T."));
    MainTb.setFiltered(true);
}

} // namespace pharm::engine
