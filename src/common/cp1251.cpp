/*
 * Converts between Windows-1251 bytes and Unicode, and handles letter case directly on the bytes.
 * Decoding and the case functions are lookups in kTables, which is computed at compile time from
 * kHigh and the letter pairs; encoding uses range checks and a search of kHigh. One byte always
 * stands for one character, so decoding and case changes keep the length.
 */
#include "pharm/cp1251.h"

#include <array>

namespace pharm::cp1251 {
namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

struct Tables {
    std::array<char16_t, 256> toUni{};
    std::array<unsigned char, 256> up{};
    std::array<unsigned char, 256> low{};
};

// Bytes below 0x80 stand for themselves, the next 64 come from kHigh, and the rest are computed:
// 0xFF gives 0x0410 + 63 = 0x044F.
constexpr Tables makeTables() {
    Tables t{};
    for (int b = 0; b < 256; ++b) {
        t.toUni[b] = b < 0x80   ? char16_t(b)
                     : b < 0xC0 ? kHigh[b - 0x80]
                                : char16_t(0x0410 + b - 0xC0);
        // Every byte starts as its own upper and lower case, so digits, signs and letters without
        // a pair pass through unchanged.
        t.up[b] = t.low[b] = static_cast<unsigned char>(b);
    }
    auto pair = [&t](int upperByte, int lowerByte) {
        t.low[upperByte] = static_cast<unsigned char>(lowerByte);
        t.up[lowerByte] = static_cast<unsigned char>(upperByte);
    };
    for (int b = 'A'; b <= 'Z'; ++b)
        pair(b, b + 32);
    // Capitals 0xC0..0xDF have their small letters 32 higher, at 0xE0..0xFF. The letters outside
    // this block follow no fixed distance and are listed below.
    for (int b = 0xC0; b <= 0xDF; ++b)
        pair(b, b + 32);
    // Ђ ђ, Ѓ ѓ, Љ љ, Њ њ, Ќ ќ, Ћ ћ, Џ џ, Ў ў, Ј ј, Ґ ґ, Ё ё, Є є, Ї ї, І і, Ѕ ѕ
    constexpr int pairs[][2] = {{0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
                                {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA1, 0xA2},
                                {0xA3, 0xBC}, {0xA5, 0xB4}, {0xA8, 0xB8}, {0xAA, 0xBA},
                                {0xAF, 0xBF}, {0xB2, 0xB3}, {0xBD, 0xBE}};
    for (const auto& p : pairs)
        pair(p[0], p[1]);
    return t;
}

constexpr Tables kTables = makeTables();

} // namespace

char16_t toUnicode(unsigned char byte) {
    return kTables.toUni[byte];
}

// Returns -1 when the code page lacks the character. U+2116, for instance, is found at index 57 of
// kHigh and gives 0xB9.
int fromUnicode(char32_t ch) {
    if (ch < 0x80)
        return int(ch);
    if (ch >= 0x0410 && ch <= 0x044F)
        return int(ch - 0x0410 + 0xC0);
    for (int i = 0; i < 64; ++i)
        if (kHigh[i] == ch)
            return 0x80 + i;
    return -1;
}

QString decode(QByteArrayView bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    // The cast matters where char is signed: a byte from 0x80 up would otherwise become a negative
    // index.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        dst[i] = QChar(kTables.toUni[static_cast<unsigned char>(bytes[i])]);
    return out;
}

// Writes at most `capacity` bytes, adds no terminating NUL and returns the count. `lossless` turns
// false when a character was replaced by '?'; text left over at a full buffer does not affect it.
qsizetype encode(QStringView text, char* out, qsizetype capacity, bool* lossless) {
    bool all = true;
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size() && n < capacity; ++i) {
        char32_t ch = text[i].unicode();
        // Basic Latin and the Cyrillic block, nearly every character of a list, at once.
        if (ch < 0x80) {
            out[n++] = char(ch);
            continue;
        }
        if (ch >= 0x0410 && ch <= 0x044F) {
            out[n++] = char(ch - 0x0410 + 0xC0);
            continue;
        }
        // A valid pair is joined so that it yields one '?' and not two; a lone surrogate also ends
        // as '?'.
        if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ch = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        }
        int b = fromUnicode(ch);
        if (b < 0) {
            all = false;
            b = '?';
        }
        out[n++] = char(b);
    }
    if (lossless)
        *lossless = all;
    return n;
}

QByteArray encode(QStringView text, bool* lossless) {
    // Never longer than the text: a surrogate pair gives one byte.
    QByteArray out(text.size(), Qt::Uninitialized);
    // Cuts the unused tail: a letter and an emoji are three UTF-16 units but two bytes.
    out.truncate(encode(text, out.data(), out.size(), lossless));
    return out;
}

unsigned char upper(unsigned char byte) {
    return kTables.up[byte];
}
unsigned char lower(unsigned char byte) {
    return kTables.low[byte];
}

void upperInPlace(QByteArray& bytes) {
    for (char& c : bytes)
        c = char(kTables.up[static_cast<unsigned char>(c)]);
}

// Compares the upper-case forms byte by byte; different lengths can never match.
bool equalsIgnoreCase(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (kTables.up[static_cast<unsigned char>(a[i])] !=
            kTables.up[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

} // namespace pharm::cp1251
