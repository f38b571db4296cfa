// Installing a new price list: the local import on a started program folder, and the whole
// fetch through the real transfer tool from an HTTP server on 127.0.0.1.
#include "pharm/cp1251.h"
#include "pharm/engine/export.h"
#include "pharm/engine/price.h"
#include "pharm/engine/receipt.h"
#include "pharm/format.h"
#include "pharm/rar5writer.h"
#include "pharm/scramble.h"
#include "receiptfixture.h"
#include "servers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::PriceRow;
using pharm::test::ReceiptProgram;
using pharm::test::receiptRow;

namespace {

// Both constants include the "message: " or "ask: " prefix under which the test's user interface
// logs a call, so they compare directly with entries of ui.log and ui.calls.
const QString kNotReceived = "message: Прайс не получен.\r\n         : -- (";
const QString kUnsentOrder = "ask: Имеется неотправленный заказ.\n\rОтправить? [information]";

// The reason a refusal gives on the line after the fixed text, in Russian (the English detail
// follows on the next line); the whole message when it does not start with the fixed text.
QString refusalReason(const QStringList& messages) {
    // With no message, or more than one, the result is a text that matches no expected reason, so
    // the failed comparison prints everything that was shown.
    if (messages.size() != 1)
        return "messages: " + messages.join(" | ");
    if (!messages[0].startsWith(kNotReceived + "\r\n"))
        return messages[0];
    // Skips the fixed text and the two characters of its line break, then takes everything up to
    // the next line break. For the fixed text followed by "Файл X повреждён." and a detail line,
    // the result is "Файл X повреждён.".
    return messages[0].mid(kNotReceived.size() + 2).section("\r\n", 0, 0);
}

// The 3 in the first row is an ordered quantity, so a program started with these rows has an
// unsent order. The rows are not in name order, which lets kOldNames show that names are read
// through the index.
std::vector<PriceRow> oldRows() {
    return {receiptRow("СТАРЫЙ ПРЕПАРАТ", "СТАРАЯ ГРУППА", 5, 3),
            receiptRow("ЕЩЁ ОДИН", "СТАРАЯ ГРУППА", 7)};
}
const QStringList kOldNames{"ЕЩЁ ОДИН", "СТАРЫЙ ПРЕПАРАТ"};

// No row has an ordered quantity, so HasOrder turns false once this list is installed. Four rows
// give three groups, because "B" occurs twice and the empty group counts as one.
std::vector<PriceRow> newRows() {
    return {receiptRow("БИСЕПТОЛ", "B", 12.5), receiptRow("АСПИРИН", "A", 3.2),
            receiptRow("АНАЛЬГИН, ТАБ.", "B", 10.125), receiptRow("ЦИТРАМОН", "", 4)};
}
const QStringList kNewNames{"АНАЛЬГИН, ТАБ.", "АСПИРИН", "БИСЕПТОЛ", "ЦИТРАМОН"};

// Finds working files or folders that an installation left beside the tables. The names start with
// a dot, so without QDir::Hidden they would not be listed on Unix and the check would pass
// whatever was there.
QStringList installLeftovers(const ReceiptProgram& p) {
    return QDir(p.exe("Data")).entryList({".price-install-*"}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

// Automatic export is switched on here, yet the log below must not contain "auto export": a local
// import replaces the table and leaves the export and the price date alone.
TEST(ImportPrice, InstallsTheListWithoutDateOrExport) {
    ReceiptProgram p(oldRows(), "[Export]\r\nAuto=1\r\n");
    p.start();
    const QString date = p.ini().readString("Price", "Date", {});
    ASSERT_TRUE(p.price().HasOrder());

    const QByteArray table = test::priceTable(newRows());
    const QString floppy = p.tmp.file("floppy/price.rar");
    test::writeFile(floppy, test::rarArchive({{"price.dbf", table}, {"news.rtf", "{\\rtf1 }"}}));
    EXPECT_TRUE(p.price().ImportPrice(floppy));

    EXPECT_EQ(p.names(), kNewNames) << "in the name order of the rebuilt index";
    EXPECT_EQ(p.groups(), (QStringList{"", "A", "B"}));
    // The installed table must equal the packed one byte for byte, so building the indexes may not
    // write to it.
    EXPECT_EQ(test::readFile(p.data("price.dbf")), table);
    EXPECT_FALSE(p.price().HasOrder()) << "the new table's quantities replace the old ones";
    EXPECT_EQ(p.ini().readString("Price", "Date", {}), date);
    EXPECT_EQ(p.ui.log, (QStringList{"detach grid", "attach grid", "show price window"}));
    // The import unpacks the whole archive into the download folder but removes only the table and
    // its own copy of the archive. The news file stays there, as a local import does not install
    // news.
    EXPECT_EQ(p.downloadFiles(), QStringList{"news.rtf"});
    EXPECT_TRUE(QFileInfo::exists(floppy)) << "the chosen file is only copied";
    EXPECT_TRUE(installLeftovers(p).isEmpty());
}

// Here the chosen file already lies at the path of a downloaded archive. It has to survive long
// enough to be unpacked and is then cleared away, unlike a file chosen from elsewhere.
TEST(ImportPrice, CapitalNamesAndTheDownloadedArchiveItself) {
    ReceiptProgram p(oldRows());
    p.start();
    test::writeFile(p.download("price.rar"),
                    test::rarArchive({{"PRICE.DBF", test::priceTable(newRows())}}));
    EXPECT_TRUE(p.price().ImportPrice(p.download("price.rar")));
    EXPECT_EQ(p.names(), kNewNames);
    EXPECT_TRUE(p.downloadFiles().isEmpty());
    // QDir name filters ignore case unless told otherwise, so a PRICE.DBF would be listed too. The
    // single result shows that the table was installed under the lower-case name and that no
    // second spelling lies beside it.
    EXPECT_EQ(QDir(p.exe("Data")).entryList({"price.dbf"}, QDir::Files), QStringList{"price.dbf"});
}

// No list is installed beforehand, so the import has to work with no old table to set aside and no
// order to replace.
TEST(ImportPrice, FirstListInAnEmptyProgram) {
    ReceiptProgram p({});
    p.start();
    test::writeFile(p.tmp.file("price.rar"),
                    test::rarArchive({{"price.dbf", test::priceTable(newRows())}}));
    EXPECT_TRUE(p.price().ImportPrice(p.tmp.file("price.rar")));
    EXPECT_EQ(p.names(), kNewNames);
    EXPECT_EQ(p.groups(), (QStringList{"", "A", "B"}));
}

TEST(ImportPrice, FailuresLeaveTheInstalledListAsItWas) {
    // Entry 1 of the field list is NAME. Changing its width to 90 gives a table that is well
    // formed and holds the same rows, but does not have the structure the program expects.
    QStringList narrowName = test::priceFieldList();
    narrowName[1] = "NAME;C;90;0";
    const QByteArray good = test::priceTable(newRows());
    // Only price.dbf is given a CRC of its own choosing, 7, so the archive's headers can be read
    // and the fault appears when the table is unpacked. The bytes are read before the lambda
    // returns, because the temporary folder goes away with it.
    const QByteArray damagedArchive = [&] {
        test::TempDir d;
        rar5::Writer w(d.file("a.rar"));
        EXPECT_TRUE(w.add({.name = "news.rtf", .data = "{\\rtf1 }"}));
        EXPECT_TRUE(w.add({.name = "price.dbf", .data = good, .crc = 7}));
        EXPECT_TRUE(w.finish());
        return test::readFile(d.file("a.rar"));
    }();

    struct Case {
        const char* what;
        QByteArray archive;
        // An unpacked table that cannot be installed gets the message, with this reason (%1 is
        // the unpacked table); a failed unpacking is silent.
        const char* reason;
    };
    const Case cases[] = {
        {"an archive without a price list (a stale table waits in the download folder)",
         test::rarArchive({{"news.rtf", "{\\rtf1 }"}}), nullptr},
        {"a damaged archive", damagedArchive, nullptr},
        {"not an archive", "<html>Service unavailable</html>", nullptr},
        {"a table with other fields",
         test::rarArchive({{"price.dbf", test::priceTable(newRows(), narrowName)}}),
         "Таблица %1 устроена не так, как ждёт программа: не подходит поле NAME."},
        {"a table cut short", test::rarArchive({{"price.dbf", good.left(good.size() / 2)}}),
         "Файл %1 повреждён."},
        {"not a table", test::rarArchive({{"price.dbf", QByteArray(4000, 'x')}}),
         "Файл %1 повреждён."},
    };
    // Each case gets a fresh program, so nothing a failed import leaves behind can affect the next
    // case.
    for (const Case& c : cases) {
        ReceiptProgram p(oldRows());
        p.start();
        const auto before = p.installed();
        const QStringList groups = p.groups();
        // A good table is already waiting where the archive is unpacked. An import that took
        // whatever price.dbf it found there would install it in the first case, where the archive
        // holds none.
        test::writeFile(p.download("price.dbf"), good);
        test::writeFile(p.tmp.file("x.rar"), c.archive);

        EXPECT_FALSE(p.price().ImportPrice(p.tmp.file("x.rar"))) << c.what;
        EXPECT_EQ(p.installed(), before) << c.what;
        EXPECT_EQ(p.names(), kOldNames) << c.what;
        EXPECT_EQ(p.groups(), groups) << c.what;
        EXPECT_TRUE(p.price().HasOrder()) << c.what;
        // The reason names the unpacked table by its full path in the download folder, which is
        // put in place of %1. Cases with a null reason must show no message at all.
        if (c.reason)
            EXPECT_EQ(refusalReason(p.ui.calls("message")),
                      QString::fromUtf8(c.reason).arg(p.download("price.dbf")))
                << c.what;
        else
            EXPECT_EQ(p.ui.calls("message"), QStringList{}) << c.what;
        const QStringList left = p.downloadFiles();
        // Only the table and the archive have to be gone. A news.rtf unpacked before the failure
        // may remain, so the folder is not required to be empty.
        EXPECT_FALSE(left.contains("price.dbf", Qt::CaseInsensitive) ||
                     left.contains("price.rar", Qt::CaseInsensitive))
            << c.what << ": " << left.join(' ').toStdString();
        EXPECT_TRUE(installLeftovers(p).isEmpty()) << c.what;
    }
}

TEST(ImportPrice, FailureAfterTheTableIsInPlacePutsTheOldListBack) {
    ReceiptProgram p(oldRows());
    p.start();
    // The snapshot has to be taken before the group list is closed, while the program is still
    // whole.
    const auto before = p.installed();
    // The group list cannot be refilled: the installation is past the rename by then.
    p.dm().FGroup.close();
    test::writeFile(p.tmp.file("x.rar"),
                    test::rarArchive({{"price.dbf", test::priceTable(newRows())}}));
    EXPECT_FALSE(p.price().ImportPrice(p.tmp.file("x.rar")));
    const auto after = p.installed();
    // Unlike the test above, the snapshots are not compared as a whole: element 3 is left out, and
    // this test says nothing about it.
    for (int i : {0, 1, 2, 4})
        EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(p.names(), kOldNames);
    EXPECT_TRUE(p.price().HasOrder());
    // The group list is closed: using it is the program's own fault.
    EXPECT_EQ(refusalReason(p.ui.calls("message")), "Ошибка программы при работе с таблицей.");
    EXPECT_TRUE(installLeftovers(p).isEmpty());
}

namespace {

// The wholesaler's web server: files under /files/ from a folder.
struct Wholesaler {
    // Over TLS with the server certificate of `tls` when given.
    explicit Wholesaler(const test::TestCertificates* tls = nullptr)
        : http(root.path(), tls ? tls->cert() : QString(), tls ? tls->key() : QString()) {
        // ASSERT_TRUE returns from the function it stands in and cannot be used in a constructor,
        // so a server that did not start is reported here and the test goes on.
        EXPECT_TRUE(http.isRunning()) << http.error().toStdString();
    }
    // The server is already running by now. Files can be added or removed between requests, and a
    // file called price.rar is fetched as /files/price.rar.
    void put(const QString& name, const QByteArray& bytes) const {
        test::writeFile(root.file(name), bytes);
    }
    // The settings that point the program at this server, customer A17 with password "p&w".
    QString settings(const QString& update = QStringLiteral("Type=Не обновлять\r\n")) const {
        // The program replaces [Код] and [Пароль] in the address with the code and the password,
        // which the settings hold in scrambled form. The "&" in the password would start a new
        // parameter if sent as it is, so the request must carry p%26w. [Update] comes last and
        // takes the lines of the argument, so any text appended to the result has to begin with a
        // section of its own.
        return "[Settings]\r\nCode=A17\r\nPassword=" + ScramblePassword("p&w") +
               "\r\n[Price]\r\nurl=" + http.url("/files/price.rar?user=[Код]&pass=[Пароль]") +
               "\r\n[Update]\r\n" + update;
    }

    // root must be declared before http: the server is constructed from its path, and since
    // members are destroyed in reverse order, the server goes before its folder does.
    test::TempDir root;
    test::HttpServer http;
};

// A started program that fetches from `w`.
struct Customer : ReceiptProgram {
    // The wholesaler must exist first, since the settings contain its address. With the default
    // rows there is an unsent order, so a test that calls GetPrice has to put an answer to that
    // question in ui.answers.
    Customer(const Wholesaler& w, const QString& extra = {},
             const std::vector<PriceRow>& rows = oldRows())
        : ReceiptProgram(rows, w.settings() + extra) {
        EXPECT_TRUE(installShuttle());
        start();
    }
};

} // namespace

TEST(GetPrice, InstallsTheFetchedListWithItsNews) {
    Wholesaler w;
    const QByteArray table = test::priceTable(newRows());
    w.put("price.rar", test::rarArchive({{"price.dbf", table},
                                         {"news.rtf", "{\\rtf1 common}"},
                                         {"A17.rtf", "{\\rtf1 personal}"}}));
    Customer p(w);
    // One second is taken off because the date is kept as text and may lose its fraction. A fetch
    // at 12:00:05.7 stored as 12:00:05 would otherwise seem earlier than the start of the test.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    p.ui.answers = {false}; // the old list's order is not sent first

    EXPECT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(test::readFile(p.data("price.dbf")), table);
    EXPECT_EQ(p.names(), kNewNames);
    EXPECT_EQ(p.groups(), (QStringList{"", "A", "B"}));
    const QDateTime date = parseDateTime(p.ini().readString("Price", "Date", {}));
    EXPECT_TRUE(date.isValid());
    EXPECT_GE(date, started);
    EXPECT_LE(date, QDateTime::currentDateTime());
    // The news window comes last, after the list is in place. It gets 2 here, with a common and a
    // personal file, and 0 in the automatic export test, whose archive holds no news.
    EXPECT_EQ(p.ui.log.last(), "news window 2");
    EXPECT_TRUE(p.ui.calls("message").isEmpty()) << p.ui.log.join('|').toStdString();
    EXPECT_EQ(test::readFile(p.data("news/news.rtf")), QByteArray("{\\rtf1 common}"));
    // The personal news file is the one named after the customer's code, A17 in these settings.
    EXPECT_EQ(test::readFile(p.data("news/A17.rtf")), QByteArray("{\\rtf1 personal}"));
    // Unlike a local import, a full fetch also moves the news out of the download folder, so
    // nothing may remain there.
    EXPECT_TRUE(p.downloadFiles().isEmpty()) << p.downloadFiles().join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(p.exe("Files.ftp")));

    const auto requests = w.http.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, "/files/price.rar?user=A17&pass=p%26w");
}

TEST(GetPrice, AnUnsentOrderIsOfferedForSendingBeforeTheListIsReplaced) {
    Wholesaler w;
    w.put("price.rar", test::rarArchive({{"price.dbf", test::priceTable(newRows())}}));
    // Yes: the order is sent (here the wholesaler's FTP server is not set up, so it fails and
    // stays) and no list is fetched, so the quantities keep the list they were typed into.
    {
        // The block ends this program before the second one starts; both use the same server.
        Customer p(w);
        ASSERT_TRUE(p.price().HasOrder());
        p.ui.answers = {true};
        EXPECT_FALSE(GetPrice(p.dm()));
        EXPECT_EQ(p.ui.calls("ask"), QStringList{kUnsentOrder});
        EXPECT_EQ(p.ui.calls("message"), QStringList{"message: Заявка не отправлена..."});
        EXPECT_EQ(w.http.requests().size(), 0);
        EXPECT_EQ(p.names(), kOldNames);
        EXPECT_TRUE(p.price().HasOrder());
    }
    // Without an order nothing is asked and the list is fetched.
    {
        Customer p(w, {}, newRows());
        ASSERT_FALSE(p.price().HasOrder());
        EXPECT_TRUE(GetPrice(p.dm()));
        EXPECT_EQ(p.ui.calls("ask"), QStringList{});
        // The server counts requests over both programs. The first made none, so the 1 belongs to
        // this fetch.
        EXPECT_EQ(w.http.requests().size(), 1);
    }
}

// A wholesaler that has moved its price service to TLS, with a certificate from an authority of
// its own that the customer's settings name.
TEST(GetPrice, OverHttpsWithTheWholesalersOwnAuthority) {
    const test::TestCertificates certs;
    ASSERT_TRUE(certs.ok()) << certs.error().toStdString();
    Wholesaler w(&certs);
    const QByteArray table = test::priceTable(newRows());
    w.put("price.rar", test::rarArchive({{"price.dbf", table}}));
    // Makes sure the address really is https. Were the server to run without TLS, the rest of the
    // test would pass without trying the certificate.
    ASSERT_TRUE(w.settings().contains("url=https://127.0.0.1:"));
    // The authority's file is named in the [FTP] section, although the transfer here goes over
    // HTTPS.
    Customer p(w, "[FTP]\r\nCAFile=" + certs.caFile() + "\r\n");
    p.ui.answers = {false}; // the unsent order stays unsent
    EXPECT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(test::readFile(p.data("price.dbf")), table);
    EXPECT_EQ(p.names(), kNewNames);
    const auto requests = w.http.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path, "/files/price.rar?user=A17&pass=p%26w");
}

