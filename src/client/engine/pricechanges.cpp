#include "pharm/engine/pricechanges.h"

#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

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

// One price row as the comparison needs it: its code as stored (trimmed, at most 13 bytes), its
// price in hundredths and whether it is in stock.
struct Entry {
    std::uint64_t key[2] = {0, 0}; // the code's bytes, its length in the last byte
    std::int64_t cents = 0;        // hundredths
    std::uint32_t recNo = 0;
    bool inStock = false;
    bool kept = false; // the new list has the code (for the old list's first row of it)

    bool sameKey(const Entry& o) const { return key[0] == o.key[0] && key[1] == o.key[1]; }
};

// The rows of a list by code, by open addressing over their indexes (a small array that the
// processor's cache holds); sized beforehand for at most `capacity` codes.
class CodeIndex {
public:
    explicit CodeIndex(std::size_t capacity) {
        std::size_t size = 16;
        while (size < capacity * 2)
            size *= 2;
        slots_.assign(size, -1);
        mask_ = size - 1;
        entries_.reserve(capacity);
    }
    // The entry of e's code; null after adding e when there was none.
    Entry* findOrAdd(const Entry& e) {
        std::int32_t& slot = slots_[probe(e)];
        if (slot >= 0)
            return &entries_[std::size_t(slot)];
        slot = std::int32_t(entries_.size());
        entries_.push_back(e);
        return nullptr;
    }
    Entry* find(const Entry& e) {
        const std::int32_t i = slots_[probe(e)];
        return i < 0 ? nullptr : &entries_[std::size_t(i)];
    }
    // The first row of every code, in the order they were added.
    const std::vector<Entry>& entries() const { return entries_; }
    Entry& entry(std::size_t i) { return entries_[i]; }

private:
    std::size_t probe(const Entry& e) const {
        std::uint64_t h = (e.key[0] ^ (e.key[1] * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
        for (std::size_t at = std::size_t(h) & mask_;; at = (at + 1) & mask_) {
            const std::int32_t i = slots_[at];
            if (i < 0 || entries_[std::size_t(i)].sameKey(e))
                return at;
        }
    }
    std::vector<Entry> entries_;
    std::vector<std::int32_t> slots_;
    std::size_t mask_ = 0;
};

// A number field's text in hundredths, rounded half to even from its decimal digits, so that
// 10.125 gives 10.12 exactly as the list shows it; false for a text that is no plain number.
bool parseCents(QByteArrayView raw, std::int64_t* out) {
    raw = trimmed(raw);
    if (raw.isEmpty()) {
        *out = 0;
        return true;
    }
    bool negative = false;
    if (raw.front() == '-' || raw.front() == '+') {
        negative = raw.front() == '-';
        raw = raw.sliced(1);
    }
    std::int64_t whole = 0;
    qsizetype i = 0;
    for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i) {
        if (whole > (std::int64_t(1) << 50))
            return false;
        whole = whole * 10 + (raw[i] - '0');
    }
    std::int64_t cents = whole * 100;
    if (i < raw.size()) {
        if (raw[i] != '.')
            return false;
        int digits[2] = {0, 0};
        bool restNonZero = false;
        int third = 0;
        qsizetype k = 0;
        for (++i; i < raw.size(); ++i, ++k) {
            if (raw[i] < '0' || raw[i] > '9')
                return false;
            const int d = raw[i] - '0';
            if (k < 2)
                digits[k] = d;
            else if (k == 2)
                third = d;
            else if (d != 0)
                restNonZero = true;
        }
        cents += digits[0] * 10 + digits[1];
        if (third > 5 || (third == 5 && (restNonZero || (cents & 1))))
            ++cents;
    }
    *out = negative ? -cents : cents;
    return true;
}

// A stock above zero: some digit other than 0 and no minus sign.
bool positive(QByteArrayView raw) {
    bool nonZero = false;
    for (char c : raw) {
        if (c == '-')
            return false;
        if (c >= '1' && c <= '9')
            nonZero = true;
    }
    return nonZero;
}

// One price table, read in file order straight from its file.
class Side {
public:
    explicit Side(const QString& file) {
        tb_.open(file,
                 {.share = table::Share::Shared, .readOnly = true, .layout = TDM::PriceLayout()});
        code_ = place(u"MEDICCODE");
        price_ = place(u"PRICE1");
        q_ = place(u"Q");
        name_ = place(u"NAME");
        mader_ = place(u"MADER");
    }
    std::uint32_t recordCount() const { return tb_.recordCount(); }

