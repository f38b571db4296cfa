// The archive window's engine on a started client: views, deletions, rebuilt upload files.
#include "qtprinters.h"

#include "pharm/cp1251.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/orderarchive.h"
#include "pharm/engine/orders.h"
#include "pharm/table/table.h"
#include "shop.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::dbfRecords;
using pharm::test::dbfRows;
using pharm::test::Shop;
using View = TOrderArchive::View;

namespace {

// The stored letters stand at aaa and three letters count, so the first order archived becomes
// aab0457: the letters step from aaa to aab and the customer code 0457 follows them.
const QString kCustomer = QString::fromUtf8("[Settings]\r\nCode=0457\r\nName=Аптека №5\r\n"
                                            "Discount=10\r\nDelay=7\r\n"
                                            "[Order]\r\nПоследний номер=aaa\r\n"
                                            "Количество букв=3\r\n");

// An archive of three orders: aab0457 sent (three lines), aac0457 and aad0457 put aside (one
// line each).
struct ArchiveShop : Shop {
    // Built after the Shop base, so dm() can already be used, and before the constructor body
    // fills the archive.
    TOrderArchive archive{dm()};
    ArchiveShop()
        : Shop(test::orderRows(), kCustomer) {
        // The address and message have to be set before the archive is filled: an archived order
        // keeps its own message text, and the rebuilt message files below are compared with these
        // words.
        ui.address = QString::fromUtf8("ул. Ленина, 1");
        ui.messageLines = {QString::fromUtf8("Срочно"), QString::fromUtf8("Спасибо")};
        test::fillArchive(*this);
    }
    table::Table& headers() const { return dm().OrdersHTb; }
    table::Table& lines() const { return dm().OrdersTTb; }
};

} // namespace

// Applying a view must also move the line list to the first order shown: for Unsent to the
// БИСЕПТОЛ of aac0457, for Sent to the three lines of aab0457. An empty firstLines means that the
// lines are not compared for that view.
TEST(OrderArchive, ThreeViewsAndTheLineListFollowingThem) {
    ArchiveShop shop;
    struct Case {
        View view;
        QStringList orders;
        QStringList firstLines;
    } cases[] = {
        {View::Unsent, {"aac0457", "aad0457"}, {QString::fromUtf8("БИСЕПТОЛ")}},
        {View::Sent,
         {"aab0457"},
         {QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("ВАЛИДОЛ"),
          QString::fromUtf8("ЦИТРАМОН")}},
        {View::All, {"aab0457", "aac0457", "aad0457"}, {}},
    };
    for (const Case& c : cases) {
        shop.archive.ApplyView(c.view);
        EXPECT_EQ(shop.shownOrders(), c.orders) << int(c.view);
        if (!c.firstLines.isEmpty()) {
            EXPECT_EQ(shop.shownLines(), c.firstLines) << int(c.view);
        }
        // With an order to follow, the line list carries no filter; the next test shows the one
        // set for a view without orders.
        EXPECT_FALSE(shop.lines().filtered());
    }
    // View::All was applied last, so aad0457 can be selected. ShowSum then puts the selected
    // order's sum on the Total panel, with a decimal comma.
    shop.select("aad0457");
    EXPECT_EQ(shop.shownLines(), QStringList{QString::fromUtf8("АСПИРИН")});
    shop.archive.ShowSum();
    EXPECT_EQ(shop.ui.statusText(UserDialogs::Panel::Total), QString::fromUtf8("Сумма : 4,95"));
}

