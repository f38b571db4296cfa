/*
 * Turns numbers, dates and times into locale text, reads such text back, and converts dates to and
 * from day counts. The two number formatters share one path: the value is expanded into decimal
 * digits, the digits are cut at the wanted place, and the text is built from what remains.
 * Infinities and NaN leave before that path. Dates and times are written and parsed through the
 * same two format strings, so a change to either affects both directions. No state is kept between
 * calls.
 */
#include "pharm/format.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

namespace pharm {
namespace {

// The decimal digits of |value| and the position of the decimal point after the first
// `exponent` digits. Seventy digits hold the exact expansion of every long double of the
// magnitudes shown here, so the rounding that follows is the only one.
struct Digits {
    std::string digits;
    // Counts from the front of the digits and may be zero or negative: 123.45 is "12345..." with
    // 3, 0.05 is "5..." with -1.
    int exponent = 0;
    bool negative = false;
};

Digits toDigits(long double value) {
    Digits d;
    // signbit is also set for negative zero, so the comparison keeps "-0" from being shown.
    d.negative = std::signbit(value) && value != 0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.69Le", std::fabs(value));
    // "d.dddddddddddddddddddde+XX"
    const char* p = buf;
    d.digits.push_back(*p++);
    if (*p == '.')
        ++p;
    while (*p >= '0' && *p <= '9')
        d.digits.push_back(*p++);
    // printf puts the point after the first digit, this struct puts it before, hence the extra
    // one: 1.2345e+02 becomes exponent 3.
    if (*p == 'e')
        d.exponent = std::atoi(p + 1) + 1;
    // Zero is stored as one digit with exponent 1, so it prints as a single "0" before the point.
    if (d.digits.find_first_not_of('0') == std::string::npos) {
        d.digits.assign(1, '0');
        d.exponent = 1;
    }
    return d;
}

// Keeps `count` leading digits, rounding half up on the decimal digits. Returns false when
// nothing is left (the value rounds to zero).
bool roundDigits(Digits& d, int count) {
    // The first digit lies at least two places below the last one kept, so it can't round up:
    // 0.0004 at two decimals has exponent -3 and count -1.
    if (count < 0) {
        d.digits.assign(1, '0');
        d.exponent = 1;
        return false;
    }
    if (size_t(count) >= d.digits.size())
        return true;
    // With count 0 nothing is kept, but the first digit may still round up: 0.006 at two decimals
    // leaves no digits, and the carry below makes "1" with exponent -1, which is 0.01.
    const bool up = d.digits[size_t(count)] >= '5';
    d.digits.resize(size_t(count));
    if (up) {
        int i = count - 1;
        for (; i >= 0; --i) {
            if (d.digits[size_t(i)] == '9') {
                d.digits[size_t(i)] = '0';
            } else {
                ++d.digits[size_t(i)];
                break;
            }
        }
        // The carry ran through every kept digit, so the number grows by one place: 9.996 at two
        // decimals goes from "999" to "1000", and exponent 1 becomes 2.
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.exponent;
        }
    }
    // Trailing zeros go, so the formatters must supply zeros for places past the end of the
    // digits.
    const auto last = d.digits.find_last_not_of('0');
    if (last == std::string::npos) {
        d.digits.assign(1, '0');
        d.exponent = 1;
        return false;
    }
    d.digits.resize(last + 1);
    return true;
}

QString exponentForm(const Digits& d, const QLocale& locale) {
    QString out;
    if (d.negative)
        out += QLatin1Char('-');
    out += QLatin1Char(d.digits[0]);
    if (d.digits.size() > 1) {
        out += locale.decimalPoint();
        out += QString::fromLatin1(d.digits.data() + 1, qsizetype(d.digits.size() - 1));
    }
    out += QLatin1Char('E');
    // One less than the stored exponent, because one digit stands before the point here: "15" with
    // exponent 21 gives 1.5E20.
    out += QString::number(d.exponent - 1);
    return out;
}

QString specialValue(long double value) {
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Drops the zone letters from a time format, except inside quotes, where a "t" is literal text.
// The trim removes the blank left behind: "HH:mm:ss t" becomes "HH:mm:ss".
QString stripZone(QString format) {
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.trimmed();
}

} // namespace

// Scales, rounds to an integer and scales back, with ties going to the even digit: 0.125 at two
// decimals becomes 12.5, then 12, then 0.12, while 0.375 gives 0.38. Negative decimals and those
// above 18 take their scale from std::pow.
long double roundHalfEven(long double value, int decimals) {
    // The powers of ten a long double holds exactly, without a call to powl; rint rounds as
    // nearbyint does, to even in the default mode, but without saving and restoring the
    // floating-point environment around it (which costs more than the rest; every price of
    // a list is rounded here).
    static constexpr long double kExact[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                             1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                             1e14L, 1e15L, 1e16L, 1e17L, 1e18L};
    const long double scale = decimals >= 0 && decimals < int(std::size(kExact))
                                  ? kExact[decimals]
                                  : std::pow(10.0L, decimals);
    return std::rint(value * scale) / scale;
}

QString formatNumber(long double value, int precision, int decimals, const QLocale& locale) {
    if (!std::isfinite(value))
        return specialValue(value);
    Digits d = toDigits(value);
    // The smaller limit wins: 1234567.891 with precision 8 and two decimals keeps 8 digits rather
    // than 9 and prints 1234567.90 plus its group separators.
    const bool nonZero = roundDigits(d, std::min(precision, d.exponent + decimals));
    // Tested after rounding, since a carry can add a place: 99.6 with precision 2 becomes 1E2.
    if (nonZero && d.exponent > precision)
        return exponentForm(d, locale);
    // Gives '0' on both sides of the stored digits, which fills the stripped trailing zeros and
    // the zeros right after the point: for 0.05 the decimals are read at -1 and 0, giving "05".
    auto digitAt = [&d](int i) {
        return i >= 0 && size_t(i) < d.digits.size() ? QLatin1Char(d.digits[size_t(i)])
                                                     : QLatin1Char('0');
    };
    QString whole;
    const int wholeDigits = nonZero ? d.exponent : 1;
    if (wholeDigits <= 0) {
        whole = QStringLiteral("0");
    } else {
        const QString group = locale.groupSeparator();
        for (int i = 0; i < wholeDigits; ++i) {
            // A separator goes in wherever the number of digits still to come is a multiple of
            // three; the locale chooses only the character.
            if (i > 0 && (wholeDigits - i) % 3 == 0)
                whole += group;
            whole += nonZero ? digitAt(i) : QLatin1Char('0');
        }
    }
    QString out;
    // A value that rounded to zero loses its sign, so -0.001 at two decimals prints 0.00.
    if (nonZero && d.negative)
        out += QLatin1Char('-');
    out += whole;
    if (decimals > 0) {
        out += locale.decimalPoint();
        for (int i = 0; i < decimals; ++i)
            out += nonZero ? digitAt(d.exponent + i) : QLatin1Char('0');
    }
    return out;
}

QString formatGeneral(long double value, int precision, const QLocale& locale) {
    if (!std::isfinite(value))
        return specialValue(value);
    Digits d = toDigits(value);
    if (!roundDigits(d, precision))
        return QStringLiteral("0");
    // Plain notation reaches down to 0.0001, whose exponent is -3; 0.00001 has -4 and becomes
    // 1E-5.
    if (d.exponent > precision || d.exponent < -3)
        return exponentForm(d, locale);
    QString out;
    if (d.negative)
        out += QLatin1Char('-');
    const int n = int(d.digits.size());
    if (d.exponent <= 0) {
        out += QLatin1Char('0');
        out += locale.decimalPoint();
        out += QString(-d.exponent, QLatin1Char('0'));
        out += QString::fromLatin1(d.digits.data(), n);
        return out;
    }
    // Rounding strips trailing zeros, so 1200 arrives as "12" with exponent 4 and its last two
    // places are filled here.
    for (int i = 0; i < d.exponent; ++i)
        out += i < n ? QLatin1Char(d.digits[size_t(i)]) : QLatin1Char('0');
    if (n > d.exponent) {
        out += locale.decimalPoint();
        out += QString::fromLatin1(d.digits.data() + d.exponent, n - d.exponent);
    }
    return out;
}

// Fifteen significant digits hide the binary tail of a double, so 0.1 prints as 0.1.
QString formatFloat(double value, const QLocale& locale) {
    return formatGeneral(value, 15, locale);
}

bool parseFloat(const QString& text, double* value, const QLocale& locale) {
    QString t = text.trimmed();
    // The exponent form is written with a capital E and no plus sign.
    bool ok = false;
    QLocale c = locale;
    // Set on a copy, so the caller's locale keeps its options. Text with group separators is
    // refused, and on failure *value stays untouched.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    const double v = c.toDouble(t, &ok);
    if (ok && value)
        *value = v;
    return ok;
}

QString shortDateFormat(const QLocale& locale) {
    return locale.dateFormat(QLocale::ShortFormat);
}

QString longTimeFormat(const QLocale& locale) {
    return stripZone(locale.timeFormat(QLocale::LongFormat));
}

QString formatShortDate(const QDate& date, const QLocale& locale) {
    return date.isValid() ? locale.toString(date, shortDateFormat(locale)) : QString();
}

QDate parseShortDate(const QString& text, const QLocale& locale) {
    return locale.toDate(text.trimmed(), shortDateFormat(locale));
}

QString formatLongTime(const QTime& time, const QLocale& locale) {
    return time.isValid() ? locale.toString(time, longTimeFormat(locale)) : QString();
}

QString formatDateTime(const QDateTime& dt, const QLocale& locale) {
    if (!dt.isValid())
        return {};
    QString out = formatShortDate(dt.date(), locale);
    // Midnight is left out, so a date without a time and one at 00:00 look alike; parseDateTime
    // turns both into midnight.
    if (dt.time() != QTime(0, 0))
        out += QLatin1Char(' ') + formatLongTime(dt.time(), locale);
    return out;
}

QDateTime parseDateTime(const QString& text, const QLocale& locale) {
    const QString t = text.trimmed();
    const QString both = shortDateFormat(locale) + QLatin1Char(' ') + longTimeFormat(locale);
    QDateTime dt = locale.toDateTime(t, both);
    if (dt.isValid())
        return dt;
    // The full format fails on a date alone, which is how formatDateTime writes midnight.
    const QDate d = parseShortDate(t, locale);
    return d.isValid() ? QDateTime(d, QTime(0, 0)) : QDateTime();
}

// Days since 30 December 1899, which is day 0, so 1 January 1900 is day 2. An invalid date also
// gives 0.
int dayNumber(const QDate& date) {
    return int(QDate(1899, 12, 30).daysTo(date));
}

// Inverse of dayNumber for valid dates; negative numbers reach back before the base day.
QDate fromDayNumber(int day) {
    return QDate(1899, 12, 30).addDays(day);
}

} // namespace pharm
