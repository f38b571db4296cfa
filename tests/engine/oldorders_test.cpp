// The order archive object on the archive tables of a started program folder.
#include "enginefixture.h"
#include "pharm/engine/oldorders.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::Program;
using pharm::test::xbread;

namespace {

// Appends an archived order with `lines` lines of quantity 1..lines at `price`.
void archive(TDM& dm, int intNumber, int lines, double sum = 0, double price = 2.5) {
    // The lines are given no order number here: they take it from the header that is current when
    // they are appended, so the header has to be posted first. The sum is stored as passed and not
    // worked out from the lines.
    dm.OrdersHTb.append();
    dm.OrdersHTb.setInteger(u"IntNumber", intNumber);
    dm.OrdersHTb.setText(u"Number", QString("a%1").arg(intNumber));
    dm.OrdersHTb.setNumber(u"Sum", sum);
    dm.OrdersHTb.setBoolean(u"Sent", true);
    dm.OrdersHTb.post();
    for (int i = 1; i <= lines; ++i) {
        dm.OrdersTTb.append();
        dm.OrdersTTb.setText(u"Name", QString("line %1.%2").arg(intNumber).arg(i));
        dm.OrdersTTb.setNumber(u"Price", price);
        dm.OrdersTTb.setNumber(u"Q", i);
        dm.OrdersTTb.post();
    }
}

// Only the lines linked to the current header are seen. The walk leaves OrdersTTb at its end, so a
// test that needs a line afterwards has to move there itself.
QStringList lineNames(TDM& dm) {
    QStringList names;
    for (dm.OrdersTTb.first(); !dm.OrdersTTb.eof(); dm.OrdersTTb.next())
        names << dm.OrdersTTb.text(u"Name");
    return names;
}

} // namespace

TEST(OldOrders, LinesFollowTheCurrentHeaderAndNumbersCountOn) {
    Program p;
    p.start();
    TDM& dm = p.dm();
    TOldOrders& orders = dm.OldOrders();
    EXPECT_TRUE(orders.FilesExist());
    EXPECT_EQ(orders.GetLastIntNumber(), 0);
    archive(dm, orders.GetLastIntNumber() + 1, 2);
    archive(dm, orders.GetLastIntNumber() + 1, 3);
    archive(dm, orders.GetLastIntNumber() + 1, 1);
    EXPECT_EQ(orders.GetLastIntNumber(), 3);

    dm.OrdersHTb.first();
    EXPECT_EQ(lineNames(dm), (QStringList{"line 1.1", "line 1.2"}));
    dm.OrdersHTb.next();
    EXPECT_EQ(lineNames(dm), (QStringList{"line 2.1", "line 2.2", "line 2.3"}));
    dm.OrdersTTb.last();
    // The last line of order 2 has quantity 3 at the default price of 2.5, which makes 7.5.
    EXPECT_NEAR(double(dm.OrdersTTbCalcFields()), 7.5, 1e-12);
    // A filter that hides every header shows no lines either.
    dm.OrdersHTb.setFilter("IntNumber<0");
    dm.OrdersHTb.setFiltered(true);
    EXPECT_TRUE(dm.OrdersTTb.isEmpty());
    // The number is looked up among the headers the filter lets through, hence 0 here although
    // orders 1 to 3 are still stored.
    EXPECT_EQ(orders.GetLastIntNumber(), 0);
}

TEST(OldOrders, DeletingTheNewestOrderReusesItsNumber) {
    Program p;
    p.start();
    TDM& dm = p.dm();
    TOldOrders& orders = dm.OldOrders();
    archive(dm, 1, 2);
    archive(dm, 2, 3);
    dm.OrdersHTb.last();
    // Takes the header of order 2 and its three lines, so the highest number falls back to 1 and
    // the next order is given 2 again. Lines left behind would show up under that new order.
    orders.DeleteCurrent();
    EXPECT_EQ(orders.GetLastIntNumber(), 1);
    dm.OrdersHTb.first();
    EXPECT_EQ(lineNames(dm), (QStringList{"line 1.1", "line 1.2"}));
    archive(dm, orders.GetLastIntNumber() + 1, 1);
    dm.OrdersHTb.last();
    // The new order 2 has only its own line; the deleted ones stay deleted.
    EXPECT_EQ(lineNames(dm), (QStringList{"line 2.1"}));
    p.stop();
    QStringList lines = xbread({"rows", p.data("OrdersT.dbf")});
    for (QString& l : lines)
        l = l.section('\t', 0, 0) + " " + l.section('\t', 2, 2);
    EXPECT_EQ(lines, (QStringList{"INTNUMBER=1 NAME=line 1.1", "INTNUMBER=1 NAME=line 1.2",
                                  "INTNUMBER=2 NAME=line 2.1"}));
    QStringList headers = xbread({"rows", p.data("OrdersH.dbf")});
    ASSERT_EQ(headers.size(), 2);
    EXPECT_TRUE(headers[1].startsWith("INTNUMBER=2\tNUMBER=a2")) << headers[1].toStdString();
    // Other readers see the deleted lines' index entries and skip the records.
    EXPECT_EQ(xbread({"walk", p.data("OrdersT.dbf"), p.data("OrdersT.cdx"), "NUMBERIX"}).size(), 6);
}

