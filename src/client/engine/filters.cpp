#include "pharm/engine/filters.h"

#include "pharm/cp1251.h"

#include <QByteArray>
#include <QLocale>

#include <cstring>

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
    // every letter it holds, and no record is decoded on the way.
    return [field, wanted, buffer = QByteArray()](const table::Table& t) mutable {
        const int index = t.fieldIndex(field);
        if (index < 0)
            return false;
        QByteArrayView raw = t.raw(index);
        while (!raw.isEmpty() && raw.back() == ' ')
            raw.chop(1);
        if (raw.size() < wanted.size())
            return false;
        buffer.resize(raw.size());
        std::memcpy(buffer.data(), raw.data(), size_t(raw.size()));
        cp1251::upperInPlace(buffer);
        return buffer.contains(wanted);
    };
}

} // namespace pharm::engine
