#pragma once
// Search in the wrong keyboard layout: "fcgbhby" typed on a Russian keyboard left in the Latin
// layout meant "аспирин". A text that matches nothing is tried again mapped between the QWERTY
// and ЙЦУКЕН layouts, key for key as on a Russian keyboard (the keys [ ] ; ' , . ` carry
// Х Ъ Ж Э Б Ю Ё), in both directions, "Ё" also read as "Е". On unless [Settings] LayoutSearch
// is false.

#include "pharm/table/table.h"

#include <QString>
#include <QStringList>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

// Every key of the Latin layout that carries a Cyrillic letter becomes that letter; the rest
// stays. The result is in upper case.
QString ToCyrillicLayout(const QString& text);
// The way back: every Cyrillic letter becomes the Latin layout's character on its key.
QString ToLatinLayout(const QString& text);
// The texts to try when `typed` (upper case) matched nothing, most likely first: mapped to the
// layout of the last character's other side, then the other way, each also with "Ё" as "Е",
// and `typed` itself with "Е" for "Ё". `typed` itself is not among them.
QStringList LayoutAlternatives(const QString& typed);
// A character that is no search character itself but a Cyrillic letter's key in the Latin
// layout (; ' , . and their shifted forms).
bool IsLayoutOnlyKey(QChar c);

bool LayoutSearchEnabled(const IniFile& ini);

} // namespace pharm::engine
