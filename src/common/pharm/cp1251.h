#pragma once
// Windows-1251, the code page of every file the system reads or writes.
//
// Decoding maps all 256 bytes: 0x98, which Windows-1251 leaves unassigned, decodes to U+0098 so
// that any byte string survives a decode/encode round trip (scrambled passwords rely on it).
// Encoding writes '?' for every character that has no Windows-1251 form, one per code point.

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace pharm::cp1251 {

// The character of one byte.
char16_t toUnicode(unsigned char byte);
// The byte of one character, or -1 when it has none.
int fromUnicode(char32_t ch);

QString decode(QByteArrayView bytes);
// `lossless`, when given, tells whether every character had a Windows-1251 form.
QByteArray encode(QStringView text, bool* lossless = nullptr);
// The same into `out`, at most `capacity` bytes (the characters past them are not looked at);
// returns the bytes written.
qsizetype encode(QStringView text, char* out, qsizetype capacity, bool* lossless = nullptr);

// Letter case within the code page: Latin and Cyrillic letters (Ё, Ђ, Ї, Ў ... too).
unsigned char upper(unsigned char byte);
unsigned char lower(unsigned char byte);
void upperInPlace(QByteArray& bytes);

// Whether two byte strings are equal ignoring letter case.
bool equalsIgnoreCase(QByteArrayView a, QByteArrayView b);

} // namespace pharm::cp1251