TEST(OldOrders, DeletingInAnEmptyArchiveChangesNothing) {
    Program p;
    p.start();
    p.dm().OldOrders().DeleteCurrent();
    EXPECT_TRUE(p.dm().OrdersHTb.isEmpty());
    EXPECT_EQ(p.dm().OrdersTTb.index().toUpper(), "NUMBERIX");
}

TEST(OldOrders, ClearingEmptiesBothTablesPhysically) {
    Program p;
    p.start();
    TDM& dm = p.dm();
    archive(dm, 1, 2);
    archive(dm, 2, 1);
    dm.OldOrders().ClearArchive();
    EXPECT_TRUE(dm.OrdersHTb.isEmpty());
    EXPECT_TRUE(dm.OrdersTTb.isEmpty());
    EXPECT_EQ(dm.OldOrders().GetLastIntNumber(), 0);
    // One order with one line goes in after the clearing. A count of one record then proves that
    // the old ones were removed from the files; records only marked as deleted would still be
    // counted.
    archive(dm, 1, 1);
    p.stop();
    EXPECT_EQ(xbread({"layout", p.data("OrdersH.dbf")}).value(0),
              "version=0xF5 records=1 memo=yes");
    EXPECT_EQ(xbread({"layout", p.data("OrdersT.dbf")}).value(0), "version=0x03 records=1 memo=no");
    EXPECT_EQ(xbread({"walk", p.data("OrdersT.dbf"), p.data("OrdersT.cdx"), "NUMBERIX"}),
              QStringList{"1\t1"});
}

TEST(OldOrders, TheHeaderAmountGoesToTheThirdPanel) {
    Program p;
    p.start();
    TDM& dm = p.dm();
    archive(dm, 1, 0, 12345.5);
    archive(dm, 2, 0, 1234567.8);
    // The group separator comes from the locale in use, while the decimal comma is fixed in the
    // expected texts. The eight digits of 1234567.8 are shown rounded to 1234568 with zero
    // decimals; the six of 12345.5 come through whole.
    const QString g = QLocale().groupSeparator();
    dm.OrdersHTb.first();
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "Сумма : 12" + g + "345,50");
    dm.OrdersHTb.next();
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "Сумма : 1" + g + "234" + g + "568,00");
}

TEST(OldOrders, TheLastLettersComeFromTheSettings) {
    Program p("[Order]\r\nПоследний номер=aab\r\n");
    p.start();
    EXPECT_EQ(p.dm().OldOrders().GetLastNumber(), "aab");
    // The setting changes while the program runs, so GetLastNumber has to read it afresh and not
    // keep its earlier answer.
    p.ini().writeString("Order", "Последний номер", "");
    EXPECT_EQ(p.dm().OldOrders().GetLastNumber(), "");
}

TEST(OldOrders, MovingAsideKeepsCompanionsAndNeverOverwritesABackup) {
    test::TempDir t;
    // Companions share the base name whatever the case of the letters, so ORDERSH.FPT goes with
    // OrdersH.dbf. OrdersH.dbf.txt and OrdersHX.dbf only begin alike and must stay.
    test::writeFile(t.file("OrdersH.dbf"), "table");
    test::writeFile(t.file("ORDERSH.FPT"), "memo");
    test::writeFile(t.file("OrdersH.dbf.txt"), "other");
    test::writeFile(t.file("OrdersHX.dbf"), "other");
    const QString first = MoveAsideWithCompanions(t.file("OrdersH.dbf"));
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("OrdersH-backup-"));
    EXPECT_TRUE(first.endsWith(".dbf"));
    EXPECT_EQ(test::readFile(first), "table");
    QString memo = first;
    // Cutting the four characters of .dbf leaves the backup's base name. The memo must share that
    // name and keep its own extension, or the table would be parted from its memo.
    memo.chop(4);
    EXPECT_EQ(test::readFile(memo + ".FPT"), "memo");
    EXPECT_FALSE(QFileInfo::exists(t.file("OrdersH.dbf")));
    EXPECT_FALSE(QFileInfo::exists(t.file("ORDERSH.FPT")));
    EXPECT_TRUE(QFileInfo::exists(t.file("OrdersH.dbf.txt")));
    EXPECT_TRUE(QFileInfo::exists(t.file("OrdersHX.dbf")));

    // A second half archive within the same second gets a name of its own.
    test::writeFile(t.file("OrdersH.dbf"), "second");
    const QString second = MoveAsideWithCompanions(t.file("OrdersH.dbf"));
    EXPECT_NE(second, first);
    EXPECT_EQ(test::readFile(first), "table");
    EXPECT_EQ(test::readFile(second), "second");
}
