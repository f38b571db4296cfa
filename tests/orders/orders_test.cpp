// Writing and archiving the current order in a started client, read back by python3-dbfread.
#include "qtprinters.h"

#include "pharm/cp1251.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/orders.h"
#include "pharm/table/table.h"
#include "shop.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::dbfRecords;
using pharm::test::dbfRows;
using pharm::test::Shop;

namespace {

// The blanks around the code must not reach the order number: the files below are named aab0457.
const QString kCustomer = QString::fromUtf8("[Settings]\r\nCode=  0457  \r\nName=Аптека №5\r\n"
                                            "Discount=10\r\nDelay=7\r\n"
                                            "[Order]\r\nПоследний номер=aaa\r\n"
                                            "Количество букв=3\r\n");
const QString kAddress = QString::fromUtf8("ул. Ленина, 1");
// The blank line in the middle has to survive in the message file and in the archived text.
const QStringList kMessage{QString::fromUtf8("Привезти до обеда"), "",
                           QString::fromUtf8("Спасибо!")};

// The order table's records in the name order of the price view.
const QStringList kNameOrder{"MEDICCODE=000457\tQ=2\tPRICE=18.45\tDELAY=7",
                             "MEDICCODE=12\tQ=5\tPRICE=0.9\tDELAY=7",
                             "MEDICCODE=1234567890123\tQ=3\tPRICE=9.11\tDELAY=7"};

// The price rows come with quantities, so an order of three lines stands as soon as the shop is
// built, and the tests write or archive it without entering anything.
struct OrderShop : Shop {
    OrderShop()
        : Shop(test::orderRows(), kCustomer) {
        ui.address = kAddress;
        ui.messageLines = kMessage;
    }
    table::Table& main() const { return dm().MainTb; }
};

// The expected bytes of a message file: each line ends in CR LF, the last one too, and an empty
// line gives a bare CR LF.
QByteArray crlf(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines)
        out += cp1251::encode(l) + "\r\n";
    return out;
}

} // namespace

TEST(WriteOrderFiles, TheOrderTableAndTheMessageFileNamedAfterTheNextNumber) {
    OrderShop shop;
    // Writing a new order clears older tables and messages out of the upload folder, so neither
    // this file nor the next may be there afterwards.
    test::writeFile(shop.upload("zzz0457.dbf"), "an older order");
    test::writeFile(shop.upload("notes.TXT"), "left behind");
    // A group filter on before writing is off afterwards.
    shop.main().setFilter(QString::fromUtf8("FGroup=\"Анальгетики\""));
    // A filter still on while the table is written could hide rows of the order, so the three rows
    // expected below also show that it was lifted in time.
    shop.main().setFiltered(true);

    shop.price().WriteOrderFiles(shop.dm().CustInfo());

    EXPECT_EQ(shop.uploadFiles(), (QStringList{"aab0457.dbf", "aab0457.txt"}));
    EXPECT_EQ(dbfRows(shop.upload("aab0457.dbf")),
              QStringList(
                  {"version=0x03", "MEDICCODE C 13 0", "Q N 6 0", "PRICE N 10 2", "DELAY N 3 0"}) +
                  kNameOrder);
    EXPECT_EQ(test::readFile(shop.upload("aab0457.txt")),
              crlf(QStringList{QString::fromUtf8("Аптека №5"), kAddress} + kMessage));
    // Nothing is stored until the order is archived; nothing is left in the data folder.
    EXPECT_EQ(shop.lastLetters(), "aaa");
    EXPECT_FALSE(QFileInfo::exists(shop.data("aab0457.dbf")));
    EXPECT_FALSE(shop.main().filtered());
    EXPECT_FALSE(shop.price().OrderView);
    EXPECT_FALSE(shop.dm().OrderFTb.isOpen());
}

TEST(WriteOrderFiles, RowsFollowTheSortOrderOfThePriceView) {
    OrderShop shop;
    shop.price().SetOrderView(true);
    // By maker the rows come as АВВА, АКРИХИН, ФАРМСТАНДАРТ, which puts code 12 before 000457.
    // Writing switches the order view off but leaves this sort index set.
    shop.price().SetSortIndex("Mader");
    shop.price().WriteOrderFiles(shop.dm().CustInfo());
    EXPECT_EQ(dbfRecords(shop.upload("aab0457.dbf")),
              (QStringList{kNameOrder[1], kNameOrder[0], kNameOrder[2]}));
    EXPECT_FALSE(shop.main().filtered());
    EXPECT_EQ(shop.main().index(), "mader");
}