TEST(OrderArchive, AViewWithoutOrdersShowsNoLines) {
    Shop shop(test::orderRows(), kCustomer);
    // The only order is archived as sent, which leaves the view of unsent orders with nothing to
    // show.
    shop.dm().ArchiveOrder(true);
    TOrderArchive archive(shop.dm());
    archive.ApplyView(View::Unsent);
    EXPECT_TRUE(shop.dm().OrdersHTb.isEmpty());
    EXPECT_TRUE(shop.dm().OrdersTTb.isEmpty());
    EXPECT_TRUE(shop.dm().OrdersTTb.filtered());
    // Archived orders are numbered from 1, so this filter matches no line. Without it, lines of a
    // sent order could stay visible with no order above them.
    EXPECT_EQ(shop.dm().OrdersTTb.filter(), "IntNumber<0");
    archive.ApplyView(View::All);
    EXPECT_FALSE(shop.dm().OrdersTTb.filtered());
    EXPECT_FALSE(shop.dm().OrdersTTb.isEmpty());
}

TEST(OrderArchive, DeletingAsksFirstAndTheLastOrderOfAViewEmptiesTheLineList) {
    ArchiveShop shop;
    shop.archive.ApplyView(View::Sent);
    // A refusal leaves the order in place and makes DeleteExecute return false.
    shop.ui.answers = {false};
    EXPECT_FALSE(shop.archive.DeleteExecute(View::Sent));
    EXPECT_EQ(shop.ui.log, QStringList{QString::fromUtf8("confirm: Удалить  запись?")});
    EXPECT_EQ(shop.shownOrders(), QStringList{"aab0457"});

    shop.ui.answers = {true};
    EXPECT_TRUE(shop.archive.DeleteExecute(View::Sent));
    // This was the only order in the view, so its deletion leaves the line list no order to follow
    // and the filter comes on again.
    EXPECT_TRUE(shop.headers().isEmpty());
    EXPECT_TRUE(shop.lines().isEmpty());
    EXPECT_TRUE(shop.lines().filtered());
    shop.archive.ApplyView(View::All);
    EXPECT_EQ(shop.shownOrders(), (QStringList{"aac0457", "aad0457"}));

    // The client is stopped before its tables are read from disk. Of five lines the three of
    // aab0457 went with their header, which leaves one line for each order put aside.
    shop.stop();
    EXPECT_EQ(dbfRecords(shop.data("OrdersT.dbf")).size(), 2);
    EXPECT_EQ(dbfRecords(shop.data("OrdersH.dbf")).size(), 2);
}

TEST(OrderArchive, EmptyingAsksFirst) {
    ArchiveShop shop;
    // One answer for each of the two calls; both must ask, so the log holds the question twice.
    shop.ui.answers = {false, true};
    EXPECT_FALSE(shop.archive.DeleteAllExecute());
    EXPECT_EQ(shop.dm().OldOrders().GetLastIntNumber(), 3);
    EXPECT_TRUE(shop.archive.DeleteAllExecute());
    EXPECT_EQ(shop.ui.log, (QStringList{QString::fromUtf8("confirm: Удалить все записи?"),
                                        QString::fromUtf8("confirm: Удалить все записи?")}));
    EXPECT_EQ(shop.dm().OldOrders().GetLastIntNumber(), 0);
    shop.stop();
    // Eight rows are the version and seven fields, seven rows the version and six fields. A record
    // left over would add a row.
    EXPECT_EQ(dbfRows(shop.data("OrdersH.dbf")).size(), 8); // the header lines only
    EXPECT_EQ(dbfRows(shop.data("OrdersT.dbf")).size(), 7);
}

TEST(RebuildOrderFiles, TheArchivedOrderAsCapitalDbfAndItsMessage) {
    ArchiveShop shop;
    shop.archive.ApplyView(View::All);
    shop.select("aab0457");
    // Works on the order selected in the header table. The table gets the extension DBF in
    // capitals, where WriteOrderFiles gives dbf.
    shop.archive.RebuildOrderFiles();
    EXPECT_EQ(shop.uploadFiles(), (QStringList{"aab0457.DBF", "aab0457.txt"}));
    // The archive kept six characters of the code; the price is the one archived.
    EXPECT_EQ(dbfRows(shop.upload("aab0457.DBF")),
              (QStringList{"version=0x03", "MEDICCODE C 13 0", "Q N 6 0", "PRICE N 10 2",
                           "DELAY N 3 0", "MEDICCODE=000457\tQ=2\tPRICE=18.45\tDELAY=7",
                           "MEDICCODE=12\tQ=5\tPRICE=0.9\tDELAY=7",
                           "MEDICCODE=123456\tQ=3\tPRICE=9.11\tDELAY=7"}));
    // The archived text goes out as it stands, with single carriage returns after name and
    // address, and one CR LF is added at the end.
    EXPECT_EQ(test::readFile(shop.upload("aab0457.txt")),
              cp1251::encode(QString::fromUtf8("Аптека №5\rул. Ленина, 1\rСрочно\r\nСпасибо\r\n")));
    EXPECT_FALSE(QFileInfo::exists(shop.data("aab0457.DBF")));
    EXPECT_FALSE(shop.dm().OrderFTb.isOpen());
}

