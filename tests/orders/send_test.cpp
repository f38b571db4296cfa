// Sending with the real transfer tool to a real FTP server on 127.0.0.1.
#include "qtprinters.h"

#include "pharm/cp1251.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/orderarchive.h"
#include "pharm/engine/orders.h"
#include "pharm/engine/transfer.h"
#include "pharm/fixture/scripteddialogs.h"
#include "pharm/inifile.h"
#include "pharm/scramble.h"
#include "pharm/table/table.h"
#include "shop.h"
#include "wholesaler.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::dbfRecords;
using pharm::test::dbfRows;

// One server serves both passes, while each pass gets a fresh program folder. The files received
// in the first pass are removed, so the second can show that a refused login delivers nothing.
TEST(SendWithTheTransferTool, UploadsEveryWaitingFileUnderItsOwnName) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    for (bool rightPassword : {true, false}) {
        SCOPED_TRACE(rightPassword ? "right password" : "wrong password");
        test::TempDir tmp;
        // Blanks and Cyrillic in the program folder, as users' folders have them.
        const Folders folders = Folders::forProgram(tmp.file(QString::fromUtf8("Моя аптека")));
        QDir().mkpath(folders.exePath + "/Data/Upload");
        // The settings begin with a line outside any section, and the Cyrillic is stored in
        // Windows-1251.
        test::writeFile(
            folders.exePath + "/Options.ini",
            cp1251::encode(QString::fromUtf8("Электронный заказ\r\n") +
                           test::ftpSettings(server, rightPassword ? server.ftp.password()
                                                                   : QStringLiteral("wrong")) +
                           "[Order]\r\n" + test::kOrderDir));
        ASSERT_TRUE(test::installTransferTool(folders));
        for (const char* name : {"AB123.DBF", "AB123.txt", "aac0457.dbf", "aac0457.TXT"})
            test::writeFile(folders.upload() + "/" + name, QByteArray("content of ") + name);
        IniFile ini(folders.inProgram("Options.ini"));
        fixture::ScriptedDialogs ui;
        // Sends what lies in the upload folder as it is and returns whether the transfer
        // succeeded. It needs just settings, folders and dialogs, no started client.
        EXPECT_EQ(ResendOrderFiles(ini, folders, ui), rightPassword);
        // The job file has to be gone after a refused login as well as after a successful one.
        EXPECT_FALSE(QFileInfo::exists(jobFilePath(folders)));
        if (rightPassword) {
            // Names keep the letter case they have in the folder. The list is in character order,
            // capitals before small letters, hence AB123 first and TXT before dbf.
            EXPECT_EQ(server.received(),
                      (QStringList{"AB123.DBF", "AB123.txt", "aac0457.TXT", "aac0457.dbf"}));
            EXPECT_EQ(server.file("AB123.DBF"), "content of AB123.DBF");
            EXPECT_EQ(server.file("aac0457.TXT"), "content of aac0457.TXT");
            for (const QString& name : server.received())
                QFile::remove(server.path(name));
        } else {
            EXPECT_EQ(server.received(), QStringList{});
        }
        // Nothing of the files waiting to be sent is touched by sending them.
        EXPECT_EQ(QDir(folders.upload()).entryList(QDir::Files).size(), 4);
    }
}