TEST(GetPrice, DamagedOrMissingArchiveChangesNothing) {
    Wholesaler w;
    test::TempDir d;
    rar5::Writer bad(d.file("bad.rar"));
    EXPECT_TRUE(bad.add({.name = "news.rtf", .data = "{\\rtf1 }"}));
    // The false CRC sits on the second entry, so the news file before it is intact and could be
    // unpacked before the damage is noticed.
    EXPECT_TRUE(bad.add({.name = "price.dbf", .data = test::priceTable(newRows()), .crc = 1}));
    EXPECT_TRUE(bad.finish());

    // The same server is used twice: first it offers the damaged archive, then the file is deleted
    // and the request finds nothing.
    for (bool served : {true, false}) {
        if (served)
            w.put("price.rar", test::readFile(d.file("bad.rar")));
        else
            QFile::remove(w.root.file("price.rar"));
        Customer p(w);
        test::writeFile(p.download("version.txt"), "0000099");
        const auto before = p.installed();
        p.ui.answers = {false};

        EXPECT_FALSE(GetPrice(p.dm())) << served;
        // The unsent order's question, then the refusal with its reason: the archive's own
        // fault, or the archive that did not come.
        ASSERT_EQ(p.ui.log.size(), 2) << served;
        EXPECT_EQ(p.ui.log[0], kUnsentOrder) << served;
        // refusalReason accepts exactly one message, so the question about the order is cut off
        // first.
        const QString reason = refusalReason(p.ui.log.mid(1));
        if (served)
            EXPECT_TRUE(reason.contains("контрольная сумма файла «price.dbf» не совпадает"))
                << reason.toStdString();
        else
            EXPECT_EQ(reason, "Архив " + p.download("price.rar") + " не загружен.");
        EXPECT_EQ(p.installed(), before) << served;
        EXPECT_EQ(p.names(), kOldNames) << served;
        // The damaged archive contains a sound news.rtf. It still must not be installed, because
        // news is taken over only with a list that was accepted.
        EXPECT_FALSE(QFileInfo::exists(p.data("news/news.rtf"))) << served;
        // The steps after the receipt did not run.
        EXPECT_EQ(p.downloadFiles(), QStringList{"version.txt"}) << served;
    }
}

