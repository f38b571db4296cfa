/*
 * Checks how the next order number is made: a group of letters counts on, and the trimmed Code
 * setting follows it. NextOrderNumber takes the last letters, their count and the code from the
 * settings file. Computing a number does not use it up; StoreOrderLetters has to write the letters
 * back before the next call moves on. Whether a number can serve as a plain file name is tested
 * separately.
 */
#include "pharm/cp1251.h"
#include "pharm/engine/ordernumber.h"
#include "pharm/inifile.h"
#include "qtprinters.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;

TEST(OrderLetters, NextLetter) {
    struct Case {
        QChar in;
        char out;
        bool carry;
    } cases[] = {{QChar(), 'a', false},          {QLatin1Char(' '), 'a', false},
                 {QLatin1Char('a'), 'b', false}, {QLatin1Char('y'), 'z', false},
                 {QLatin1Char('z'), 'a', true},  {QLatin1Char('Z'), '[', false},
                 {QLatin1Char('5'), '6', false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a NextLetter that leaves carry alone
        // fails.
        bool carry = !c.carry;
        EXPECT_EQ(NextLetter(c.in, &carry), QLatin1Char(c.out)) << int(c.in.unicode());
        EXPECT_EQ(carry, c.carry) << int(c.in.unicode());
    }
}

TEST(OrderLetters, CountLikeABase26Number) {
    // In azz both z's wrap to a and carry to the left, giving baa. Missing places are filled with
    // a and carry nothing, so b becomes baa; letters past the count stay, so abcd becomes abdd; a
    // count of zero or less changes nothing.
    struct Case {
        const char* last;
        int n;
        const char* next;
    } cases[] = {
        {"", 3, "aaa"},    {"aaa", 3, "aab"},   {"aaz", 3, "aba"}, {"azz", 3, "baa"},
        {"zzz", 3, "aaa"}, {"b", 3, "baa"},     {"ab", 3, "aba"},  {"abcd", 3, "abdd"},
        {"k", 3, "kaa"},   {"zzzq", 3, "aaaq"}, {"z", 3, "zaa"},   {"a", 1, "b"},
        {"y", 1, "z"},     {"z", 1, "a"},       {"", 1, "a"},      {"abc", 0, "abc"},
        {"", 0, ""},       {"abc", -2, "abc"},  {"", -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextOrderLetters(c.last, c.n), QString::fromLatin1(c.next))
            << "'" << c.last << "' n=" << c.n;
}

TEST(OrderLetters, TheTwentySeventhOrderWrapsToA) {
    QString letters;
    QStringList seen;
    for (int i = 0; i < 27; ++i) {
        letters = NextOrderLetters(letters, 1);
        seen << letters;
    }
    EXPECT_EQ(seen.front(), "a");
    EXPECT_EQ(seen[25], "z");
    EXPECT_EQ(seen[26], "a");
}

TEST(OrderNumber, LettersThenTheTrimmedCode) {
    test::TempDir t;
    test::writeFile(t.file("Options.ini"), cp1251::encode(QString::fromUtf8(
                                               "T\r\n[Settings]\r\nCode= 0457 \r\n[Order]\r\n"
                                               "Последний номер=aaa\r\nКоличество букв=3\r\n")));
    IniFile ini(t.file("Options.ini"));
    const OrderNumber first = NextOrderNumber(ini);
    EXPECT_EQ(first.letters, "aab");
    EXPECT_EQ(first.number, "aab0457");
    // Computing it again stores nothing and gives the same number.
    EXPECT_EQ(NextOrderNumber(ini).number, "aab0457");
    StoreOrderLetters(ini, first.letters);
    EXPECT_EQ(NextOrderNumber(ini).number, "aac0457");
}

TEST(OrderNumber, MissingLetterCountMeansOneLetter) {
    test::TempDir t;
    test::writeFile(t.file("Options.ini"), "T\r\n[Settings]\r\nCode=12\r\n");
    IniFile ini(t.file("Options.ini"));
    EXPECT_EQ(NextOrderNumber(ini).number, "a12");
    // A count passed in is used in place of the setting.
    EXPECT_EQ(NextOrderNumber(ini, 5).number, "aaaaa12");
}

TEST(OrderNumber, OnlyPlainFileNamesAreSafe) {
    // Cyrillic letters and an inner space are accepted; path separators, line breaks, an empty
    // text, a lone dot and two dots in a row, even inside as in a..b, are not.
    struct Case {
        const char* number;
        bool safe;
    } cases[] = {{"aab0457", true},  {"aabАптека", true},    {"aab 04", true}, {"", false},
                 {"aab../x", false}, {"a/b", false},         {"a\\b", false},  {"..", false},
                 {".", false},       {"a\r\nDELE x", false}, {"a..b", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeOrderNumber(QString::fromUtf8(c.number)), c.safe) << c.number;
}