    // Calls `row(entry, record)` for every row with a code, in file order.
    template <class Row> void scan(Row row) {
        tb_.scanRecords([&](std::uint32_t recNo, QByteArrayView record) {
            const QByteArrayView c = trimmed(code_.in(record));
            if (c.isEmpty())
                return true;
            Entry e;
            char bytes[16] = {};
            const auto n = std::min<qsizetype>(c.size(), 15);
            std::memcpy(bytes, c.data(), std::size_t(n));
            bytes[15] = char(n);
            std::memcpy(e.key, bytes, sizeof bytes);
            e.recNo = recNo;
            if (!parseCents(price_.in(record), &e.cents))
                e.cents = std::llround(roundHalfEven(tb_.record(recNo).number(price_.field)) * 100);
            e.inStock = positive(q_.in(record));
            row(e, record);
            return true;
        });
    }
    // Every record not deleted from the first on, until `visit` returns false.
    void scanUntil(const table::Table::RecordVisit& visit) { tb_.scanRecords(visit); }
    // The change of a row with its code, name and manufacturer as the view's text() reads them.
    PriceChange change(std::uint32_t recNo, QByteArrayView record) {
        PriceChange c;
        c.code = text(code_, recNo, record);
        c.name = text(name_, recNo, record);
        c.mader = text(mader_, recNo, record);
        return c;
    }

private:
    struct Place {
        int field = -1, offset = 0, width = 0;
        bool plain = false; // a character field without a null flag: its bytes are its text
        QByteArrayView in(QByteArrayView record) const { return record.sliced(offset, width); }
    };
    Place place(QStringView name) const {
        const int f = tb_.field(name);
        const table::FieldDef& fd = tb_.fieldDef(f);
        return {f, fd.offset, fd.width, fd.type == 'C' && !fd.nullable};
    }
    QString text(const Place& p, std::uint32_t recNo, QByteArrayView record) const {
        if (!p.plain)
            return tb_.record(recNo).text(p.field).trimmed();
        QByteArrayView bytes = p.in(record);
        while (!bytes.isEmpty() && (bytes.back() == ' ' || bytes.back() == '\0'))
            bytes.chop(1);
        return cp1251::decode(bytes).trimmed();
    }

    table::Table tb_;
    Place code_, price_, q_, name_, mader_;
};

// Literals: written for every change without an allocation.
QString kindCode(Kind k) {
    switch (k) {
    case Kind::New:
        return QStringLiteral("NEW");
    case Kind::Gone:
        return QStringLiteral("GONE");
    case Kind::Up:
        return QStringLiteral("UP");
    case Kind::Down:
        return QStringLiteral("DOWN");
    case Kind::None:
        break;
    }
    return {};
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
    Side before(oldTable);
    Side after(newTable);
    // A code listed twice counts with its first row.
    CodeIndex old(before.recordCount());
    before.scan([&](const Entry& e, QByteArrayView) { old.findOrAdd(e); });
    PriceChanges out;
    const auto price = [](std::int64_t cents) { return static_cast<long double>(cents) / 100; };
    // In the new list's order; the names are taken while the row is at hand. The codes seen
    // are marked on the old list's rows; only the new items need an index of their own.
    CodeIndex added(after.recordCount());
    // A new list mostly keeps the old one's order: the row after the last one found is tried
    // before the index.
    std::size_t guess = 0;
    after.scan([&](const Entry& e, QByteArrayView record) {
        Entry* was = guess < old.entries().size() && old.entries()[guess].sameKey(e)
                         ? &old.entry(guess)
                         : old.find(e);
        if (was)
            guess = std::size_t(was - old.entries().data()) + 1;
        Kind kind = Kind::None;
        Stock stock = Stock::Same;
        if (!was) {
            if (added.findOrAdd(e))
                return;
            kind = Kind::New;
        } else {
            if (was->kept)
                return;
            was->kept = true;
            if (e.cents > was->cents)
                kind = Kind::Up;
            else if (e.cents < was->cents)
                kind = Kind::Down;
            if (e.inStock != was->inStock)
                stock = e.inStock ? Stock::In : Stock::Out;
        }
        if (kind == Kind::None && stock == Stock::Same)
            return;
        PriceChange c = after.change(e.recNo, record);
        c.kind = kind;
        c.stock = stock;
        c.newPrice = price(e.cents);
        c.oldPrice = was ? price(was->cents) : 0;
        out.items_.push_back(std::move(c));
    });
    // Items gone, in the old list's order, with their names from a second pass over the old
    // list (read records one by one, the record cache would take in most of the file).
    std::vector<const Entry*> gone;
    for (const Entry& e : old.entries())
        if (!e.kept)
            gone.push_back(&e);
    auto next = gone.begin();
    if (next != gone.end())
        before.scanUntil([&](std::uint32_t recNo, QByteArrayView record) {
            if (recNo != (*next)->recNo)
                return true;
            PriceChange c = before.change(recNo, record);
            c.kind = Kind::Gone;
            c.oldPrice = price((*next)->cents);
            out.items_.push_back(std::move(c));
            return ++next != gone.end();
        });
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
                if (k == kindCode(kind))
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

void PriceChanges::Save(const QString& file, const QString& work) const {
    const QString part = work.isEmpty() ? file + QStringLiteral(".part") : work;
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
            tb.setText(change, kindCode(c.kind));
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
    // No fsync: the table is derived, and one lost to a power cut reads as no changes.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(file).constData()) !=
        0) {
        QFile::remove(part);
        throw table::Error(table::Error::Kind::Io, file, QStringLiteral("cannot rename"), errno);
    }
}

void PriceChanges::index() {
    codes_.clear();
    codes_.reserve(items_.size());
    std::size_t size = 16;
    while (size < items_.size() * 2)
        size *= 2;
    slots_.assign(size, -1);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QByteArray code = cp1251::encode(items_[i].code);
        codes_.emplace_back(code.constData(), std::size_t(code.size()));
        std::int32_t& s = slots_[slotOf(codes_.back())];
        if (s < 0)
            s = std::int32_t(i);
    }
}

std::size_t PriceChanges::slotOf(std::string_view code) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>()(code) & mask;; at = (at + 1) & mask) {
        const std::int32_t s = slots_[at];
        if (s < 0 || codes_[std::size_t(s)] == code)
            return at;
    }
}

const PriceChange* PriceChanges::find(QByteArrayView rawCode) const {
    if (slots_.empty())
        return nullptr;
    const QByteArrayView code = trimmed(rawCode);
    const std::int32_t i = slots_[slotOf(std::string_view(code.data(), std::size_t(code.size())))];
    return i < 0 ? nullptr : &items_[std::size_t(i)];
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
