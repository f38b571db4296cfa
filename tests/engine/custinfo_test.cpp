/*
 * Loads settings from a small ini file through TCustInfo, changes three of them, then opens the
 * file afresh to prove that a setter reaches the disk with no separate save call.
 */
#include "pharm/engine/custinfo.h"
#include "qtprinters.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;

TEST(CustInfo, ReadsAndWritesSettingsAtOnceWithTheirDefaults) {
    test::TempDir t;
    test::writeFile(t.file("Options.ini"), "T\r\n[Settings]\r\nDiscount=abc\r\n");
    IniFile ini(t.file("Options.ini"));
    TCustInfo info(ini);
    EXPECT_EQ(info.GetName(), "");
    EXPECT_EQ(info.GetCode(), "");
    EXPECT_EQ(info.GetMarkUp(), 30);
    // Discount=abc is no number and reads as 0, while the absent mark-up falls back to 30.
    EXPECT_EQ(info.GetDiscount(), 0.0);
    EXPECT_EQ(info.GetDelay(), 0);
    info.SetName(QString::fromUtf8("Аптека №5"));
    info.SetCode("0457");
    info.SetMarkUp(25);
    const IniFile other(t.file("Options.ini"));
    EXPECT_EQ(other.readString("settings", "name", ""), QString::fromUtf8("Аптека №5"));
    EXPECT_EQ(TCustInfo(const_cast<IniFile&>(other)).GetMarkUp(), 25);
    EXPECT_EQ(info.GetCode(), "0457");
}