TEST(SendWithTheTransferTool, LogsInWithEveryPasswordAsTheSettingsDialogStoredIt) {
    // Their scrambled forms begin or end with blanks or quotes ("abc3" becomes "d~h ").
    for (const QString& password :
         {QString("abc3"), QString("%abc"), QString("1233"), QString("apteka125"), QString("ab+"),
          QString(" secret"), QString("secret "), QString("\"secret\""), QString("pass,word")}) {
        SCOPED_TRACE(password.toStdString());
        test::TempDir root;
        QDir().mkpath(root.file("in/orders"));
        // A new server is made for each password, since the password is handed over when the
        // server is built.
        test::FtpServer::Options options;
        options.password = password;
        test::FtpServer ftp(root.path(), options);
        ASSERT_TRUE(ftp.isRunning()) << ftp.error().toStdString();
        test::TempDir tmp;
        const Folders folders = Folders::forProgram(tmp.file("shop"));
        QDir().mkpath(folders.upload());
        // The password is left out here and stored below through IniFile, so the test covers the
        // whole way from the scrambled setting to the login. User and folder are filled in by one
        // arg() call, so a percent sign in the first could not be taken for the place of the
        // second.
        test::writeFile(folders.exePath + "/Options.ini",
                        QStringLiteral("Order\r\n[FTP]\r\nHost=127.0.0.1\r\nPort=%1\r\nUser=%2\r\n"
                                       "[Order]\r\n%3")
                            .arg(ftp.port())
                            .arg(ftp.user(), test::kOrderDir)
                            .toLatin1());
        ASSERT_TRUE(test::installTransferTool(folders));
        test::writeFile(folders.upload() + "/aab0457.dbf", "order");
        IniFile ini(folders.inProgram("Options.ini"));
        // Blanks or quotes at either end have to survive being written to the settings and read
        // back; one lost character would mean a wrong password and a refused login.
        ini.writeString("FTP", "Pass", ScramblePassword(password));
        fixture::ScriptedDialogs ui;
        EXPECT_TRUE(ResendOrderFiles(ini, folders, ui));
        EXPECT_EQ(test::readFile(root.file("in/orders/aab0457.dbf")), "order");
    }
}

namespace {

// kOrderDir has no section heading of its own, so it has to follow the [Order] lines directly.
// SendingShop appends the FTP settings after it.
const QString kCustomer = QString::fromUtf8("[Settings]\r\nCode=  0457  \r\nName=Аптека №5\r\n"
                                            "Discount=10\r\nDelay=7\r\n"
                                            "[Order]\r\nПоследний номер=aaa\r\n"
                                            "Количество букв=3\r\n") +
                          test::kOrderDir;
const QString kName = QString::fromUtf8("Аптека №5");
const QString kAddress = QString::fromUtf8("ул. Ленина, 1");
const QStringList kMessage{QString::fromUtf8("Привезти до обеда"), QString::fromUtf8("Спасибо!")};

// The version, four field descriptions and the rows in name order. The last code fills its field
// of thirteen characters completely.
const QStringList kOrderTable{"version=0x03",
                              "MEDICCODE C 13 0",
                              "Q N 6 0",
                              "PRICE N 10 2",
                              "DELAY N 3 0",
                              "MEDICCODE=000457\tQ=2\tPRICE=18.45\tDELAY=7",
                              "MEDICCODE=12\tQ=5\tPRICE=0.9\tDELAY=7",
                              "MEDICCODE=1234567890123\tQ=3\tPRICE=9.11\tDELAY=7"};

// A started client that reaches `server` with `password`, the real transfer tool beside it.
struct SendingShop : test::Shop {
    // The settings must be complete when the base starts the client. Address and message can
    // follow in the body, because they are read when an order is written.
    SendingShop(const test::Wholesaler& server, const QString& password)
        : Shop(test::orderRows(), kCustomer + test::ftpSettings(server, password)) {
        ui.address = kAddress;
        ui.messageLines = kMessage;
        installed = test::installTransferTool(folders);
    }
    // ASSERT_TRUE returns from the function it stands in and cannot be used in a constructor, so
    // the result is kept for the test to assert.
    bool installed = false;
};

// The expected bytes of a message file; the last line ends in CR LF like the others.
QByteArray crlf(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines)
        out += cp1251::encode(l) + "\r\n";
    return out;
}

