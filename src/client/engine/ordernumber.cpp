/*
 * Makes order numbers by counting in letters like an odometer and adding the code from the
 * settings. NextOrderNumber only reads, so it gives the same number again until StoreOrderLetters
 * has saved the letters.
 */
#include "pharm/engine/ordernumber.h"

#include "pharm/inifile.h"

#include <algorithm>

namespace pharm::engine {
namespace {
const QString kOrder = QStringLiteral("Order");
const QString kLastNumber = QStringLiteral("Последний номер");
const QString kLetterCount = QStringLiteral("Количество букв");
} // namespace

QChar NextLetter(QChar c, bool* carry) {
    *carry = false;
    // An empty place starts at "a" without a carry, which the padding in NextOrderLetters relies
    // on.
    if (c.isNull() || c == QLatin1Char(' '))
        return QLatin1Char('a');
    if (c == QLatin1Char('z')) {
        *carry = true;
        return QLatin1Char('a');
    }
    return QChar(char16_t(c.unicode() + 1));
}

QString NextOrderLetters(const QString& last, int n) {
    if (last.isEmpty())
        return QString(std::max(n, 0), QLatin1Char('a'));
    if (n <= 0)
        return last;
    // All "z" starts over: with n = 2, "zz" gives "aa". Past this test some counted letter is not
    // "z", so the carry below always finds a place to stop.
    if (last.left(n) == QString(n, QLatin1Char('z')))
        return QString(n, QLatin1Char('a')) + last.mid(n);
    QString out = last;
    // A shorter value is padded so that its last place is the first to count: "b" with n = 3
    // becomes "ba " and then "baa".
    if (out.size() < n) {
        while (out.size() < n - 1)
            out += QLatin1Char('a');
        out += QLatin1Char(' ');
    }
    int pos = n - 1;
    bool carry = false;
    QChar next = NextLetter(out[pos], &carry);
    // For "az" the last place turns to "a" and the carry moves left, giving "ba".
    while (carry && pos > 0) {
        out[pos] = QLatin1Char('a');
        --pos;
        next = NextLetter(out[pos], &carry);
    }
    out[pos] = next;
    return out;
}

OrderNumber NextOrderNumber(const IniFile& ini, int defaultLetterCount) {
    // No letters would give every order the same number.
    const int n = std::max(ini.readInteger(kOrder, kLetterCount, defaultLetterCount), 1);
    const QString letters = NextOrderLetters(ini.readString(kOrder, kLastNumber, {}), n);
    const QString code = ini.readString(QStringLiteral("Settings"), QStringLiteral("Code"), {});
    return OrderNumber{letters, letters + code.trimmed()};
}

void StoreOrderLetters(IniFile& ini, const QString& letters) {
    ini.writeString(kOrder, kLastNumber, letters);
}

bool IsSafeOrderNumber(const QString& number) {
    // One dot alone or two in a row could name a folder; a single dot inside, as in "a.b", is
    // accepted.
    if (number.isEmpty() || number == QLatin1String(".") || number.contains(QLatin1String("..")))
        return false;
    for (QChar c : number)
        // Control characters would also break the FTP command that names the file.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 32)
            return false;
    return true;
}

} // namespace pharm::engine
