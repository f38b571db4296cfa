/*
 * Checks rounding, number texts, dates and day numbers against fixed tables, and rounding also
 * against a formula over random values. Expected number texts pass through sep, which puts in the
 * separators of the locale in use, so those tables hold for different separators. The date tests
 * are stricter: they need a default locale whose short date is dd.MM.yyyy.
 */
#include "pharm/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace pharm;

namespace {
// Expected texts are written with a plain blank for the grouping separator and a comma for the
// decimal separator; the locale's own separators replace them.
QString sep(const char* text, const QLocale& locale = QLocale()) {
    // The text is walked byte by byte, so expected texts have to stay ASCII; digits, signs and the
    // E of an exponent pass unchanged.
    QString out;
    for (const char* p = text; *p; ++p) {
        if (*p == ' ')
            out += locale.groupSeparator();
        else if (*p == ',')
            out += locale.decimalPoint();
        else
            out += QLatin1Char(*p);
    }
    return out;
}
} // namespace

// Eighths are exact in binary, so these are real ties: 10.125 is 1012.5 hundredths and goes to the
// even 1012, while 10.375 is 1037.5 and goes to 1038.
TEST(Format, RoundsHalfToEvenAtHundredths) {
    struct Case {
        long double value;
        long double expected;
    } cases[] = {
        {10.125L, 10.12L}, {10.375L, 10.38L}, {911.25L / 100, 9.11L}, {2.5L, 2.5L},
        {0.125L, 0.12L},   {0.375L, 0.38L},   {-10.125L, -10.12L},    {11.843L, 11.84L},
        {10.12L, 10.12L},  {0.0L, 0.0L},
    };
    // The expected value is rounded as well, because a literal such as 10.12L need not be the very
    // long double that the division by 100 gives.
    for (const Case& c : cases)
        EXPECT_EQ(roundHalfEven(c.value), roundHalfEven(c.expected)) << double(c.value);
    // Comparing with a whole number pins the result itself; the loop above would also pass if both
    // sides were rounded wrongly in the same way.
    EXPECT_EQ(roundHalfEven(10.125L) * 100, 1012.0L);
    EXPECT_EQ(roundHalfEven(2.5L, 0), 2.0L);
    EXPECT_EQ(roundHalfEven(3.5L, 0), 4.0L);
}

// The rounding every price goes through gives what nearbyint(value * 10^d) / 10^d gives, to
// the last bit, over prices, quantities and discounts of every size.
TEST(Format, RoundingAgreesWithTheNearbyintFormula) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(9);
    for (int i = 0; i < 200000; ++i) {
        // From -2 to 19 places; a negative count rounds to tens or hundreds.
        const int decimals = int(rng() % 22) - 2;
        const long double cents = (long double)(rng() % 100000000) / 100;
        // The share left after a discount of 0 to 99.99 percent, so it is never zero.
        const long double factor = 100.0L - (long double)(rng() % 10000) / 100;
        const long double value = (rng() % 2 ? -1 : 1) * cents * factor / (1 + rng() % 7);
        const long double scale = std::pow(10.0L, decimals);
        const long double want = std::nearbyint(value * scale) / scale;
        const long double got = roundHalfEven(value, decimals);
        // An x87 long double keeps its value in 10 bytes and the rest of its storage is padding,
        // which may differ. Comparing bytes also tells -0 from 0, which == does not.
        ASSERT_EQ(std::memcmp(&got, &want, 10), 0) << double(value) << " at " << decimals;
    }
    // Only d = 0 is a tie, and it goes to 0; from one place on, 0.5 is already exact.
    for (int d = 0; d <= 18; ++d)
        EXPECT_EQ(roundHalfEven(0.5L, d),
                  std::nearbyint(0.5L * std::pow(10.0L, d)) / std::pow(10.0L, d));
}