// Perl XBase's view of a table, when the shared checkers are there.
QStringList xbdump(const QString& file) {
    const QString script = test::sharedDir() + "/tools/xbase/xbdump.pl";
    // An empty list means that this check cannot be made here. The caller then skips the
    // comparison, so a missing script is no failure.
    if (test::sharedDir().isEmpty() || !QFileInfo::exists(script))
        return {};
    QProcess perl;
    perl.start("perl", {script, file});
    // EXPECT and not ASSERT, because this function returns a value.
    EXPECT_TRUE(perl.waitForFinished(60000));
    EXPECT_EQ(perl.exitCode(), 0) << perl.readAllStandardError().toStdString();
    return cp1251::decode(perl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The five price rows with nothing ordered, the state a sent order leaves behind.
const QStringList kZeroQuantities{QString::fromUtf8("ЦИТРАМОН=0"), QString::fromUtf8("БИСЕПТОЛ=0"),
                                  QString::fromUtf8("АНАЛЬГИН=0"), QString::fromUtf8("АСПИРИН=0"),
                                  QString::fromUtf8("ВАЛИДОЛ=0")};

} // namespace

TEST(SendCurrentOrder, TheWholesalerReceivesTheOrderAndTheArchiveKeepsItAsSent) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    SendingShop shop(server, server.ftp.password());
    ASSERT_TRUE(shop.installed);
    test::writeFile(shop.upload("zzz0457.dbf"), "an older order that must not go out");

    // Writes the files, transfers them, archives the order and clears the quantities. The checks
    // below follow the same path, from the server to the client and then to the archive on disk.
    shop.price().SendCurrentOrder();

    // The window is minimized for the transfer and is back before the result is shown.
    EXPECT_EQ(shop.ui.log, (QStringList{"minimize", "restore",
                                        QString::fromUtf8("message: Заявка отправлена!")}));
    // The older zzz0457.dbf was cleared away before the new files were written, so it is not among
    // those received.
    EXPECT_EQ(server.received(), (QStringList{"aab0457.dbf", "aab0457.txt"}));
    EXPECT_EQ(dbfRows(server.path("aab0457.dbf")), kOrderTable);
    const QStringList perl = xbdump(server.path("aab0457.dbf"));
    if (!perl.isEmpty()) {
        EXPECT_EQ(perl, (QStringList{"1\t\tMEDICCODE=000457\tQ=2\tPRICE=18.45\tDELAY=7",
                                     "2\t\tMEDICCODE=12\tQ=5\tPRICE=0.9\tDELAY=7",
                                     "3\t\tMEDICCODE=1234567890123\tQ=3\tPRICE=9.11\tDELAY=7"}));
    }
    // The file has CR LF after each line, whereas the archived text checked below has a single
    // carriage return after name and address.
    EXPECT_EQ(server.file("aab0457.txt"), crlf(QStringList{kName, kAddress} + kMessage));

    // Success stores the letters, empties the upload folder and sets the quantities to zero, so a
    // second click finds nothing of this order to send.
    EXPECT_EQ(shop.lastLetters(), "aab");
    EXPECT_EQ(shop.uploadFiles(), QStringList{});
    EXPECT_EQ(shop.quantities(), kZeroQuantities);
    EXPECT_EQ(shop.ui.statusText(UserDialogs::Panel::Total), QString::fromUtf8("Сумма : 0,00"));
    EXPECT_FALSE(shop.dm().MainTb.filtered());

    TOrderArchive archive(shop.dm());
    archive.ApplyView(TOrderArchive::View::Sent);
    EXPECT_EQ(shop.shownOrders(), QStringList{"aab0457"});
    EXPECT_EQ(shop.shownLines().size(), 3);
    // The archive tables are held exclusively while the client runs, so it has to stop before they
    // are read from disk.
    shop.stop();
    const QStringList headers = dbfRecords(shop.data("OrdersH.dbf"));
    ASSERT_EQ(headers.size(), 1);
    EXPECT_TRUE(headers[0].startsWith("INTNUMBER=1\tNUMBER=aab0457\t")) << headers[0].toStdString();
    // The sum is that of the three rows sent: 36.90 + 4.50 + 27.33 = 68.73.
    EXPECT_TRUE(headers[0].endsWith("\tSUM=68.73\tTEXT=" + kName + "\\x0d" + kAddress + "\\x0d" +
                                    kMessage[0] + "\\x0d\\x0a" + kMessage[1] + "\tDELAY=7\tSENT=T"))
        << headers[0].toStdString();
    EXPECT_EQ(dbfRecords(shop.data("OrdersT.dbf")).size(), 3);
}

