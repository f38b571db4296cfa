/*
 * Guesses what the user meant when a search was typed in the wrong keyboard layout. Two parallel
 * key tables turn text into its Cyrillic or Latin reading, and LayoutAlternatives orders these
 * readings, likeliest first and without repeats, for a search to try in turn.
 */
#include "pharm/engine/layoutsearch.h"

#include "pharm/engine/filters.h"
#include "pharm/engine/price.h"
#include "pharm/inifile.h"

#include <QLocale>

#include <iterator>

namespace pharm::engine {
namespace {

// The keys of a Russian keyboard, Latin side and Cyrillic side, unshifted and shifted.
constexpr char16_t kLatin[] =
    u"qwertyuiop[]asdfghjkl;'zxcvbnm,.`QWERTYUIOP{}ASDFGHJKL:\"ZXCVBNM<>~";
constexpr char16_t kCyrillic[] =
    u"йцукенгшщзхъфывапролджэячсмитьбюёЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮЁ";
static_assert(std::size(kLatin) == std::size(kCyrillic));

QChar toCyrillic(QChar c) {
    // The bound leaves out the terminating null, which would otherwise match a null character in
    // the text.
    for (std::size_t i = 0; i + 1 < std::size(kLatin); ++i)
        if (kLatin[i] == c.unicode())
            return QChar(kCyrillic[i]).toUpper();
    return c;
}

// A Cyrillic letter of either case becomes its key's unshifted Latin character.
QChar toLatin(QChar c) {
    const QChar lower = c.toLower();
    // Half of the 67 elements, rounded down, is 33: just the unshifted keys, which is why the
    // character is lowered first.
    for (std::size_t i = 0; i < std::size(kCyrillic) / 2; ++i)
        if (kCyrillic[i] == lower.unicode())
            return QChar(kLatin[i]).toUpper();
    return c;
}

bool isCyrillic(QChar c) {
    return c.script() == QChar::Script_Cyrillic;
}

} // namespace

QString ToCyrillicLayout(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        out += toCyrillic(c);
    return QLocale().toUpper(out);
}

QString ToLatinLayout(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        out += toLatin(c);
    return out.toUpper();
}

bool IsLayoutOnlyKey(QChar c) {
    return QStringView(u";:'\",<.>").contains(c);
}

QStringList LayoutAlternatives(const QString& typed) {
    QStringList out;
    const auto add = [&out, &typed](const QString& alt) {
        if (alt != typed && !out.contains(alt))
            out << alt;
    };
    const auto withE = [&add](const QString& alt) {
        add(alt);
        if (alt.contains(u'Ё'))
            add(QString(alt).replace(u'Ё', u'Е'));
    };
    // The last character tells which layout was active, so the reading in the other one goes
    // first: "ЙЦУ" gives "QWE".
    const bool lastCyrillic = !typed.isEmpty() && isCyrillic(typed.back());
    if (lastCyrillic) {
        withE(ToLatinLayout(typed));
        withE(ToCyrillicLayout(typed));
    } else {
        withE(ToCyrillicLayout(typed));
        withE(ToLatinLayout(typed));
    }
    // Needed for mixed text: "Ё;" has already given "ЁЖ", "ЕЖ" and "`;", and this adds "Е;".
    if (typed.contains(u'Ё'))
        add(QString(typed).replace(u'Ё', u'Е'));
    return out;
}

bool LayoutSearchEnabled(const IniFile& ini) {
    return ini.readBool(QStringLiteral("Settings"), QStringLiteral("LayoutSearch"), true);
}

} // namespace pharm::engine
