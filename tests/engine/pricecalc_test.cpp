#include "pharm/engine/pricecalc.h"
#include "pharm/format.h"
#include "qtprinters.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;

namespace {
// What the third panel shows for an amount, in the test's Russian locale.
QString grouped(const char* text) {
    return QString::fromLatin1(text).replace(' ', QLocale().groupSeparator());
}
} // namespace

TEST(PriceCalc, DiscountRoundsHalfToEvenAndMarkupIsNotRounded) {
    struct Case {
        long double price1;
        double discount;
        int markup;
        long double price;
        long double with30;
    } cases[] = {
        {10.125L, 0, 30, 10.12L, 13.156L}, // 1012.5 hundredths: the even 1012
        {10.125L, 10, 30, 9.11L, 11.843L}, // 911.25 -> 911
        {10.135L, 0, 0, 10.14L, 10.14L},   // 1013.5 -> the even 1014
        {12.50L, 10, 30, 11.25L, 14.625L}, {3.20L, 10, 30, 2.88L, 3.744L},
        {0.005L, 0, 30, 0.0L, 0.0L}, // half a hundredth: the even 0
        {0.015L, 0, 30, 0.02L, 0.026L},    {99.99L, 100, 30, 0.0L, 0.0L},
        {7.77L, -10, 0, 8.55L, 8.55L}, // 854.7 hundredths
    };
    for (const Case& c : cases) {
        const PriceFields f = CalcPriceFields(c.price1, 0, c.discount, c.markup);
        EXPECT_NEAR(double(f.Price), double(c.price), 1e-12)
            << double(c.price1) << " discount " << c.discount;
        EXPECT_NEAR(double(f.With30), double(c.with30), 1e-12)
            << double(c.price1) << " discount " << c.discount;
    }
    // The price column shows two decimals: 11.843 as 11,84.
    EXPECT_EQ(formatNumber(CalcPriceFields(10.125L, 0, 10, 30).With30, 15, 2), "11,84");
}

TEST(PriceCalc, SumIsEmptyForUnorderedRows) {
    struct Case {
        long double order;
        bool empty;
        long double sum;
    } cases[] = {{0, true, 0}, {3, false, 27.33L}, {-1, false, -9.11L}};
    for (const Case& c : cases) {
        const PriceFields f = CalcPriceFields(10.125L, c.order, 10, 30);
        ASSERT_EQ(!f.Sum.has_value(), c.empty) << double(c.order);
        if (f.Sum) {
            EXPECT_NEAR(double(*f.Sum), double(c.sum), 1e-12);
        }
    }
    // A price that rounds to nothing leaves even an ordered row without an amount.
    EXPECT_FALSE(CalcPriceFields(0.004L, 5, 0, 30).Sum.has_value());
}

TEST(PriceCalc, TotalAppliesTheDiscountOnceToTheWholeOrder) {
    struct Case {
        long double sum;
        double discount;
        long double total;
        const char* text;
    } cases[] = {
        {12.50L * 2 + 3.20L * 1, 10, 25.38L, "25,38"}, // round(0.9 * 2820) / 100
        {0, 10, 0, "0,00"},
        {0.125L, 0, 0.12L, "0,12"},
        {1234567.891L, 0, 1234567.89L, "1 234 567,89"},
        {123456789.126L, 0, 123456789.13L, "123 456 789,10"}, // ten significant digits
    };
    for (const Case& c : cases) {
        const long double total = OrderTotal(c.sum, c.discount);
        EXPECT_NEAR(double(total), double(c.total), 1e-9) << double(c.sum);
        EXPECT_EQ(OrderTotalText(total), "Сумма : " + grouped(c.text)) << double(c.sum);
    }
    // The lines' own amounts can differ: 3 x 0.05 at 50% is 0.02 a line (2.5 hundredths go to
    // the even 2), 0.06 in all, while the whole order is round(0.5 * 15) / 100 = 0.08.
    EXPECT_NEAR(double(OrderTotal(0.15L, 50)), 0.08, 1e-12);
}

TEST(PriceCalc, ArchiveAmountsShowSevenSignificantDigits) {
    struct Case {
        long double sum;
        const char* text;
    } cases[] = {
        {12345.5L, "12 345,50"},
        {1234567.8L, "1 234 568,00"},
        {123456.78L, "123 456,80"},
        {0, "0,00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveSumText(c.sum), "Сумма : " + grouped(c.text)) << double(c.sum);
}
