// The data module's start-up in real program folders, its files read back by Perl XBase.
#include "enginefixture.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::PriceRow;
using pharm::test::priceRow;
using pharm::test::Program;
using pharm::test::xbread;

namespace {

// АСПИРИН sorts before БИСЕПТОЛ, so the NAME order begins with the first row; the unsent-order
// test relies on this when it puts its quantity on the second.
std::vector<PriceRow> somePrice() {
    return {priceRow("АСПИРИН", "БАЙЕР", 12.5, {}, 10, "A"),
            priceRow("БИСЕПТОЛ", "ПОЛЬФА", 3.2, {}, 10, "B")};
}

// Sorted by name and without subfolders, so a whole listing can be compared at once and one file
// too many fails as surely as a missing one.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files, QDir::Name);
}

} // namespace

TEST(StartUp, FirstStartInAnEmptyProgramFolderCreatesFoldersAndTables) {
    Program p;
    // The fixture's settings file is the one thing there beforehand, so whatever else is found
    // later comes from the start-up.
    ASSERT_EQ(filesIn(p.exe()), QStringList{"Options.ini"});
    p.start();
    for (const char* dir : {"Data", "Data/Download", "Data/news", "Data/Upload"})
        EXPECT_TRUE(QFileInfo(p.exe() + "/" + dir).isDir()) << dir;
    // The subfolders checked above do not appear in this list. OrdersH has an .fpt for its memo
    // field TEXT; OrdersT and FGroup have a .cdx for the orders checked below.
    EXPECT_EQ(filesIn(p.exe() + "/Data"),
              (QStringList{"Addresses.dbf", "FGroup.cdx", "FGroup.dbf", "OrdersH.dbf",
                           "OrdersH.fpt", "OrdersT.cdx", "OrdersT.dbf"}));
    // No price list yet: no price window and no question, the total panel cleared.
    EXPECT_EQ(p.ui.log, QStringList{});
    EXPECT_FALSE(p.dm().MainTb.isOpen());
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "");
    EXPECT_TRUE(p.dm().OrdersHTb.isOpen());
    EXPECT_TRUE(p.dm().OrdersTTb.isOpen());
    EXPECT_EQ(p.dm().OrdersTTb.index().toUpper(), "NUMBERIX");
    EXPECT_EQ(p.dm().FGroup.index().toUpper(), "NAME");
    EXPECT_TRUE(p.dm().AddressesTb.isOpen());
    // The module is stopped before an outside reader opens its files.
    p.stop();

    // The first line describes the table header, the others one field each: name, type, width,
    // decimals. Version 0xF5 goes with the table that has a memo file, 0x03 with those that have
    // none.
    struct Layout {
        const char* file;
        QStringList lines;
    } layouts[] = {
        {"OrdersH.dbf",
         {"version=0xF5 records=0 memo=yes", "INTNUMBER N 8 0", "NUMBER C 20 0", "DATE D 8 0",
          "SUM N 10 2", "TEXT M 10 0", "DELAY N 8 0", "SENT L 1 0"}},
        {"OrdersT.dbf",
         {"version=0x03 records=0 memo=no", "INTNUMBER N 8 0", "MEDICCODE C 6 0", "NAME C 80 0",
          "MADER C 30 0", "PRICE N 10 2", "Q N 10 2"}},
        {"FGroup.dbf", {"version=0x03 records=0 memo=no", "NAME C 80 0"}},
        {"Addresses.dbf", {"version=0x03 records=0 memo=no", "ADDRESS C 80 0"}},
    };
    for (const Layout& l : layouts) {
        QStringList got = xbread({"layout", p.data(l.file)});
        // Field names are stored in upper case, but other writers keep them as given.
        for (qsizetype i = 1; i < got.size(); ++i)
            got[i] = got[i].toUpper();
        EXPECT_EQ(got, l.lines) << l.file;
    }
    EXPECT_EQ(xbread({"tags", p.data("OrdersT.cdx")}), QStringList{"NUMBERIX"});
    EXPECT_EQ(xbread({"tags", p.data("FGroup.cdx")}), QStringList{"NAME"});
    // Walking the index of an empty table must work and give no rows, which shows more than the
    // tag name alone.
    EXPECT_EQ(xbread({"walk", p.data("OrdersT.dbf"), p.data("OrdersT.cdx"), "NUMBERIX"}),
              QStringList{});
}

