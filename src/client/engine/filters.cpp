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

table::Table::RecordTest FragmentTest(const QString& field, const QString& fragment) {
    if (fragment.isEmpty())
        return [](const table::Table&) { return true; };
    bool lossless = true;
    QByteArray wanted = cp1251::encode(QLocale().toUpper(fragment), &lossless);
    if (!lossless)
        return [](const table::Table&) { return false; };
    cp1251::upperInPlace(wanted);
    // The field's bytes are compared in the code page: its upper case is the locale's for
    // every letter it holds, and no record is decoded on the way. The field's index is looked
    // up again only when the table's fields changed (another list was installed).
    std::array<unsigned char, 256> up{};
    for (int b = 0; b < 256; ++b)
        up[b] = cp1251::upper(static_cast<unsigned char>(b));
    return [field, wanted, up, table = static_cast<const table::Table*>(nullptr),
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
        const qsizetype n = wanted.size();
        const auto* w = reinterpret_cast<const unsigned char*>(wanted.constData());
        const auto* r = reinterpret_cast<const unsigned char*>(raw.data());
        for (qsizetype i = 0; i + n <= raw.size(); ++i) {
            if (up[r[i]] != w[0])
                continue;
            qsizetype j = 1;
            while (j < n && up[r[i + j]] == w[j])
                ++j;
            if (j == n)
                return true;
        }
        return false;
    };
}

} // namespace pharm::engine