TEST(RebuildOrderFiles, AnOrderWithoutLinesGivesAnEmptyTable) {
    Shop shop(test::orderRows(), kCustomer);
    shop.price().ClearOrder();
    // Without a price window the archived text is empty, so the message file below holds just the
    // closing CR LF.
    shop.ui.priceWindow = false;
    shop.dm().ArchiveOrder(false);
    TOrderArchive archive(shop.dm());
    archive.ApplyView(View::Unsent);
    archive.RebuildOrderFiles();
    EXPECT_EQ(dbfRecords(shop.upload("aab0457.DBF")), QStringList{});
    EXPECT_EQ(test::readFile(shop.upload("aab0457.txt")), "\r\n");
}

TEST(RebuildOrderFiles, ATableAlreadyWaitingIsTheOneSent) {
    ArchiveShop shop;
    // Left by an attempt whose sending failed; the name matches whatever its letter case.
    test::writeFile(shop.upload("aac0457.dbf"), "waiting");
    test::writeFile(shop.upload("aac0457.txt"), "old message");
    shop.archive.ApplyView(View::Unsent);
    shop.select("aac0457");
    shop.archive.RebuildOrderFiles();
    EXPECT_EQ(shop.uploadFiles(), (QStringList{"aac0457.dbf", "aac0457.txt"}));
    EXPECT_EQ(test::readFile(shop.upload("aac0457.dbf")), "waiting");
    // Unlike the table, the message file is written anew.
    EXPECT_EQ(test::readFile(shop.upload("aac0457.txt")),
              cp1251::encode(QString::fromUtf8("Аптека №5\rул. Ленина, 1\rСрочно\r\nСпасибо\r\n")));
    // The rebuilt table could not take the waiting one's place, so it stays in the data folder
    // where it was built.
    EXPECT_EQ(dbfRecords(shop.data("aac0457.DBF")),
              QStringList{"MEDICCODE=000111\tQ=4\tPRICE=29.97\tDELAY=7"});
}

TEST(SendArchivedOrders, AnUnsafeNumberStopsEverythingBeforeTheTransfer) {
    ArchiveShop shop;
    shop.archive.ApplyView(View::All);
    const std::uint32_t good = shop.select("aac0457");
    // Has to be selected last: edit() changes the row the header table stands on, so aad0457 gets
    // the bad number and aac0457 keeps its own.
    const std::uint32_t bad = shop.select("aad0457");
    shop.headers().edit();
    shop.headers().setText(u"Number", "../../aad");
    shop.headers().post();
    // The orders are rebuilt in the sequence given, so the good one already has its files when the
    // second number throws.
    EXPECT_THROW(shop.archive.SendExecute({good, bad}), OrderNumberError);
    // The order rebuilt before stays waiting; no transfer, nothing marked.
    EXPECT_EQ(shop.uploadFiles(), (QStringList{"aac0457.DBF", "aac0457.txt"}));
    EXPECT_EQ(shop.ui.log, QStringList{});
    shop.archive.ApplyView(View::Unsent);
    EXPECT_EQ(shop.shownOrders(), (QStringList{"aac0457", "../../aad"}));
    EXPECT_EQ(QDir(shop.tmp.path()).entryList(QDir::Files), QStringList{});
}
