#include "enginefixture.h"
#include "pharm/engine/filters.h"
#include "pharm/table/table.h"

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

using engine::DayNumber;
using engine::ExpiryFilter;
using engine::FragmentTest;

TEST(Filters, DayNumbersCountFromTheLastDaysOf1899) {
    const QDate base(1899, 12, 30);
    EXPECT_EQ(DayNumber(base), 0);
    EXPECT_EQ(DayNumber(base.addDays(40000)), 40000);
    EXPECT_EQ(DayNumber(QDate(1900, 1, 1)), 2);
    EXPECT_EQ(DayNumber(QDate(2024, 2, 29)), 45351);
}

TEST(Filters, ExpiryFilterLooksThreeThousandDaysAhead) {
    EXPECT_EQ(ExpiryFilter(QDate(1899, 12, 30).addDays(40000)), "(BestBefore > 43000)");
    EXPECT_EQ(engine::OnlyNewFilter(), "New=.T.");
    EXPECT_EQ(engine::InStockFilter(), "Q > 0");
}

// Which rows of a small list the fragment test accepts, by name.
QStringList accepted(table::Table& t, const QString& field, const QString& fragment) {
    t.setRecordTest(FragmentTest(field, fragment));
    t.setFiltered(true);
    QStringList names;
    for (t.first(); !t.eof(); t.next())
        names << t.text(u"NAME");
    t.setFiltered(false);
    return names;
}

TEST(Filters, FragmentTestFindsTheTextAnywhereWhateverItsCase) {
    TempDir dir;
    const QString file = dir.file("price.dbf");
    writePriceTable(file, {priceRow("Аспирин", "Байер", 1, {}, 1, ""),
                           priceRow("аскорбинка", "Марбиофарм", 1, {}, 1, ""),
                           priceRow("Лизин", "Асфарма", 1, {}, 1, ""),
                           priceRow("ANALGIN", "ёлка", 1, {}, 1, "")});
    table::Table t;
    t.open(file);
    t.setFilter("Q >= 0");
    struct Case {
        QString field;
        QString fragment;
        QStringList names;
    };
    const Case cases[] = {
        {"Name", "", {"Аспирин", "аскорбинка", "Лизин", "ANALGIN"}},
        {"Name", "АСП", {"Аспирин"}},
        {"Name", "спи", {"Аспирин"}}, // lower case typed: compared in upper case
        {"Name", "ИН", {"Аспирин", "аскорбинка", "Лизин"}},
        {"Name", "gin", {"ANALGIN"}},
        {"Mader", "АС", {"Лизин"}},
        {"Mader", "ЁЛ", {"ANALGIN"}},
        {"Name", "АСПИРИН ", {}}, // the field's trailing blanks are no text
        {"Name", "Ω", {}},        // no record can hold it
        {"Name", "ZZZ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accepted(t, c.field, c.fragment), c.names)
            << c.field.toStdString() << " " << c.fragment.toStdString();
}

} // namespace
} // namespace pharm::test
