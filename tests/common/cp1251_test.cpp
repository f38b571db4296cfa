#include "pharm/cp1251.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <iconv.h>

using namespace pharm;

namespace {

// glibc's own Windows-1251 converter, an independent reader of the code page.
char16_t iconvDecode(unsigned char byte, bool* ok) {
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    char in[1] = {char(byte)};
    char out[4] = {};
    char* ip = in;
    char* op = out;
    size_t il = 1, ol = sizeof out;
    *ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1);
    iconv_close(cd);
    return char16_t(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
}

} // namespace

TEST(Cp1251, EveryByteAgreesWithGlibc) {
    for (int b = 0; b < 256; ++b) {
        bool ok = false;
        const char16_t expected = iconvDecode(static_cast<unsigned char>(b), &ok);
        if (b == 0x98) {
            // Unassigned in the code page; kept as U+0098 so that every byte round-trips.
            EXPECT_FALSE(ok);
            EXPECT_EQ(cp1251::toUnicode(0x98), u'\u0098');
            continue;
        }
        ASSERT_TRUE(ok) << b;
        EXPECT_EQ(cp1251::toUnicode(static_cast<unsigned char>(b)), expected) << "byte " << b;
    }
}

TEST(Cp1251, AllBytesRoundTrip) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    bool lossless = false;
    EXPECT_EQ(cp1251::encode(cp1251::decode(all), &lossless), all);
    EXPECT_TRUE(lossless);
}

TEST(Cp1251, CharactersWithoutAFormBecomeOneQuestionMarkEach) {
    bool lossless = true;
    // Greek alpha, a CJK character, and an emoji (a surrogate pair) between letters.
    const QString text = QString::fromUtf8("А\u03B1Б\u4E2DВ\U0001F600Г");
    EXPECT_EQ(cp1251::encode(text, &lossless), QByteArray("\xC0?\xC1?\xC2?\xC3"));
    EXPECT_FALSE(lossless);
    EXPECT_EQ(cp1251::encode(u"Прайс № 5"), QByteArray("\xCF\xF0\xE0\xE9\xF1 \xB9 5"));
}

// Into a field's room: the text is cut after as many bytes as fit, a surrogate pair counting as
// one, and nothing past the room is written.
TEST(Cp1251, EncodingIntoARoomStopsWhereItIsFull) {
    const QString text = QString::fromUtf8("А\U0001F600Б№z");
    struct Case {
        qsizetype room;
        QByteArray bytes;
    } cases[] = {{0, ""},          {1, "\xC0"},           {2, "\xC0?"},
                 {3, "\xC0?\xC1"}, {5, "\xC0?\xC1\xB9z"}, {9, "\xC0?\xC1\xB9z"}};
    for (const Case& c : cases) {
        char out[10];
        std::fill(std::begin(out), std::end(out), '#');
        const qsizetype n = cp1251::encode(text, out, c.room);
        EXPECT_EQ(QByteArray(out, n), c.bytes) << c.room;
        EXPECT_EQ(out[n], '#') << c.room;
    }
}

TEST(Cp1251, LetterCaseAgreesWithUnicode) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const QChar ch(cp1251::toUnicode(byte));
        const int up = cp1251::fromUnicode(ch.toUpper().unicode());
        const int low = cp1251::fromUnicode(ch.toLower().unicode());
        EXPECT_EQ(cp1251::upper(byte), up >= 0 ? up : b) << "byte " << b;
        EXPECT_EQ(cp1251::lower(byte), low >= 0 ? low : b) << "byte " << b;
    }
    EXPECT_TRUE(
        cp1251::equalsIgnoreCase(cp1251::encode(u"аспирин Ёж"), cp1251::encode(u"АСПИРИН ёЖ")));
    EXPECT_FALSE(cp1251::equalsIgnoreCase("abc", "abd"));
}