TEST(WriteOrderFiles, TheMessageFileFollowsThePriceWindow) {
    // An empty address or message adds nothing to the file, not even a blank line. Without a price
    // window there is no message file, although address and lines are set in that case too.
    struct Case {
        bool window;
        QString address;
        QStringList lines;
        QStringList expected; // empty: no message file
    } cases[] = {
        {true, "", kMessage, QStringList{QString::fromUtf8("Аптека №5")} + kMessage},
        {true, kAddress, {}, {QString::fromUtf8("Аптека №5"), kAddress}},
        {false, kAddress, kMessage, {}},
    };
    for (const Case& c : cases) {
        OrderShop shop;
        shop.ui.priceWindow = c.window;
        shop.ui.address = c.address;
        shop.ui.messageLines = c.lines;
        shop.price().WriteOrderFiles(shop.dm().CustInfo());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(shop.uploadFiles(), QStringList{"aab0457.dbf"});
        } else {
            EXPECT_EQ(test::readFile(shop.upload("aab0457.txt")), crlf(c.expected))
                << c.address.toStdString();
        }
    }
}

TEST(WriteOrderFiles, ANumberThatWouldLeaveTheUploadFolderIsRefusedBeforeAnythingIsWritten) {
    // The number is put together from two settings, so forbidden characters are tried in the
    // customer code, in the last letters and in both at once.
    for (const char* settings : {"[Settings]\r\nCode=../../x\r\n",
                                 "[Settings]\r\nCode=0457\r\n[Order]\r\nПоследний номер=a/\r\n"
                                 "Количество букв=1\r\n",
                                 "[Settings]\r\nCode=.\r\n[Order]\r\nПоследний номер=.-\r\n"
                                 "Количество букв=1\r\n"}) {
        SCOPED_TRACE(settings);
        Shop shop(test::orderRows(), QString::fromUtf8(settings));
        // Writing an order clears the upload folder first, so the survival of this file shows that
        // the number is checked before that step.
        test::writeFile(shop.upload("waiting.dbf"), "the files of an earlier attempt");
        // Taken after the client has started, so the comparison shows just what the refused call
        // did to the data folder.
        const QStringList before = shop.dataFiles();
        EXPECT_THROW(shop.price().WriteOrderFiles(shop.dm().CustInfo()), OrderNumberError);
        EXPECT_EQ(shop.uploadFiles(), QStringList{"waiting.dbf"});
        EXPECT_EQ(shop.dataFiles(), before);
        EXPECT_TRUE(QDir(shop.tmp.path()).entryList(QDir::Files).isEmpty());
    }
}

TEST(ArchiveOrder, HeaderAndLinesExactlyAsTheOrderStood) {
    for (bool sent : {true, false}) {
        SCOPED_TRACE(sent ? "sent" : "put aside");
        OrderShop shop;
        // An earlier order, and the archive window's filters still on.
        shop.dm().ArchiveOrder(true);
        // These filters hide the earlier order and its lines. The next internal number must be
        // found in spite of them; looked for among the visible rows it would be 1 again.
        shop.dm().OrdersHTb.setFilter("Sent<>.T.");
        shop.dm().OrdersHTb.setFiltered(true);
        shop.dm().OrdersTTb.setFilter("IntNumber<0");
        shop.dm().OrdersTTb.setFiltered(true);
        // Switched on so that the check below can show that archiving switches it off.
        shop.price().SetOrderView(true);

        shop.dm().ArchiveOrder(sent);

        EXPECT_EQ(shop.lastLetters(), "aac");
        EXPECT_FALSE(shop.main().filtered());
        EXPECT_FALSE(shop.price().OrderView);
        // The quantities are the callers' to clear.
        EXPECT_EQ(shop.price().HasOrder(), true);
        shop.stop(); // the archive tables are exclusive
        const QStringList headers = dbfRecords(shop.data("OrdersH.dbf"));
        // headers[1] is read next, so a wrong count has to end the test here.
        ASSERT_EQ(headers.size(), 2);
        // Control characters are shown as \x0d and \x0a: a single carriage return follows name and
        // address, CR LF stands between message lines, and the blank line makes two CR LF in a
        // row.
        const QString text = QString::fromUtf8("Аптека №5\\x0dул. Ленина, 1\\x0dПривезти до "
                                               "обеда\\x0d\\x0a\\x0d\\x0aСпасибо!");
        // The sum is 2 × 18.45 + 5 × 0.90 + 3 × 9.11 = 36.90 + 4.50 + 27.33 = 68.73.
        EXPECT_EQ(
            headers[1],
            "INTNUMBER=2\tNUMBER=aac0457\tDATE=" + QDate::currentDate().toString(Qt::ISODate) +
                "\tSUM=68.73\tTEXT=" + text + "\tDELAY=7\tSENT=" + (sent ? "T" : "F"));
        // 25 characters and 55 X make a name of 80.
        const QString name80 = QString::fromUtf8("АНАЛЬГИН ТАБЛ. 500МГ №10 ") + QString(55, 'X');
        // The first three records are the earlier order's lines. The code 1234567890123 is
        // archived with its first six characters, while the order table for the wholesaler holds
        // all thirteen.
        EXPECT_EQ(dbfRecords(shop.data("OrdersT.dbf")).mid(3),
                  (QStringList{"INTNUMBER=2\tMEDICCODE=000457\tNAME=" + name80 +
                                   QString::fromUtf8("\tMADER=АКРИХИН\tPRICE=18.45\tQ=2.0"),
                               QString::fromUtf8("INTNUMBER=2\tMEDICCODE=12\tNAME=ВАЛИДОЛ\tMADER="
                                                 "АВВА\tPRICE=0.9\tQ=5.0"),
                               QString::fromUtf8("INTNUMBER=2\tMEDICCODE=123456\tNAME=ЦИТРАМОН "
                                                 "П\tMADER=ФАРМСТАНДАРТ\tPRICE=9.11\tQ=3.0")}));
    }
}

