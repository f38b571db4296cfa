#pragma once
// Numbers, money and dates as the system shows and stores them, in the user's locale
// (QLocale(), the default locale).

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

namespace pharm {

// Rounds to `decimals` places with ties to the even value, in extended precision:
// 10.125 -> 10.12, 10.135 -> 10.14 (1013.5 -> 1014).
long double roundHalfEven(long double value, int decimals = 2);

// A number with digit grouping and `decimals` decimals at `precision` significant digits: the
// value is first rounded to that many digits, and a value with more digits before the decimal
// point than `precision` is written in exponent form. With the Russian locale and precision 7:
// 12345.5 -> "12 345,50", 1234567.8 -> "1 234 568,00"; precision 10: 1234567.891 -> "1 234 567,89".
QString formatNumber(long double value, int precision, int decimals = 2,
                     const QLocale& locale = QLocale());

// The shortest general form of up to `precision` significant digits, without grouping, with the
// locale's decimal separator: 12.5 -> "12,5", 3 -> "3", 1e20 -> "1E20".
QString formatGeneral(long double value, int precision = 15, const QLocale& locale = QLocale());

// Floating-point settings values: formatGeneral with 15 digits; parsing accepts what it writes.
QString formatFloat(double value, const QLocale& locale = QLocale());
bool parseFloat(const QString& text, double* value, const QLocale& locale = QLocale());

// The locale's short date ("dd.MM.yyyy" in Russia) and long time ("H:mm:ss"), without any
// time-zone part.
QString shortDateFormat(const QLocale& locale = QLocale());
QString longTimeFormat(const QLocale& locale = QLocale());
QString formatShortDate(const QDate& date, const QLocale& locale = QLocale());
QDate parseShortDate(const QString& text, const QLocale& locale = QLocale());
QString formatLongTime(const QTime& time, const QLocale& locale = QLocale());
// Short date, a blank and long time; the time is left out when it is exactly midnight.
QString formatDateTime(const QDateTime& dt, const QLocale& locale = QLocale());
// Accepts what formatDateTime writes; invalid when the text is neither form.
QDateTime parseDateTime(const QString& text, const QLocale& locale = QLocale());

// Whole days since 30 December 1899 (day 0).
int dayNumber(const QDate& date);
QDate fromDayNumber(int day);

} // namespace pharm
