// The start after a killed run: what the journal says is finished or undone, our own leftovers
// go and nothing else does, and the user is told in one line.
#include "enginefixture.h"
#include "pharm/engine/orderfiles.h"
#include "pharm/engine/price.h"
#include "pharm/engine/recovery.h"
#include "pharm/engine/transfer.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::priceRow;
using pharm::test::Program;
using pharm::test::xbread;

namespace {

// The last number used is aaa and the code is 0457, so the next order is baa0457: it is the first
// letter that moves on.
const QString kCustomer = QStringLiteral("[Settings]\r\nCode=0457\r\nName=Аптека №5\r\n"
                                         "[Order]\r\nПоследний номер=aaa\r\n");

// Two of the three rows are ordered, 12.5 x 2 + 7.1 x 3 = 46.3, which is the archived sum expected
// below. The three rows fall into two groups.
std::vector<fixture::PriceRow> orderedPrice() {
    return {priceRow("АСПИРИН", "БАЙЕР", 12.5, 2, 10, "Анальгетики", "000101"),
            priceRow("БИСЕПТОЛ", "ПОЛЬФА", 3.2, {}, 10, "Антибиотики", "000102"),
            priceRow("ЦИТРАМОН", "ФАРМСТАНДАРТ", 7.1, 3, 10, "Анальгетики", "000103")};
}

// Creates the parent folders too, so a path inside a temporary folder brings that folder into
// being.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::writeFile(path, "x");
}

} // namespace

// The leftovers are planted before start(), because the cleaning happens during the start. Several
// kinds are removed, yet the user gets a single message for all of them.
TEST(Recovery, RemovesOnlyOurOwnLeftoversAndSaysSoInOneLine) {
    Program p(kCustomer);
    p.folders.createWorkingFolders();
    const QString data = p.exe() + "/Data";
    for (const char* ours : {"Options.ini.a1B2c3"})
        touch(p.exe() + "/" + ours);
    touch(data + "/.price-install-Xy12Zq/price.dbf");
    touch(data + "/Download/.unpack-Ab34Cd/price.dbf");
    // The order table of the number not yet used up, built before it moves to the upload folder.
    touch(data + "/baa0457.dbf");
    // Names of the same look that our programs never give.
    const QStringList theirs{p.exe() + "/Options.ini.bak",
                             p.exe() + "/Options.ini.a1B2c3d4",
                             data + "/.price-install-old/price.dbf",
                             data + "/Download/unpack-Ab34Cd",
                             data + "/Journal.jnl.old",
                             data + "/aaa0457.dbf"};
    for (const QString& f : theirs)
        touch(f);
    p.start();
    EXPECT_FALSE(QFileInfo::exists(p.exe() + "/Options.ini.a1B2c3"));
    EXPECT_FALSE(QFileInfo::exists(data + "/.price-install-Xy12Zq"));
    EXPECT_FALSE(QFileInfo::exists(data + "/Download/.unpack-Ab34Cd"));
    EXPECT_FALSE(QFileInfo::exists(data + "/baa0457.dbf"));
    for (const QString& f : theirs)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    EXPECT_EQ(p.ui.calls("message"),
              QStringList{"message: Работа программы была прервана; при запуске: удалены "
                          "временные файлы прерванной работы."});
}