TEST(SendCurrentOrder, ARefusedLoginKeepsTheOrderAndTheNextAttemptUsesTheSameNames) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    SendingShop shop(server, "not the password");
    ASSERT_TRUE(shop.installed);
    // Kept for comparison: a refused login must not cost the user the quantities entered.
    const QStringList before = shop.quantities();

    // The unsent-order prompt's "Отправить" is the same send.
    UnsentOrderSend(shop.dm());

    EXPECT_EQ(shop.ui.calls("message"),
              QStringList{QString::fromUtf8("message: Заявка не отправлена...")});
    EXPECT_EQ(server.received(), QStringList{});
    // The files stay in the upload folder, but the letters remain at aaa. The next attempt
    // therefore works out aab again and replaces these two files instead of adding others.
    EXPECT_EQ(shop.uploadFiles(), (QStringList{"aab0457.dbf", "aab0457.txt"}));
    EXPECT_EQ(shop.lastLetters(), "aaa");
    EXPECT_EQ(shop.quantities(), before);
    // No order is archived until the transfer has succeeded.
    EXPECT_EQ(shop.dm().OldOrders().GetLastIntNumber(), 0);
    EXPECT_FALSE(shop.dm().MainTb.filtered());

    // The user puts the password right; the order goes out under the same names.
    shop.ini().writeString("FTP", "Pass", ScramblePassword(server.ftp.password()));
    // Without this the first attempt's message would still be in the list compared below.
    shop.ui.log.clear();
    shop.price().SendCurrentOrder();
    EXPECT_EQ(shop.ui.calls("message"),
              QStringList{QString::fromUtf8("message: Заявка отправлена!")});
    EXPECT_EQ(server.received(), (QStringList{"aab0457.dbf", "aab0457.txt"}));
    EXPECT_EQ(dbfRows(server.path("aab0457.dbf")), kOrderTable);
    EXPECT_EQ(shop.lastLetters(), "aab");
    EXPECT_EQ(shop.uploadFiles(), QStringList{});
}

TEST(SendArchivedOrders, BothChosenOrdersGoOutAndAreMarkedAsSent) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    SendingShop shop(server, server.ftp.password());
    ASSERT_TRUE(shop.installed);
    // Gives aab0457 as sent and aac0457 and aad0457 as put aside; the last two are the ones shown
    // by the view of unsent orders.
    test::fillArchive(shop);
    // The files of a current order whose sending failed go out with them.
    test::writeFile(shop.upload("aae0457.dbf"), "waiting");
    TOrderArchive archive(shop.dm());
    archive.ApplyView(TOrderArchive::View::Unsent);
    // select returns the number by which SendExecute knows an order. The later order is chosen
    // first, and both have to be rebuilt all the same.
    const std::vector<std::uint32_t> chosen{shop.select("aad0457"), shop.select("aac0457")};

    EXPECT_TRUE(archive.SendExecute(chosen));

    EXPECT_EQ(shop.ui.calls("message"),
              QStringList{QString::fromUtf8("message: Заявки отправлены!")});
    // Two rebuilt orders with two files each and the table already waiting make five. The rebuilt
    // tables end in DBF, the waiting one keeps its dbf.
    EXPECT_EQ(server.received(), (QStringList{"aac0457.DBF", "aac0457.txt", "aad0457.DBF",
                                              "aad0457.txt", "aae0457.dbf"}));
    // The archived price already has the discount taken off: 33.30 less 10 percent is 29.97.
    EXPECT_EQ(dbfRecords(server.path("aac0457.DBF")),
              QStringList{"MEDICCODE=000111\tQ=4\tPRICE=29.97\tDELAY=7"});
    // The archived text goes out with its single carriage returns and one CR LF added at the end,
    // unlike the message file of a current order.
    EXPECT_EQ(server.file("aad0457.txt"),
              cp1251::encode(kName + "\r" + kAddress + "\r" + kMessage.join("\r\n") + "\r\n"));
    // Under the view of unsent orders both have left the list.
    EXPECT_EQ(shop.shownOrders(), QStringList{});
    EXPECT_EQ(shop.uploadFiles(), QStringList{});
    archive.ApplyView(TOrderArchive::View::Sent);
    EXPECT_EQ(shop.shownOrders(), (QStringList{"aab0457", "aac0457", "aad0457"}));
    // Rebuilt tables pass through the data folder, and none may stay there. The match has to be
    // case-sensitive, because the client's own tables, such as OrdersH.dbf, lie in the same
    // folder.
    EXPECT_EQ(shop.dataFiles().filter(".DBF", Qt::CaseSensitive), QStringList{});
}

