#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/scramble.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace pharm;

TEST(ScramblePassword, IsItsOwnInverseAndKeepsPrintableTextPrintable) {
    // Every printable byte of the code page at every one of the ten key positions.
    QByteArray printable;
    for (int b = 32; b < 256; ++b)
        printable.append(char(b));
    for (int shift = 0; shift < 10; ++shift) {
        const QString text = cp1251::decode(QByteArray(shift, 'x') + printable);
        const QString scrambled = ScramblePassword(text);
        ASSERT_EQ(scrambled.size(), text.size());
        EXPECT_EQ(ScramblePassword(scrambled), text);
        const QByteArray bytes = cp1251::encode(scrambled);
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            EXPECT_GE(static_cast<unsigned char>(bytes[i]), 32) << "position " << i + 1;
            EXPECT_NE(bytes[i], cp1251::encode(text)[i]) << "position " << i + 1;
        }
    }
    EXPECT_EQ(ScramblePassword(""), "");
}

TEST(ScramblePassword, UsesTenKeyBytes) {
    // Equal characters ten positions apart scramble alike, and differ within the ten.
    const QString s = ScramblePassword(QString(20, QLatin1Char('a')));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(s[i], s[i + 10]);
    EXPECT_EQ(QSet<QChar>(s.begin(), s.end()).size(), 10);
}

TEST(ScramblePassword, SurvivesTheFieldListEncoding) {
    // Find passwords whose scrambled form holds a comma, a quote and a blank.
    for (const char wanted : {',', '"', ' '}) {
        QString found;
        for (int c = 32; c < 127 && found.isEmpty(); ++c)
            for (int pos = 0; pos < 10 && found.isEmpty(); ++pos) {
                const QString pw = QString(pos, QLatin1Char('k')) + QChar(c) + "pw";
                if (ScramblePassword(pw).contains(QLatin1Char(wanted)))
                    found = pw;
            }
        ASSERT_FALSE(found.isEmpty()) << wanted;
        const QStringList line{"host", "21", "user", ScramblePassword(found), ""};
        const QStringList back = decodeFieldList(encodeFieldList(line));
        ASSERT_EQ(back.size(), 5);
        EXPECT_EQ(ScramblePassword(back[3]), found);
    }
}