// Without the order files (removed by hand) the quantities still in the list are archived.
TEST(Recovery, AnOrderSentButNotArchivedIsArchivedFromItsUploadFilesOnce) {
    // The same interrupted order is recovered from two sources, and the archive must come out
    // alike: one head with the sum 46.3 and two lines.
    for (const bool files : {true, false}) {
        SCOPED_TRACE(files ? "from the upload folder" : "from the list");
        Program p(kCustomer);
        p.folders.createWorkingFolders();
        test::writePriceTable(p.data("price.dbf"), orderedPrice());
        p.ui.priceWindow = true;
        p.ui.messageLines = {"Привезти до обеда"};
        p.start();
        // Writes the upload files but neither archives the order nor clears the quantities, which
        // is the state an interruption at this point leaves behind.
        p.price().WriteOrderFiles(p.dm().CustInfo());
        if (!files)
            ClearFolder(p.folders.upload());
        // What a run killed after the transfer tool's marker and before the archive leaves.
        Journal::write(p.dm().DataPath, {{"op", "order"},
                                         {"stage", "sent"},
                                         {"number", "baa0457"},
                                         {"letters", "baa"},
                                         {"sent", "1"},
                                         {"date", "2026-12-20"},
                                         {"delay", "3"},
                                         {"text", "Аптека №5\rПривезти до обеда"}});
        p.stop();
        // Messages of the first session would otherwise be counted among those of the recovering
        // start.
        p.ui.log.clear();
        p.ui.priceWindow = false;

        p.start();
        EXPECT_EQ(p.ui.calls("message"),
                  QStringList{"message: Работа программы была прервана; при запуске: "
                              "отправленная заявка baa0457 записана в архив заказов."});
        // Finishing the order includes all that follows an archived one: the quantities are
        // cleared, the number is used up and the upload folder is emptied. If one were left out,
        // the same order could go out again or its number be given twice.
        EXPECT_FALSE(p.price().HasOrder());
        EXPECT_EQ(p.ini().readString("Order", "Последний номер", {}), "baa");
        EXPECT_TRUE(QDir(p.folders.upload()).entryList(QDir::Files).isEmpty());
        p.stop();
        const QStringList heads = xbread({"rows", p.data("OrdersH.dbf")});
        ASSERT_EQ(heads.size(), 1);
        for (const char* field : {"Number=baa0457", "Sum=46.3\t", "Sent=1"})
            EXPECT_TRUE(heads[0].contains(field, Qt::CaseInsensitive)) << heads[0].toStdString();
        // The delay is checked only when the order files are there; the order taken from the list
        // promises the number, the sum and the sent mark.
        if (files) {
            EXPECT_TRUE(heads[0].contains("Delay=3", Qt::CaseInsensitive))
                << heads[0].toStdString();
        }
        const QStringList lines = xbread({"rows", p.data("OrdersT.dbf")});
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].contains("Name=АСПИРИН", Qt::CaseInsensitive))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[1].contains("Mader=ФАРМСТАНДАРТ", Qt::CaseInsensitive))
            << lines[1].toStdString();
        // The index is walked as well as the rows, since lines missing from it would not be found
        // by order number.
        EXPECT_EQ(xbread({"walk", p.data("OrdersT.dbf"), p.data("OrdersT.cdx"), "NUMBERIX"}).size(),
                  2);

        // A second start has nothing left to do.
        p.ui.log.clear();
        // The finished journal must not be acted on again: no message appears and the archive
        // still holds one head, not two.
        p.start();
        EXPECT_EQ(p.ui.calls("message"), QStringList{});
        p.stop();
        EXPECT_EQ(xbread({"rows", p.data("OrdersH.dbf")}).size(), 1);
    }
}

// The journal already says sent = 1, but its stage is "sending", and without the transfer's marker
// that is no proof of delivery. The start therefore keeps the quantities and the old number aaa,
// archives nothing, removes the journal and says nothing, so the user can send the order again.
TEST(Recovery, AnOrderCutOffWhileSendingStaysUnsentWithoutTheMarker) {
    Program p(kCustomer);
    p.folders.createWorkingFolders();
    test::writePriceTable(p.data("price.dbf"), orderedPrice());
    p.start();
    p.price().WriteOrderFiles(p.dm().CustInfo());
    Journal::write(p.dm().DataPath, {{"op", "order"},
                                     {"stage", "sending"},
                                     {"number", "baa0457"},
                                     {"letters", "baa"},
                                     {"sent", "1"}});
    p.stop();
    p.ui.log.clear();
    p.start();
    EXPECT_EQ(p.ui.calls("message"), QStringList{});
    EXPECT_TRUE(p.price().HasOrder());
    EXPECT_EQ(p.ini().readString("Order", "Последний номер", {}), "aaa");
    EXPECT_FALSE(QFileInfo::exists(Journal::path(p.dm().DataPath)));
    p.stop();
    EXPECT_EQ(xbread({"rows", p.data("OrdersH.dbf")}).size(), 0);
}

TEST(Recovery, APriceInstallationCutOffHasItsGroupsBuiltForTheListInPlace) {
    Program p(kCustomer);
    p.folders.createWorkingFolders();
    test::writePriceTable(p.data("price.dbf"), orderedPrice());
    p.start();
    // Groups of another list, as a kill during the group walk leaves them.
    p.dm().FGroup.emptyTable();
    p.dm().FGroup.append();
    p.dm().FGroup.setText(u"Name", "Чужая группа");
    p.dm().FGroup.post();
    // Written while the program runs and left in place by the stop, so the next start finds an
    // installation that was begun and not finished.
    Journal::write(p.dm().DataPath, {{"op", "price"}, {"inode", "1"}});
    p.stop();
    p.ui.log.clear();
    p.start();
    EXPECT_EQ(p.ui.calls("message"),
              QStringList{"message: Работа программы была прервана; при запуске: прайс-лист "
                          "оставлен прежним, его группы построены заново."});
    p.stop();
    // Анальгетики occurs in two rows but is listed once, and the foreign group is gone. The index
    // must hold the same two entries, or the table and its order would disagree.
    EXPECT_EQ(xbread({"rows", p.data("FGroup.dbf")}),
              (QStringList{"NAME=Анальгетики", "NAME=Антибиотики"}));
    EXPECT_EQ(xbread({"walk", p.data("FGroup.dbf"), p.data("FGroup.cdx"), "NAME"}).size(), 2);
}