TEST(SendArchivedOrders, AFailedTransferMarksNothingAndStillEmptiesTheUploadFolder) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    SendingShop shop(server, "not the password");
    ASSERT_TRUE(shop.installed);
    test::fillArchive(shop);
    test::writeFile(shop.upload("notes.TXT"), "waiting");
    TOrderArchive archive(shop.dm());
    archive.ApplyView(TOrderArchive::View::Unsent);
    const std::vector<std::uint32_t> chosen{shop.select("aac0457"), shop.select("aad0457")};

    EXPECT_FALSE(archive.SendExecute(chosen));

    EXPECT_EQ(shop.ui.calls("message"),
              QStringList{QString::fromUtf8("message: Заявки не отправлены...")});
    EXPECT_EQ(server.received(), QStringList{});
    // A failed send of the current order keeps its files, but this one empties the folder,
    // notes.TXT included. The chosen orders are still in the archive, from which their files can
    // be rebuilt.
    EXPECT_EQ(shop.uploadFiles(), QStringList{});
    // The orders remain in the view of unsent orders, so they can be chosen again.
    EXPECT_EQ(shop.shownOrders(), (QStringList{"aac0457", "aad0457"}));
}

TEST(SendArchivedOrders, WithNothingChosenWhatWaitsGoesOutAndNothingIsMarked) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    SendingShop shop(server, server.ftp.password());
    ASSERT_TRUE(shop.installed);
    test::fillArchive(shop);
    test::writeFile(shop.upload("aae0457.dbf"), "the order table of a failed send");
    test::writeFile(shop.upload("aae0457.txt"), "its message");
    TOrderArchive archive(shop.dm());
    archive.ApplyView(TOrderArchive::View::Unsent);

    // An empty choice rebuilds no order and marks none; the call just sends what the upload folder
    // holds.
    EXPECT_TRUE(archive.SendExecute({}));

    EXPECT_EQ(server.received(), (QStringList{"aae0457.dbf", "aae0457.txt"}));
    EXPECT_EQ(server.file("aae0457.txt"), "its message");
    EXPECT_EQ(shop.uploadFiles(), QStringList{});
    // The files sent belong to neither of these orders, so both stay unsent.
    EXPECT_EQ(shop.shownOrders(), (QStringList{"aac0457", "aad0457"}));
}