TEST(StartUp, ASecondStartKeepsTheArchiveAndTheGroupList) {
    Program p;
    p.start();
    // This reference serves only until stop(); after the second start the module is fetched again
    // through p.dm().
    TDM& dm = p.dm();
    dm.OrdersHTb.append();
    dm.OrdersHTb.setInteger(u"IntNumber", 1);
    dm.OrdersHTb.setText(u"Number", "a0457");
    // The lone \r between the two lines must come back from the memo as it is, neither dropped nor
    // widened to \r\n.
    dm.OrdersHTb.setText(u"Text", "Аптека №5\rСадовая, 1");
    dm.OrdersHTb.post();
    dm.FGroup.append();
    dm.FGroup.setText(u"Name", "АНАЛЬГЕТИКИ");
    dm.FGroup.post();
    p.stop();

    p.start();
    // Nothing is moved first: after the start the table already stands on its only record.
    EXPECT_EQ(p.dm().OrdersHTb.text(u"Number"), "a0457");
    EXPECT_EQ(p.dm().OrdersHTb.text(u"Text"), "Аптека №5\rСадовая, 1");
    EXPECT_EQ(p.dm().FGroup.text(u"Name"), "АНАЛЬГЕТИКИ");
    // The highest number comes from the record kept in the archive; a newly made archive would
    // give 0, as the half-archive test shows.
    EXPECT_EQ(p.dm().OldOrders().GetLastIntNumber(), 1);
    p.stop();
    EXPECT_EQ(xbread({"rows", p.data("FGroup.dbf")}), QStringList{"NAME=АНАЛЬГЕТИКИ"});
}