TEST(GetPrice, ExportsAutomaticallyWhenAsked) {
    Wholesaler w;
    w.put("price.rar", test::rarArchive({{"price.dbf", test::priceTable(newRows())}}));
    // Eight columns are switched off, which leaves the name and the price in the exported file.
    Customer p(w, "[Export]\r\nAuto=1\r\nКод=0\r\nФармгруппа=0\r\nПроизводитель=0\r\n"
                  "Заводская упаковка=0\r\nЦена реестра=0\r\nСтавка НДС=0\r\nСрок годности=0\r\n"
                  "Остаток=0\r\n");
    // Written after the program has started, so the export has to read the current setting. With
    // 10 % off, 12.5 becomes 11.25 and 10.125 becomes 9.1125, written as 9,11.
    p.ini().writeInteger("Settings", "Discount", 10);
    const QString csv = p.tmp.file("auto.csv");
    // Has to be set before GetPrice, which calls it in the middle of its work. The lambda refers
    // to p and csv, and both outlive that call.
    p.ui.onAutoExport = [&] {
        const ExportResult r = ExportCsv(p.price(), csv);
        EXPECT_TRUE(r.ok()) << r.message.toStdString();
    };
    p.ui.answers = {false};
    EXPECT_TRUE(GetPrice(p.dm()));
    // The grid is detached twice, once while the table is replaced and once around the export, and
    // is attached again each time. The export therefore reads the new list, and the news window
    // waits until it is done.
    const QStringList expected{kUnsentOrder,  "detach grid", "attach grid", "show price window",
                               "detach grid", "auto export", "attach grid", "news window 0"};
    EXPECT_EQ(p.ui.log, expected);
    // The customer's price: 10 % off, rounded to hundredths with ties to even.
    EXPECT_EQ(test::readFile(csv),
              cp1251::encode(QStringLiteral("\"АНАЛЬГИН, ТАБ.\",\"9,11\"\r\nАСПИРИН,\"2,88\"\r\n"
                                            "БИСЕПТОЛ,\"11,25\"\r\nЦИТРАМОН,\"3,6\"\r\n")));
}

