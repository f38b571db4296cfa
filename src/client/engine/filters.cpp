#include "pharm/engine/filters.h"

#include "pharm/cp1251.h"

#include <QByteArray>
#include <QLocale>

#include <array>

namespace pharm::engine {

int DayNumber(const QDate& date) {
    return static_cast<int>(date.toJulianDay() - QDate(1899, 12, 30).toJulianDay());
}

QString OnlyNewFilter() {
    return QStringLiteral("New=.T.");
}

QString ExpiryFilter(const QDate& today) {
    return QStringLiteral("(BestBefore > ") + QString::number(DayNumber(today) + 3000) +
           QLatin1Char(')');
}

QString InStockFilter() {
    return QStringLiteral("Q > 0");
}

namespace {

// The code page's upper case of every byte.
const std::array<unsigned char, 256>& upperTable() {
    static const std::array<unsigned char, 256> up = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[std::size_t(b)] = cp1251::upper(static_cast<unsigned char>(b));
        return t;
    }();
    return up;
}

// Whether `text` holds `wanted` (upper case) anywhere, compared in upper case, byte by byte in
// the code page: nothing is decoded.
bool holds(QByteArrayView text, const QByteArray& wanted,
           const std::array<unsigned char, 256>& up) {
    const qsizetype n = wanted.size();
    const auto* w = reinterpret_cast<const unsigned char*>(wanted.constData());
    const auto* r = reinterpret_cast<const unsigned char*>(text.data());
    for (qsizetype i = 0; i + n <= text.size(); ++i) {
        if (up[r[i]] != w[0])
            continue;
        qsizetype j = 1;
        while (j < n && up[r[i + j]] == w[j])
            ++j;
        if (j == n)
            return true;
    }
    return false;
}

} // namespace

Fragment EncodeFragment(const QString& fragment) {
    Fragment f;
    f.bytes = cp1251::encode(QLocale().toUpper(fragment), &f.storable);
    if (!f.storable)
        f.bytes.clear();
    cp1251::upperInPlace(f.bytes);
    return f;
}

bool Narrows(const Fragment& shorter, const Fragment& longer) {
    return !longer.storable || (shorter.storable && longer.bytes.contains(shorter.bytes));
}

table::Table::FieldTest FragmentFieldTest(const Fragment& fragment) {
    if (!fragment.storable)
        return [](QByteArrayView) { return false; };
    if (fragment.bytes.isEmpty())
        return [](QByteArrayView) { return true; };
    return [wanted = fragment.bytes, &up = upperTable()](QByteArrayView bytes) {
        return holds(bytes, wanted, up);
    };
}

table::Table::RecordTest FragmentTest(const QString& field, const QString& fragment) {
    const Fragment f = EncodeFragment(fragment);
    if (!f.storable)
        return [](const table::Table&) { return false; };
    if (f.bytes.isEmpty())
        return [](const table::Table&) { return true; };
    // The field's index is looked up again only when the table's fields changed (another list
    // was installed).
    return [field, wanted = f.bytes, &up = upperTable(),
            table = static_cast<const table::Table*>(nullptr),
            index = -1](const table::Table& t) mutable {
        if (&t != table || index < 0 || index >= t.fieldCount() ||
            t.fieldDef(index).name.compare(field, Qt::CaseInsensitive) != 0) {
            table = &t;
            index = t.fieldIndex(field);
        }
        if (index < 0)
            return false;
        QByteArrayView raw = t.raw(index);
        while (!raw.isEmpty() && raw.back() == ' ')
            raw.chop(1);
        return holds(raw, wanted, up);
    };
}

} // namespace pharm::engine