namespace {

// Has no Discount line, unlike kCustomer, so prices go out in full: 33.3 for БИСЕПТОЛ, where a
// discount of 10 percent gives 29.97.
QString customer(const QString& code, int letterCount) {
    return QString::fromUtf8("[Settings]\r\nCode=%1\r\nName=Аптека №5\r\nDelay=7\r\n"
                             "[Order]\r\nПоследний номер=aaa\r\nКоличество букв=%2\r\n")
               .arg(code)
               .arg(letterCount) +
           test::kOrderDir;
}

// A started client with `rows` that sends to `server` with the right password.
struct OrderingShop : test::Shop {
    // Uses the right password throughout, so a refusal in these tests comes from the order itself
    // and not from the login.
    OrderingShop(const test::Wholesaler& server, const std::vector<test::PriceRow>& rows,
                 const QString& settings)
        : Shop(rows, settings + test::ftpSettings(server, server.ftp.password())) {
        installed = test::installTransferTool(folders);
    }
    bool installed = false;
};

// An empty result means that nothing was thrown. Exceptions not derived from std::exception are
// not caught here.
QString thrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

TEST(SendCurrentOrder, AnOrderTheArchiveCannotHoldIsNotSent) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    // Eighteen digits, which with three letters make an order number of 21 characters.
    const QString longCode = "045704570457045704";
    struct Case {
        const char* what;
        std::vector<test::PriceRow> rows;
        QString settings;
        // For both long numbers the message must name the setting for the letter count, even where
        // the customer code is what makes the number long.
        QString refusal; // a part of the message
    } cases[] = {
        {"a sum over 9 999 999,99",
         {test::priceRow(QString::fromUtf8("ИНСУЛИН"), "NOVO", 5000000, 2, 10, "A", "000001"),
          test::priceRow(QString::fromUtf8("АСПИРИН"), "BAYER", 0.01, 1, 10, "A", "000002")},
         customer("0457", 3),
         QString::fromUtf8("больше 9 999 999,99")},
        {"a long customer code",
         {test::priceRow(QString::fromUtf8("АСПИРИН"), "BAYER", 1, 1, 10, "A", "000002")},
         customer(longCode, 3),
         QString::fromUtf8("«Количество букв»")},
        {"forty letters",
         {test::priceRow(QString::fromUtf8("АСПИРИН"), "BAYER", 1, 1, 10, "A", "000002")},
         customer("0457", 40),
         QString::fromUtf8("«Количество букв»")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new client, while the server is shared and must receive nothing from
        // any of them.
        OrderingShop shop(server, c.rows, c.settings);
        ASSERT_TRUE(shop.installed);
        const QStringList before = shop.quantities();
        // Every retry is refused the same way and nothing goes out.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QString refusal = thrownBy([&] { shop.price().SendCurrentOrder(); });
            EXPECT_TRUE(refusal.contains(c.refusal)) << refusal.toStdString();
            // Putting it aside needs the same archive entry.
            EXPECT_FALSE(thrownBy([&] { UnsentOrderPutAside(shop.dm()); }).isEmpty());
        }
        EXPECT_EQ(server.received(), QStringList{});
        // No minimize call means that the refusal came before the transfer was started.
        EXPECT_EQ(shop.ui.calls("minimize"), QStringList{});
        EXPECT_EQ(shop.uploadFiles(), QStringList{});
        EXPECT_EQ(shop.lastLetters(), "aaa");
        EXPECT_EQ(shop.quantities(), before);
        EXPECT_FALSE(shop.dm().MainTb.filtered());
        shop.stop();
        // Two rounds make four refused calls, and none may have written a header, nor lines
        // without one.
        EXPECT_EQ(dbfRecords(shop.data("OrdersH.dbf")), QStringList{});
        EXPECT_EQ(dbfRecords(shop.data("OrdersT.dbf")), QStringList{});
    }
}

TEST(SendCurrentOrder, ALetterCountBelowOneCountsAsOne) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    // A count of 0 or -2 works like 1: the first letter steps, from aaa to baa and then to caa.
    // With a count of 3 it is the third letter, from aaa to aab.
    for (int count : {0, -2}) {
        SCOPED_TRACE(count);
        OrderingShop shop(server, test::orderRows(), customer("0457", count));
        ASSERT_TRUE(shop.installed);
        shop.price().SendCurrentOrder();
        // The first send has cleared the quantities, so the second order needs an entry of its own
        // and holds this row alone.
        shop.order(QString::fromUtf8("БИСЕПТОЛ"), 1);
        shop.price().SendCurrentOrder();
        EXPECT_EQ(shop.ui.calls("message"),
                  (QStringList{QString::fromUtf8("message: Заявка отправлена!"),
                               QString::fromUtf8("message: Заявка отправлена!")}));
        // Two orders, two numbers: the second does not replace the first at the wholesaler.
        EXPECT_EQ(server.received(),
                  (QStringList{"baa0457.dbf", "baa0457.txt", "caa0457.dbf", "caa0457.txt"}));
        EXPECT_EQ(dbfRecords(server.path("caa0457.dbf")),
                  QStringList{"MEDICCODE=000111\tQ=1\tPRICE=33.3\tDELAY=7"});
        TOrderArchive archive(shop.dm());
        archive.ApplyView(TOrderArchive::View::All);
        EXPECT_EQ(shop.shownOrders(), (QStringList{"baa0457", "caa0457"}));
        // Both passes start from aaa and produce the same names, so the files of the first must
        // not be left for the second to find.
        for (const QString& name : server.received())
            QFile::remove(server.path(name));
    }
}