namespace {

// Each row tries something different: quotation marks inside a name, an ordered quantity, which
// the export does not show, and empty number fields next to a maker that begins with a space.
std::vector<PriceRow> exportRows() {
    return {receiptRow("АСПИРИН \"УПСА\"", "A", 12.5, {}, "0002", "УПСА", 7.5),
            receiptRow("БИСЕПТОЛ", "B", 3.2, 2, "0001", "ПОЛЬФА"),
            test::blankNumbers(receiptRow("ЦИТРАМОН", "A", 10.125, {}, "", " ФАРМ"))};
}

} // namespace

TEST(PriceExport, TextExportTakesEveryRowAndLeavesTheFilterOff) {
    ReceiptProgram p(exportRows(), "[Settings]\r\nDiscount=10\r\n");
    p.start();
    // This filter hides БИСЕПТОЛ, which is in group B. The text export must switch it off to write
    // all three rows, and it stays off afterwards.
    p.dm().MainTb.setFilter("FGroup=\"A\"");
    p.dm().MainTb.setFiltered(true);
    const QString file = p.tmp.file("out.csv");
    std::vector<qint64> progress;
    // The spaces around the path must be trimmed, since the result is read back from the path
    // without them.
    const ExportResult r = ExportCsv(p.price(), "  " + file + " ",
                                     [&](qint64 done, qint64) { progress.push_back(done); });
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    // A field is quoted when it contains a comma or a quotation mark or begins with a space, and
    // inner quotation marks are doubled. Prices use a decimal comma, so 11,25 is quoted while 10
    // is not. Empty numbers leave nothing between the separators.
    EXPECT_EQ(test::readFile(file),
              cp1251::encode(QStringLiteral(
                  "0002,\"АСПИРИН \"\"УПСА\"\"\",A,УПСА,10,\"11,25\",\"12,5\",10,01.27,\"7,5\"\r\n"
                  "0001,БИСЕПТОЛ,B,ПОЛЬФА,10,\"2,88\",\"3,2\",10,01.27,100\r\n"
                  ",ЦИТРАМОН,A,\" ФАРМ\",10,\"9,11\",,,01.27,\r\n")));
    EXPECT_EQ(progress.back(), 3);
    EXPECT_FALSE(p.dm().MainTb.filtered());
    EXPECT_EQ(p.dm().MainTb.text(u"NAME"), "АСПИРИН \"УПСА\"") << "back on the first row";
}