TEST(ArchiveOrder, WithoutAPriceWindowTheTextIsEmptyAndTheNextOrderGetsTheNextLetters) {
    OrderShop shop;
    shop.ui.priceWindow = false;
    // Archives the order as unsent, stores its letters and then clears the quantities, which
    // ArchiveOrder alone does not do.
    UnsentOrderPutAside(shop.dm());
    EXPECT_FALSE(shop.price().HasOrder());
    EXPECT_EQ(shop.ui.statusText(UserDialogs::Panel::Total), QString::fromUtf8("Сумма : 0,00"));
    shop.order(QString::fromUtf8("БИСЕПТОЛ"), 1);
    // The archived order has used up aab, so this one becomes aac0457. Writing files archives
    // nothing, which is why a single header is found below.
    shop.price().WriteOrderFiles(shop.dm().CustInfo());
    EXPECT_EQ(shop.uploadFiles(), QStringList{"aac0457.dbf"});
    shop.stop();
    const QStringList headers = dbfRecords(shop.data("OrdersH.dbf"));
    ASSERT_EQ(headers.size(), 1);
    EXPECT_TRUE(headers[0].contains("\tNUMBER=aab0457\t")) << headers[0].toStdString();
    EXPECT_TRUE(headers[0].contains("\tTEXT=\t")) << headers[0].toStdString();
    EXPECT_TRUE(headers[0].endsWith("\tSENT=F")) << headers[0].toStdString();
}

TEST(UnsentOrderPrompt, EachButtonDoesItsOwnToTheOrder) {
    // Internal numbers start at 1, so archived serves both as the expected count of archived
    // orders and as the expected last number.
    struct Case {
        void (*button)(TDM&);
        bool orderStays;
        int archived;
    } cases[] = {
        {UnsentOrderKeep, true, 0},
        {UnsentOrderDelete, false, 0},
        {UnsentOrderPutAside, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archived ? "put aside" : c.orderStays ? "keep" : "delete");
        OrderShop shop;
        c.button(shop.dm());
        if (!c.orderStays) {
            EXPECT_EQ(shop.ui.statusText(UserDialogs::Panel::Total),
                      QString::fromUtf8("Сумма : 0,00"));
        }
        EXPECT_EQ(shop.price().HasOrder(), c.orderStays);
        // Archiving is what uses up a number: a deleted order leaves the letters at aaa, and the
        // next order can still take aab.
        EXPECT_EQ(shop.lastLetters(), c.archived ? "aab" : "aaa");
        EXPECT_EQ(shop.dm().OldOrders().GetLastIntNumber(), c.archived);
        EXPECT_TRUE(shop.ui.calls("message").isEmpty());
    }
}

TEST(WriteOrderFiles, AFailedWriteLeavesNoHalfTableAndThePriceViewUnfiltered) {
    // The order table keeps the delay in three digits.
    OrderShop shop;
    // CustInfo() is called after this change and picks up the new delay without a restart. 1000
    // needs four digits and does not fit the field DELAY N 3 0, so writing throws.
    shop.ini().writeInteger("Settings", "Delay", 1000);
    shop.price().SetOrderView(true);
    EXPECT_THROW(shop.price().WriteOrderFiles(shop.dm().CustInfo()), table::Error);
    EXPECT_EQ(shop.uploadFiles(), QStringList{});
    // The table is built in the data folder before it goes to the upload folder, so an unfinished
    // one has to be looked for here as well.
    EXPECT_FALSE(QFileInfo::exists(shop.data("aab0457.dbf")));
    EXPECT_FALSE(shop.dm().OrderFTb.isOpen());
    EXPECT_FALSE(shop.main().filtered());
    EXPECT_FALSE(shop.price().OrderView);
    EXPECT_EQ(shop.lastLetters(), "aaa");
    // Put right, the same order is written.
    shop.ini().writeInteger("Settings", "Delay", 7);
    // The quantities outlived the failure and the number was not used up, so the same rows come
    // out under the same name.
    shop.price().WriteOrderFiles(shop.dm().CustInfo());
    EXPECT_EQ(dbfRecords(shop.upload("aab0457.dbf")), kNameOrder);
}