TEST(SendCurrentOrder, AnOrderSentButNotArchivedNeverGoesOutAgain) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    SendingShop shop(server, server.ftp.password());
    ASSERT_TRUE(shop.installed);
    // The archive header cannot be written once the transfer has ended (a full disk, a file
    // gone read-only): the lines are written first, the header fails.
    table::Table& headers = shop.dm().OrdersHTb;
    const QString headerFile = headers.path();
    // The window is restored after the transfer and before the archive entry is written. Swapping
    // the header table for a read-only one at that moment lets the transfer succeed and the
    // archiving fail. The lambda refers to local variables, so it must not be called once this
    // test has ended.
    shop.ui.onRestore = [&] {
        headers.close();
        table::Table::OpenOptions readOnly;
        readOnly.readOnly = true;
        headers.open(headerFile, readOnly);
    };

    // The wholesaler already has the order, so the failure is told in a message and not thrown.
    EXPECT_NO_THROW(shop.price().SendCurrentOrder());

    const QStringList messages = shop.ui.calls("message");
    // A single message: the failure takes the place of the usual success message and names the
    // order. It is read by index next, hence ASSERT.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QString::fromUtf8("Заявка aab0457 отправлена, но не "
                                                       "записана в архив")))
        << messages[0].toStdString();
    EXPECT_EQ(server.received(), (QStringList{"aab0457.dbf", "aab0457.txt"}));
    // Its number is used up and its quantities are gone, so no retry can send it again.
    EXPECT_EQ(shop.lastLetters(), "aab");
    EXPECT_EQ(shop.quantities(), kZeroQuantities);
    EXPECT_EQ(shop.ui.statusText(UserDialogs::Panel::Total), QString::fromUtf8("Сумма : 0,00"));
    EXPECT_EQ(shop.uploadFiles(), QStringList{});
    EXPECT_FALSE(shop.price().HasOrder());

    // The next order goes out under the next number, with only its own row; the archive holds
    // no line of the order that failed.
    shop.ui.onRestore = nullptr;
    headers.close();
    shop.dm().OldOrders().OpenTables();
    shop.order(QString::fromUtf8("БИСЕПТОЛ"), 4);
    // Drops the failure message, so the next comparison sees the second send alone.
    shop.ui.log.clear();
    shop.price().SendCurrentOrder();
    EXPECT_EQ(shop.ui.calls("message"),
              QStringList{QString::fromUtf8("message: Заявка отправлена!")});
    // The server still holds the first order's two files. The second order adds its own under aac
    // and replaces neither.
    EXPECT_EQ(server.received(),
              (QStringList{"aab0457.dbf", "aab0457.txt", "aac0457.dbf", "aac0457.txt"}));
    EXPECT_EQ(dbfRecords(server.path("aac0457.dbf")),
              QStringList{"MEDICCODE=000111\tQ=4\tPRICE=29.97\tDELAY=7"});
    shop.stop();
    const QStringList headerRows = dbfRecords(shop.data("OrdersH.dbf"));
    // The failed entry left no header, so this order takes internal number 1 although its letters
    // are already aac. The two numberings run separately.
    ASSERT_EQ(headerRows.size(), 1);
    EXPECT_TRUE(headerRows[0].startsWith("INTNUMBER=1\tNUMBER=aac0457\t"))
        << headerRows[0].toStdString();
    const QStringList lineRows = dbfRecords(shop.data("OrdersT.dbf"));
    // Lines left over from the failed entry would carry internal number 1 as well and would then
    // show up under this order.
    ASSERT_EQ(lineRows.size(), 1);
    EXPECT_TRUE(lineRows[0].startsWith("INTNUMBER=1\tMEDICCODE=000111\t"))
        << lineRows[0].toStdString();
}