TEST(PriceExport, WorkbookKeepsTheFilterAndTakesThePriceDate) {
    ReceiptProgram p(exportRows(), "[Export]\r\nКод=0\r\nФармгруппа=0\r\nПроизводитель=0\r\n"
                                   "Заводская упаковка=0\r\nСтавка НДС=0\r\nСрок годности=0\r\n");
    p.start();
    // The same filter as in the text export, but the workbook respects it: two of the three rows
    // are written and the filter is still on afterwards.
    p.dm().MainTb.setFilter("FGroup=\"A\"");
    p.dm().MainTb.setFiltered(true);
    const QString file = p.tmp.file("out.xlsx");
    const ExportResult r = ExportExcel(p.price(), file);
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    EXPECT_EQ(r.rows, 2);
    EXPECT_TRUE(p.dm().MainTb.filtered());

    QProcess py;
    // A separate Python script reads the workbook and prints its cells as JSON, so the check does
    // not depend on the program's own code.
    py.start("/usr/bin/python3", {test::sourceDir() + "/tests/receipt/xlsxread.py", file});
    ASSERT_TRUE(py.waitForFinished(60000));
    const QJsonArray cells = QJsonDocument::fromJson(py.readAllStandardOutput())["cells"].toArray();
    QStringList seen;
    for (const QJsonValue& v : cells) {
        const QJsonObject c = v.toObject();
        // Each cell becomes row:column:type:value. The last two go into one arg call, so a percent
        // sign in the type could not be taken for a place to fill with the value.
        seen << QStringLiteral("%1:%2:%3:%4")
                    .arg(c["row"].toInt())
                    .arg(c["col"].toInt())
                    .arg(c["type"].toString(), c["value"].toVariant().toString());
    }
    // The title is in row 2, the headings in row 4 and the data from row 5 on. 10.125 is a tie and
    // goes to the even hundredth, 10.12. The second product has no registry price or remainder,
    // and no cells are written for them.
    const QStringList expected{"2:1:s:Прайс лист от " + test::todaysPriceDate(),
                               "4:1:s:Наименование",
                               "4:2:s:Цена",
                               "4:3:s:Реестр",
                               "4:4:s:Остаток",
                               "5:1:s:АСПИРИН \"УПСА\"",
                               "5:2:n:12.5",
                               "5:3:n:12.5",
                               "5:4:n:7.5",
                               "6:1:s:ЦИТРАМОН",
                               "6:2:n:10.12"};
    EXPECT_EQ(seen, expected);
}

TEST(PriceExport, NoPriceListIsAnError) {
    ReceiptProgram p({});
    p.start();
    const ExportResult csv = ExportCsv(p.price(), p.tmp.file("a.csv"));
    EXPECT_FALSE(csv.ok());
    EXPECT_EQ(csv.message, "Прайс-лист не экспортирован: прайс-лист не открыт.");
    // A refused export must not leave an empty file that could pass for a price list.
    EXPECT_FALSE(QFileInfo::exists(p.tmp.file("a.csv")));
    EXPECT_FALSE(ExportExcel(p.price(), p.tmp.file("a.xlsx")).ok());
    EXPECT_FALSE(ExportCsv(p.price(), "   ").ok());
}