TEST(Format, TotalsWithSignificantDigits) {
    struct Case {
        long double value;
        // Significant digits kept before two decimals are written: 123456.78 at 7 becomes 123456.8
        // and shows as 123 456,80. If the rounded value needs more digits than this before the
        // point, the exponent form is used, so 100 at 2 gives 1E2.
        int precision;
        const char* expected;
    } cases[] = {
        {12345.5L, 7, "12 345,50"},
        {1234567.8L, 7, "1 234 568,00"},
        {1234567.891L, 10, "1 234 567,89"},
        {1234567.891L, 7, "1 234 568,00"},
        {123456.78L, 7, "123 456,80"},
        {25.38L, 10, "25,38"},
        {0.0L, 10, "0,00"},
        {0.004L, 10, "0,00"},
        {0.0051L, 10, "0,01"},
        {999.999L, 10, "1 000,00"},
        {-1234.5L, 10, "-1 234,50"},
        {100.0L, 2, "1E2"},
        {9999999.0L, 7, "9 999 999,00"},
        {9999999.5L, 7, "1E7"}, // rounds up to eight digits before the point
        {12345678.0L, 7, "1,234568E7"},
        {12345678901.5L, 10, "1,23456789E10"},
        {30.0L, 2, "30,00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatNumber(c.value, c.precision), sep(c.expected))
            << double(c.value) << " at " << c.precision;
    // A locale passed in takes the place of the default one, for both separators.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(formatNumber(12345.5L, 7, 2, english), "12,345.50");
}

TEST(Format, GeneralFormForStoredNumbers) {
    struct Case {
        long double value;
        const char* expected;
    } cases[] = {
        {12.5L, "12,5"},     {3.0L, "3"},
        {0.1L, "0,1"},       {-0.25L, "-0,25"},
        {1e20L, "1E20"},     {1.5e-7L, "1,5E-7"},
        {0.0001L, "0,0001"}, {123456789012345.0L, "123456789012345"},
        {0.0L, "0"},         {-0.0L, "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatGeneral(c.value), sep(c.expected)) << double(c.value);
    EXPECT_EQ(formatNumber(-0.0L, 10), sep("0,00"));
    // Just below a decimal tie rounds down.
    const long double belowTie = std::nextafter(1.0000000000000005L, 0.0L);
    // The literal has 17 significant digits and 16 are kept, so its last 5 decides; the zeros left
    // after rounding are dropped together with the point.
    EXPECT_EQ(formatGeneral(belowTie, 16), "1");
    double v = 0;
    EXPECT_TRUE(parseFloat(formatFloat(1234.75), &v));
    EXPECT_EQ(v, 1234.75);
    EXPECT_FALSE(parseFloat("abc", &v));
}

TEST(Format, DatesAndTimesInTheLocale) {
    EXPECT_EQ(shortDateFormat(), "dd.MM.yyyy");
    // In Qt's time formats t stands for the time zone, which the texts below do not carry.
    EXPECT_FALSE(longTimeFormat().contains('t'));
    const QDateTime dt(QDate(2026, 12, 20), QTime(14, 5, 3));
    EXPECT_EQ(formatDateTime(dt), "20.12.2026 14:05:03");
    EXPECT_EQ(parseDateTime("20.12.2026 14:05:03"), dt);
    // Midnight is written as the date alone, and a date alone is read back as midnight.
    EXPECT_EQ(formatDateTime(QDateTime(QDate(2026, 12, 20), QTime(0, 0))), "20.12.2026");
    EXPECT_EQ(parseDateTime("20.12.2026"), QDateTime(QDate(2026, 12, 20), QTime(0, 0)));
    EXPECT_FALSE(parseDateTime("20/12/2026 xx").isValid());
    EXPECT_EQ(formatShortDate(QDate(2027, 1, 5)), "05.01.2027");
    EXPECT_EQ(parseShortDate("05.01.2027"), QDate(2027, 1, 5));
    EXPECT_FALSE(parseShortDate("").isValid());
}

// 1900 was not a leap year: 31 December 1899 is day 1, 31 January day 32, 28 February day 60, and
// so 1 March day 61. Days before the start count down from zero.
TEST(Format, DayNumbersSince30December1899) {
    struct Case {
        QDate date;
        int day;
    } cases[] = {
        {QDate(1899, 12, 30), 0},   {QDate(1899, 12, 31), 1},  {QDate(1900, 3, 1), 61},
        {QDate(2025, 1, 1), 45658}, {QDate(1899, 12, 29), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dayNumber(c.date), c.day) << c.date.toString().toStdString();
        EXPECT_EQ(fromDayNumber(c.day), c.date);
    }
}