// Either half of the archive alone: it is kept under a backup name with its companion file,
// and a fresh archive is made.
TEST(StartUp, AHalfArchiveIsKeptUnderABackupName) {
    // `survivor` is the table left in place. `companion` is the extension of the file that must
    // move with it: the memo file for OrdersH, the index for OrdersT.
    struct Case {
        const char* survivor;
        const char* companion;
    } cases[] = {{"OrdersH", "fpt"}, {"OrdersT", "cdx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.survivor);
        Program p;
        p.start();
        TDM& dm = p.dm();
        dm.OrdersHTb.append();
        // 7 is a number that a fresh archive would not contain, so it tells the backed-up record
        // from anything made later.
        dm.OrdersHTb.setInteger(u"IntNumber", 7);
        dm.OrdersHTb.setText(u"Text", "сообщение");
        dm.OrdersHTb.post();
        dm.OrdersTTb.append();
        dm.OrdersTTb.setText(u"Name", "АСПИРИН");
        dm.OrdersTTb.post();
        p.stop();
        // The other half is the one to lose. For the survivor OrdersH the pattern is "OrdersT.*",
        // which takes the table and its .cdx together; for OrdersT it takes OrdersH with its .fpt.
        const QString lost = QString::fromLatin1(c.survivor) == "OrdersH" ? "OrdersT" : "OrdersH";
        for (const QString& f : QDir(p.exe() + "/Data").entryList({lost + ".*"}, QDir::Files))
            ASSERT_TRUE(QFile::remove(p.data(f)));

        p.start();
        // The fresh archive is empty.
        EXPECT_EQ(p.dm().OldOrders().GetLastIntNumber(), 0);
        EXPECT_TRUE(p.dm().OrdersTTb.isEmpty());
        p.stop();
        // Exactly two files must match: the table and its companion. The pattern needs "-backup-"
        // after the name, so the fresh tables are not counted.
        const QStringList backups =
            QDir(p.exe() + "/Data").entryList({QString(c.survivor) + "-backup-*"}, QDir::Files);
        ASSERT_EQ(backups.size(), 2) << backups.join(' ').toStdString();
        // value(0) gives an empty name when nothing matches, so a missing .dbf shows up as a
        // failed check further down and not as an index out of range.
        const QString dbf = backups.filter(".dbf").value(0);
        EXPECT_TRUE(backups.filter(QString(".") + c.companion).size() == 1);
        const QStringList rows = xbread({"rows", p.data(dbf)});
        ASSERT_EQ(rows.size(), 1);
        // OrdersT was lost, so the backup is the order header: both its number and its memo text
        // must be readable, the latter through the renamed .fpt.
        if (lost == "OrdersT") {
            EXPECT_TRUE(rows[0].contains("INTNUMBER=7")) << rows[0].toStdString();
            EXPECT_TRUE(rows[0].contains("TEXT=сообщение")) << rows[0].toStdString();
        } else {
            EXPECT_TRUE(rows[0].contains("NAME=АСПИРИН")) << rows[0].toStdString();
            // The renamed index must still fit the renamed table: walking it by NUMBERIX has to
            // reach the one line that was added.
            const QString cdx = backups.filter(".cdx").value(0);
            EXPECT_EQ(xbread({"walk", p.data(dbf), p.data(cdx), "NUMBERIX"}).size(), 1);
        }
        // Both tables are made anew, not just the one that was lost, so each must count 0 records.
        EXPECT_EQ(xbread({"layout", p.data("OrdersH.dbf")}).value(0),
                  "version=0xF5 records=0 memo=yes");
        EXPECT_EQ(xbread({"layout", p.data("OrdersT.dbf")}).value(0),
                  "version=0x03 records=0 memo=no");
    }
}

TEST(StartUp, ALostLineIndexIsBuiltAgain) {
    Program p;
    p.start();
    for (int n : {1, 2}) {
        p.dm().OrdersHTb.append();
        p.dm().OrdersHTb.setInteger(u"IntNumber", n);
        p.dm().OrdersHTb.post();
        for (int i = 0; i < n; ++i) {
            p.dm().OrdersTTb.append();
            // IntNumber is not set on the line; the counts below hold only if append() takes it
            // from the order that is current at that moment.
            p.dm().OrdersTTb.setText(u"Name", QString("line %1.%2").arg(n).arg(i));
            p.dm().OrdersTTb.post();
        }
    }
    p.stop();
    // Only the index goes. Both tables stay, so this is not the half-archive case and no line may
    // be lost.
    ASSERT_TRUE(QFile::remove(p.data("OrdersT.cdx")));
    p.start();
    TDM& dm = p.dm();
    dm.OrdersHTb.first();
    // The line table shows just the lines of the current order, so moving OrdersHTb is enough to
    // change this count from 1 to 2.
    EXPECT_EQ(dm.OrdersTTb.recordNumbers().size(), 1u);
    dm.OrdersHTb.next();
    EXPECT_EQ(dm.OrdersTTb.recordNumbers().size(), 2u);
    // After the move to order 2 the line table stands on the first of its lines, in the order they
    // were added.
    EXPECT_EQ(dm.OrdersTTb.text(u"Name"), "line 2.0");
}

// The price-age question, for a list received on several days.
TEST(StartUp, ThePriceAgeQuestionComesForAnOlderListOnly) {
    // A negative `daysAgo` is a day to come: -1 is tomorrow, which counts as no older than today.
    // A Yes leads to "get price" in place of the price window; a missing date brings neither a
    // question nor a window.
    struct Case {
        const char* what;
        int daysAgo; // -1000: no [Price] Date at all
        std::deque<bool> answers;
        QStringList log; // "%date" stands for the day in the short date format
    } cases[] = {
        {"today", 0, {}, {"uncheck filters", "show price window"}},
        {"tomorrow", -1, {}, {"uncheck filters", "show price window"}},
        {"yesterday, no",
         1,
         {false},
         {"question: Прайс от %date.\r\nПолучить новый?", "uncheck filters", "show price window"}},
        {"yesterday, yes",
         1,
         {true},
         {"question: Прайс от %date.\r\nПолучить новый?", "get price"}},
        {"a year ago, yes",
         365,
         {true},
         {"question: Прайс от %date.\r\nПолучить новый?", "get price"}},
        {"missing", -1000, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A run across midnight would judge "today" by another day: then run again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Taken before the start and compared again after it. When they differ the result is
            // thrown away and the case runs once more with a new Program.
            const QDate today = QDate::currentDate();
            const QDate day = today.addDays(-c.daysAgo);
            Program p(c.daysAgo == -1000 ? QString() : test::priceDateLine(day));
            // The folders must exist before start(), because the price table has to be in Data
            // when the start-up looks for it.
            p.folders.createWorkingFolders();
            test::writePriceTable(p.data("price.dbf"), somePrice());
            p.ui.answers = c.answers;
            p.start();
            if (QDate::currentDate() != today)
                continue;
            QStringList expected = c.log;
            // The day is known only at run time, so the table of cases holds a placeholder. Lists
            // without it pass through unchanged.
            expected.replaceInStrings("%date", formatShortDate(day));
            EXPECT_EQ(p.ui.log, expected);
            // An answer left over would mean that an expected question was never asked.
            EXPECT_TRUE(p.ui.answers.empty());
            // The list is open with its indexes whichever way the block ended.
            EXPECT_TRUE(p.dm().MainTb.isOpen());
            EXPECT_EQ(p.dm().MainTb.index().toUpper(), "NAME");
            break;
        }
    }
}

TEST(StartUp, AnUnsentOrderIsOfferedBeforeThePriceAge) {
    // Two days old, so the price-age question is due as well and the order of the two can be seen.
    Program p(test::priceDateLine(QDate::currentDate().addDays(-2)));
    p.folders.createWorkingFolders();
    std::vector<PriceRow> rows = somePrice();
    // A quantity in a single row is what makes an unsent order here; the other row stays at 0.
    rows[1].order = 3;
    test::writePriceTable(p.data("price.dbf"), rows);
    // This No is for the price-age question. The unsent order prompt takes nothing from the
    // answers.
    p.ui.answers = {false};
    p.start();
    // Fatal on purpose: the entries below are read by position and need all five to be there.
    ASSERT_EQ(p.ui.log.size(), 5);
    EXPECT_EQ(p.ui.log[0], "enable send order");
    EXPECT_EQ(p.ui.log[1], "unsent order prompt (start-up)");
    EXPECT_TRUE(p.ui.log[2].startsWith("question: Прайс от "));
    EXPECT_EQ(p.ui.log.mid(3), (QStringList{"uncheck filters", "show price window"}));
    EXPECT_EQ(p.dm().MainTb.integer(u"ORDER"), 0); // the name order: АСПИРИН first
    // The service table stands on the ordered БИСЕПТОЛ, while the main table above stays on the
    // first name: the two keep separate positions.
    EXPECT_EQ(p.price().ServiceTb.integer(u"ORDER"), 3);
}

// Errors in the price block end it without a word; the rest of the start-up stands.
TEST(StartUp, AFaultyPriceListEndsTheBlockSilently) {
    // The first three cases are dated today, so only the field list can be at fault: a name 90
    // wide instead of 100, a price with 0 decimals instead of 3, or no field Q. The last has the
    // right fields and an unreadable date.
    struct Case {
        const char* what;
        QString ini;
        QStringList fields;
    } cases[] = {
        {"a name field of another width", test::priceDateLine(QDate::currentDate()),
         test::priceFieldList().replaceInStrings("NAME;C;100;0", "NAME;C;90;0")},
        {"a whole-number price", test::priceDateLine(QDate::currentDate()),
         test::priceFieldList().replaceInStrings("PRICE1;N;12;3", "PRICE1;N;12;0")},
        {"no stock field", test::priceDateLine(QDate::currentDate()),
         test::priceFieldList().filter(QRegularExpression("^(?!Q;)"))},
        {"a date that is none", "[Price]\r\nDate=вчера\r\n", test::priceFieldList()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Program p(c.ini);
        p.folders.createWorkingFolders();
        // The table has no rows; the faults lie in the layout or the date, not in the data.
        test::writePriceTable(p.data("price.dbf"), {}, c.fields);
        p.start();
        // An empty log means no question, no message and no price window.
        EXPECT_EQ(p.ui.log, QStringList{});
        EXPECT_TRUE(p.dm().OrdersHTb.isOpen());
        EXPECT_TRUE(p.dm().AddressesTb.isOpen());
    }
}

TEST(StartUp, TheDataFolderIsFoundInAnyLetterCase) {
    Program p(test::priceDateLine(QDate::currentDate()));
    // Made by hand, since the point is a folder whose name differs from "Data" in case.
    QDir().mkpath(p.exe() + "/DATA");
    test::writePriceTable(p.exe() + "/DATA/PRICE.DBF", somePrice());
    p.start();
    // No second folder may appear beside DATA. The check needs a file system that tells letter
    // case apart; elsewhere "Data" would be found as the same folder.
    EXPECT_FALSE(QFileInfo::exists(p.exe() + "/Data"));
    EXPECT_TRUE(QFileInfo(p.exe() + "/DATA/Upload").isDir());
    EXPECT_EQ(p.ui.log, (QStringList{"uncheck filters", "show price window"}));
    EXPECT_TRUE(QFileInfo::exists(p.exe() + "/DATA/OrdersH.dbf"));
}

TEST(StartUp, ASettingsFileWithPasswordsThatOthersCanReadIsClosedToThemOnce) {
    const QString notice = "dialog: Файл настроек %1 хранит пароли и был доступен для чтения "
                           "другим пользователям компьютера. Теперь его может читать только "
                           "владелец.";
    // `before` and `after` are the file's permission bits. 0640 lets only the group read and 0604
    // only the others; either is enough to have the file closed to 0600 and the user told.
    struct Case {
        const char* settings;
        mode_t before;
        mode_t after;
        bool told;
    } cases[] = {
        {"[FTP]\r\nPass=x~y\r\n", 0644, 0600, true},
        {"[Dial]\r\nPass=x~y\r\n", 0640, 0600, true},
        {"[Settings]\r\nPassword=x~y\r\n", 0604, 0600, true},
        {"[FTP]\r\nProxy.Pass=x~y\r\n", 0644, 0600, true},
        {"[FTP]\r\nPass=\r\n", 0644, 0644, false}, // no password: nothing to hide
        {"[FTP]\r\nPass=x~y\r\n", 0600, 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        Program p(QString::fromUtf8(c.settings));
        // chmod() and stat() take the name as bytes in the file system's encoding.
        const QByteArray file = QFile::encodeName(p.exe() + "/Options.ini");
        ASSERT_EQ(::chmod(file.constData(), c.before), 0);
        p.start();
        // Only dialogs are compared, so other entries do not matter. The match is exact: an
        // Information icon or a caption would add a bracketed tag to the entry and fail it.
        EXPECT_EQ(p.ui.calls("dialog"),
                  c.told
                      ? QStringList{notice.arg(QDir::toNativeSeparators(p.exe() + "/Options.ini"))}
                      : QStringList{});
        struct stat st {};
        ASSERT_EQ(::stat(file.constData(), &st), 0);
        // The mask drops the file type from st_mode and keeps the permission bits.
        EXPECT_EQ(st.st_mode & 07777, c.after);
        p.stop();
        // The next start finds nothing to tell.
        p.ui.log.clear();
        p.start();
        // With the file already at 0600, a second notice would mean that the start-up tells the
        // user again about something it has settled.
        if (c.after == 0600) {
            EXPECT_EQ(p.ui.calls("dialog"), QStringList{});
        }
        p.stop();
    }
}
