/*
 * Checks the one-line text form of a string list in both directions. The first test compares
 * encodeFieldList and decodeFieldList with fixed lines, the second gives the decoder lines the
 * encoder would not all write, and the third sends generated lists through both and expects them
 * back unchanged.
 */
#include "pharm/fieldlist.h"

#include <gtest/gtest.h>

using namespace pharm;

namespace {
// L({}) is a list without fields and L({""}) a list with one empty field; the tests depend on the
// two staying distinct.
QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* s : items)
        out << QString::fromUtf8(s);
    return out;
}
} // namespace

// A single empty field is written as a pair of quotes, since an empty line reads back as no fields
// at all. With two fields the comma alone is enough.
TEST(FieldList, WritesAndReadsBack) {
    struct Case {
        QStringList fields;
        const char* line;
    } cases[] = {
        {L({"a", "b", "c"}), "a,b,c"},
        {L({"host", "21", "user", "pw", ""}), "host,21,user,pw,"},   // empty last field
        {L({"", "21", "user", "pw", "entry"}), ",21,user,pw,entry"}, // empty host
        {L({"a", "", "c"}), "a,,c"},
        {L({""}), "\"\""}, // one empty field
        {L({"", ""}), ","},
        {L({"/home/u/My Data/price.rar"}), "\"/home/u/My Data/price.rar\""}, // blank quoted
        {L({"Прайс - лист"}), "\"Прайс - лист\""},
        {L({"заказ"}), "заказ"}, // Cyrillic needs none
        {L({"C:\\Data\\x.dbf", "ftp://h/d/x.dbf"}), "C:\\Data\\x.dbf,ftp://h/d/x.dbf"},
        {L({"say \"hi\""}), "\"say \"\"hi\"\"\""},
        {L({"a,b"}), "\"a,b\""},
        {L({"tab\there"}), "\"tab\there\""},
        {L({"\"", ","}), "\"\"\"\",\",\""},
        {L({"line one", "a, b"}), "\"line one\",\"a, b\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeFieldList(c.fields), QString::fromUtf8(c.line)) << c.line;
        EXPECT_EQ(decodeFieldList(QString::fromUtf8(c.line)), c.fields) << c.line;
    }
}

// Only decoding is checked: several lines give the same list, so encoding could not return each of
// them.
TEST(FieldList, ReadingRulesForLinesWrittenByHand) {
    struct Case {
        const char* line;
        QStringList fields;
    } cases[] = {
        {"", L({})},
        {"   ", L({})},
        {"  a,b", L({"a", "b"})},      // blanks before a field are skipped
        {"a b,c", L({"a", "b", "c"})}, // an unquoted blank ends a field
        {"a , b", L({"a", "b"})},      // blanks around a comma
        {"a,  ", L({"a", ""})},        // trailing comma then blanks: one empty field
        {"\"open to the end", L({"open to the end"})}, // no closing quote
        {"\"ab\"cd", L({"ab", "cd"})},
        {"\"\"", L({""})},
        {"a,,", L({"a", "", ""})},
        {"a\tb", L({"a", "b"})},
        {"\"x\"\"y\",z", L({"x\"y", "z"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeFieldList(QString::fromUtf8(c.line)), c.fields) << c.line;
}

TEST(FieldList, EveryWrittenListReadsBack) {
    // Fields built from the characters that matter to the encoding.
    const QString alphabet = QString::fromUtf8("a ,\"\t\x01Ж\\");
    // For each length from 1 to 4 there are 400 lists, and the seeds are fixed, so a failing list
    // comes up again on the next run.
    for (int n = 1; n <= 4; ++n) {
        for (int seed = 0; seed < 400; ++seed) {
            QStringList fields;
            unsigned x = unsigned(seed * 2654435761u + n);
            for (int f = 0; f < n; ++f) {
                QString field;
                // Lengths run from 0 to 4. With n = 1 and seed 0, x is 1 and the length 0, which
                // gives the list with one empty field.
                const int len = int((x >> 3) % 5);
                for (int i = 0; i < len; ++i) {
                    x = x * 1103515245u + 12345u;
                    // The low bits of such a generator repeat after a few steps, so the character
                    // is picked from bit 16 upwards.
                    field += alphabet[int((x >> 16) % unsigned(alphabet.size()))];
                }
                // An empty field leaves x as it was; without this step every field after it would
                // be empty too.
                x = x * 1103515245u + 12345u;
                fields << field;
            }
            EXPECT_EQ(decodeFieldList(encodeFieldList(fields)), fields)
                << encodeFieldList(fields).toStdString();
        }
    }
}
