// The demo wholesaler with the client's engine and the real transfer tool: the whole road of
// the price list, an order and a program update against the servers scripts/run starts.
#include "demo.h"

#include "pharm/cp1251.h"
#include "pharm/engine/price.h"
#include "pharm/engine/receipt.h"
#include "pharm/scramble.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::DemoPharmacy;
using pharm::test::DemoWholesaler;

namespace {

// The engine's message for a fetch that brought nothing usable.
const QString kNotReceived = "message: Прайс не получен.\r\n         : -- (";

// The RTF text of `text`: Windows-1251 bytes above ASCII as \'xx.
QByteArray rtfEscaped(const QString& text) {
    // Encoding comes first, so one Cyrillic letter is one byte and one escape: "Н" is 0xCD in
    // Windows-1251 and comes out as \'cd.
    QByteArray out;
    for (const char c : cp1251::encode(text)) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // fail the comparison below.
        const auto b = static_cast<unsigned char>(c);
        // ASCII goes through untouched, backslash and braces included. RTF gives those a meaning
        // of their own, so pass texts without them.
        out +=
            b >= 0x80 ? "\\'" + QByteArray::number(b, 16).rightJustified(2, '0') : QByteArray(1, c);
    }
    return out;
}

} // namespace

// Follows the first fetch of a fresh pharmacy on both sides: first the files and tables it leaves
// in the pharmacy, then the requests as the wholesaler's log shows them.
TEST(DemoWholesaler, TheListAndTheNewsArrive) {
    // Declared before the pharmacy that is built on it, so it is also destroyed after it: locals
    // go in reverse order.
    DemoWholesaler w;
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    DemoPharmacy p(w);
    ASSERT_TRUE(p.ready());
    EXPECT_FALSE(p.dm().MainTb.isOpen()) << "a first start has no list";

    ASSERT_TRUE(GetPrice(p.dm())) << p.ui.log.join('|').toStdString();
    EXPECT_TRUE(p.ui.calls("message").isEmpty()) << p.ui.log.join('|').toStdString();
    // The news window has to be the last entry of the log, so the fetch shows the user nothing
    // after it.
    EXPECT_EQ(p.ui.log.last(), "news window 2");

    // The list mkprice wrote, installed as it came, with its groups.
    EXPECT_EQ(test::readFile(p.data("price.dbf")), test::readFile(w.file("w/price.dbf")));
    table::Table& t = p.dm().MainTb;
    ASSERT_TRUE(t.isOpen());
    EXPECT_EQ(t.recordCount(), 2000u);
    EXPECT_GT(p.dm().FGroup.recordCount(), 10u);

    // Both news, rich text in Windows-1251 with bold and colour.
    const QByteArray common = test::readFile(p.data("news/news.rtf"));
    // The personal news file carries the pharmacy's code, the same 0457 that goes out as `user` in
    // the price request.
    const QByteArray personal = test::readFile(p.data("news/0457.rtf"));
    for (const QByteArray& rtf : {common, personal}) {
        EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251")) << rtf.left(60).toStdString();
        EXPECT_TRUE(rtf.contains("\\colortbl")) << rtf.toStdString();
        // A colour table alone colours nothing; \cf is the word that applies one of its entries to
        // text.
        EXPECT_TRUE(rtf.contains("\\cf")) << rtf.toStdString();
        // The space after \b matters: without it the search would also hit longer words such as
        // \blue inside the colour table.
        EXPECT_TRUE(rtf.contains("\\b ")) << rtf.toStdString();
    }
    EXPECT_TRUE(common.contains(rtfEscaped("Новости склада"))) << common.toStdString();
    EXPECT_TRUE(personal.contains(rtfEscaped("Специально для Вас"))) << personal.toStdString();
    EXPECT_TRUE(personal.contains(rtfEscaped("Аптека №5"))) << personal.toStdString();
    // After a successful fetch the download folder is empty again: neither the archive nor
    // anything unpacked from it stays behind.
    EXPECT_TRUE(p.downloadFiles().isEmpty()) << p.downloadFiles().join(' ').toStdString();

    // The password went out percent-encoded in Windows-1251, and no log shows it.
    const QString log = w.log();
    EXPECT_TRUE(log.contains("GET /client/sql/price.php?user=0457&pass=*** -> 200"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("GET /update/version.txt")) << log.toStdString();
    // The password is looked for in two forms, as readable text here and percent-encoded on the
    // next line, where %EF%E0 is "па", its first two letters in Windows-1251.
    EXPECT_FALSE(log.contains("пароль")) << log.toStdString();
    EXPECT_FALSE(log.contains("%EF%E0")) << log.toStdString();
    // The published client is the one in the folder: nothing to fetch.
    EXPECT_EQ(p.ini().readInteger("Update", "Version", -1), 1);
    // With no newer client announced the flag stays down. A key that was never written passes too,
    // since the default given is false.
    EXPECT_FALSE(p.ini().readBool("Update", "Download", false));
}

// Starts from a good fetch, repeats it with three bad pairs of code and password, and compares the
// pharmacy with snapshots taken just before each attempt.
TEST(DemoWholesaler, AWrongCodeOrPasswordIsRefusedAndChangesNothing) {
    DemoWholesaler w;
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    DemoPharmacy p(w);
    ASSERT_TRUE(p.ready());
    // Gives the refused fetches something they could damage; on an empty pharmacy "changes
    // nothing" would prove little.
    ASSERT_TRUE(GetPrice(p.dm()));
    const auto before = p.installed();
    const QByteArray news = test::readFile(p.data("news/news.rtf"));

    struct Case {
        const char* what;
        QString code;
        QString password;
    };
    // Each case departs from the right pair, "0457" with "пароль&1", in one field, so code and
    // password are each shown to count.
    const Case cases[] = {
        {"wrong password", "0457", "пароль&2"},
        {"wrong code", "0458", "пароль&1"},
        {"empty password", "0457", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.ini().writeString("Settings", "Code", c.code);
        // The settings hold the password scrambled. The same function turns it back, as the
        // ConfigureClient test below does when reading.
        p.ini().writeString("Settings", "Password", ScramblePassword(c.password));
        // Taken after the two settings are written, so that any difference found later comes from
        // the fetch and not from the test's own changes.
        const auto settings = p.installed();
        p.ui.log.clear();
        // The log grows through the whole test and keeps the refusals of earlier cases, so the
        // check below compares with this count and not with a fixed number.
        const qsizetype refused = w.log().count("-> 403");

        EXPECT_FALSE(GetPrice(p.dm()));
        // The refusal says why: the archive did not come.
        EXPECT_EQ(p.ui.calls("message"), QStringList{kNotReceived + "\r\nАрхив " +
                                                     p.download("price.rar") + " не загружен."})
            << p.ui.log.join('|').toStdString();
        // Exactly one more refusal: the client asks once and does not repeat the request with the
        // same wrong data.
        EXPECT_EQ(w.log().count("-> 403"), refused + 1) << w.log().toStdString();
        EXPECT_EQ(p.installed(), settings);
        EXPECT_EQ(test::readFile(p.data("news/news.rtf")), news);
        // The list must also stay open and usable in the running program, not merely intact on
        // disk.
        EXPECT_EQ(p.dm().MainTb.recordCount(), 2000u);
    }
    // Put right again, the same list comes.
    p.ini().writeString("Settings", "Code", "0457");
    p.ini().writeString("Settings", "Password", ScramblePassword("пароль&1"));
    EXPECT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.installed()[0], before[0]);
}

namespace {

// One order line, used for both sides of the comparison: what was typed into the list and what
// arrived. The two are matched by code, so the codes within one order have to differ.
struct Ordered {
    QString code;
    int quantity;
    double price;
};

// Rows of the installed list with at least `minStock` in stock (and less than `maxStock`), by
// record number, skipping `taken`.
std::uint32_t findRow(table::Table& t, double minStock, double maxStock,
                      const std::vector<std::uint32_t>& taken) {
    // Record numbers start at 1, which leaves 0 free to say that no row fits.
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        // Passing over the rows already chosen lets a caller ask twice for the same range and get
        // two different rows.
        if (std::find(taken.begin(), taken.end(), r) != taken.end())
            continue;
        const auto rec = t.record(r);
        const double q = double(rec.number(t.field(u"Q")));
        // The upper bound is exclusive: for 1 and 5 a stock of 4 fits and 5 does not. Rows without
        // a code are skipped because the order is later matched by code.
        if (q >= minStock && q < maxStock && !rec.text(t.field(u"MEDICCODE")).trimmed().isEmpty())
            return r;
    }
    return 0;
}

} // namespace

// Checks one order at three places: the ORDER field of the list, the uploaded files, and the
// wholesaler's printed account. `expected`, filled while typing, is the reference for all three.
TEST(DemoWholesaler, AnOrderArrivesWithItsCodesQuantitiesAndPrices) {
    DemoWholesaler w;
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    {
        // Asked before anything is sent: an empty order folder is a normal answer with exit code
        // 0, not an error.
        const test::ToolRun none = w.command("received");
        EXPECT_EQ(none.exitCode, 0) << none.err.toStdString();
        EXPECT_EQ(none.out, "No orders received yet.\n");
    }
    DemoPharmacy p(w);
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(GetPrice(p.dm()));
    // These answers are set before sending. The address and the message lines come back below as
    // the lines of aa0457.txt, after the pharmacy's name.
    p.ui.priceWindow = true;
    p.ui.address = "ул. Садовая, 3";
    p.ui.messageLines = {"Привезти до обеда", "Спасибо!"};

    table::Table& t = p.dm().MainTb;
    std::vector<std::uint32_t> rows;
    // The first two ranges are equal, and `rows` itself serves as the list of taken rows to keep
    // them apart. The third asks for a stock under 5, less than the 9 typed for it.
    for (auto [lo, hi] : {std::pair{10.0, 1e9}, std::pair{10.0, 1e9}, std::pair{1.0, 5.0}}) {
        rows.push_back(findRow(t, lo, hi, rows));
        ASSERT_NE(rows.back(), 0u) << "the demo list has rows in stock";
    }
    // Two quantities in stock, and one above the stock that is cut to it with the message.
    std::vector<Ordered> expected;
    // Paired with `rows` by index: 2 and 7 fit into a stock of at least 10, while 9 exceeds the
    // third row's stock; with 3 in stock the order becomes 3.
    const int typed[] = {2, 7, 9};
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(t.gotoRecord(rows[i]));
        // Cleared for every row, so that the dialog counted below belongs to this quantity alone.
        p.ui.log.clear();
        p.dm().Price().SetOrderQty(typed[i]);
        const int stock = int(t.number(u"Q"));
        const bool cut = typed[i] > stock;
        EXPECT_EQ(p.ui.calls("dialog").size(), cut ? 1 : 0) << p.ui.log.join('|').toStdString();
        expected.push_back(
            {t.text(u"MEDICCODE").trimmed(), cut ? stock : typed[i], double(t.number(u"PRICE1"))});
        EXPECT_EQ(t.integer(u"ORDER"), expected.back().quantity);
    }

    p.ui.log.clear();
    p.dm().Price().SendCurrentOrder();
    EXPECT_EQ(p.ui.calls("message"), QStringList{"message: Заявка отправлена!"})
        << p.ui.log.join('|').toStdString();
    const QStringList arrived = w.received();
    ASSERT_EQ(arrived, (QStringList{"aa0457.dbf", "aa0457.txt"}))
        << arrived.join(' ').toStdString();

    // The independent reader: every line with its code, quantity and price.
    std::map<QString, Ordered> read;
    for (const QString& line : test::dbfRecords(w.orderFile("aa0457.dbf"))) {
        QMap<QString, QString> f;
        // A record is one line of name=value pairs parted by tabs. The value is everything after
        // the first "=", so a value that contains "=" stays whole.
        for (const QString& kv : line.split('\t'))
            f.insert(kv.section('=', 0, 0), kv.section('=', 1));
        read[f["MEDICCODE"]] = {f["MEDICCODE"], f["Q"].toInt(), f["PRICE"].toDouble()};
    }
    // The map is keyed by code, so two records with the same code would collapse into one and show
    // up here as a wrong size.
    ASSERT_EQ(read.size(), expected.size());
    for (const Ordered& e : expected) {
        SCOPED_TRACE(e.code.toStdString());
        ASSERT_EQ(read.count(e.code), 1u);
        EXPECT_EQ(read[e.code].quantity, e.quantity);
        // The price comes from the reader as decimal text, so it is compared within half a
        // hundredth and not for exact equality.
        EXPECT_NEAR(read[e.code].price, e.price, 0.005);
    }
    // Compared as bytes, which fixes the encoding, the CR LF line ends and the one after the last
    // line as well.
    EXPECT_EQ(test::readFile(w.orderFile("aa0457.txt")),
              cp1251::encode(QStringLiteral(
                  "Аптека №5\r\nул. Садовая, 3\r\nПривезти до обеда\r\nСпасибо!\r\n")));

    // The wholesaler's own account of it, decoded.
    const test::ToolRun r = w.command("received");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("Order aa0457, received ")) << r.out.toStdString();
    double total = 0;
    for (const Ordered& e : expected) {
        // Looks for code, quantity, price and sum at the start of a printed line, with any number
        // of spaces between them: 2 pieces at 12.50 need a sum of 25.00. Escaping keeps the
        // decimal point from matching any other character.
        const QRegularExpression line(
            QStringLiteral("\n  %1 +%2 +%3 +%4  \\S")
                .arg(QRegularExpression::escape(e.code))
                .arg(e.quantity)
                .arg(QRegularExpression::escape(QString::number(e.price, 'f', 2)))
                .arg(QRegularExpression::escape(QString::number(e.price * e.quantity, 'f', 2))));
        EXPECT_TRUE(line.match(r.out).hasMatch()) << e.code.toStdString() << "\n"
                                                  << r.out.toStdString();
        total += e.price * e.quantity;
    }
    EXPECT_TRUE(r.out.contains(QStringLiteral("3 line(s), total %1").arg(total, 0, 'f', 2)))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("  Message aa0457.txt:\n    Аптека №5\n    ул. Садовая, 3\n"
                               "    Привезти до обеда\n    Спасибо!\n"))
        << r.out.toStdString();
}

// After a good price fetch only the FTP password is changed, to the one that is right for the
// price list. The refusal therefore shows that one account's password does not open the other.
TEST(DemoWholesaler, TheFtpAccountIsItsOwn) {
    DemoWholesaler w;
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    DemoPharmacy p(w);
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(GetPrice(p.dm()));
    ASSERT_TRUE(p.dm().MainTb.gotoRecord(1));
    p.dm().Price().SetOrderQty(1);
    p.ini().writeString("FTP", "Pass", ScramblePassword("пароль&1"));
    p.ui.log.clear();
    p.dm().Price().SendCurrentOrder();
    EXPECT_EQ(p.ui.calls("message"), QStringList{"message: Заявка не отправлена..."})
        << p.ui.log.join('|').toStdString();
    EXPECT_TRUE(w.received().isEmpty());
    EXPECT_TRUE(w.log().contains("FTP login refused for 'orders'")) << w.log().toStdString();
}

// Two settings steer the update: Version keeps the last announced number, and Download says that a
// client is still to be fetched. Each release therefore takes two fetches, and the test goes
// through them with a good signature and with a bad one.
TEST(DemoWholesaler, TheUpdateRoadTakesASignedClientAndRefusesAnother) {
    DemoWholesaler w;
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    DemoPharmacy p(w);
    ASSERT_TRUE(p.ready());
    EXPECT_EQ(test::readFile(p.exe("update.pub")), test::readFile(w.file("w/keys/update.pub")));

    test::writeFile(w.file("client-2"), "#!client 2");
    test::ToolRun r = w.command("release", {"--client", w.file("client-2")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The release command itself raises the published number from 1 to 2. The leading zeros do not
    // reach the settings, where Version is read as 2.
    EXPECT_EQ(test::readFile(w.file("w/update/version.txt")), "0000002\r\n");

    // The first fetch learns of version 2, the second brings it and starts the updater.
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.ini().readInteger("Update", "Version", -1), 2);
    EXPECT_TRUE(p.ini().readBool("Update", "Download", false));
    // The first fetch has filled the log as well; clearing it makes the count of one message
    // belong to the second fetch.
    p.ui.log.clear();
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.ui.calls("message: Получено обновление программы").size(), 1)
        << p.ui.log.join('|').toStdString();
    EXPECT_TRUE(w.log().contains("GET /update/client.rar")) << w.log().toStdString();
    ASSERT_TRUE(p.updaterRan(30000));
    EXPECT_EQ(test::readFile(p.download("client")), "#!client 2");
    // The archive is gone by now; the unpacked client and its signature are what remains for the
    // updater.
    EXPECT_EQ(p.downloadFiles(), (QStringList{"client", "client.sig"}));
    // Read with true as the default, so a missing key would fail: the flag has to be written as
    // false.
    EXPECT_FALSE(p.ini().readBool("Update", "Download", true));
    // What the updater takes away.
    QFile::remove(p.download("client"));
    QFile::remove(p.download("client.sig"));
    // If update-ran stayed, the run for version 2 could be taken for one after version 3.
    QFile::remove(p.exe("update-ran"));

    // Version 3 is signed with a key the pharmacy does not know: refused once, and not fetched
    // again until a newer version is announced.
    test::writeFile(w.file("client-3"), "#!impostor");
    r = w.command("release", {"--client", w.file("client-3"), "--bad-signature"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // As with version 2, this fetch only announces: Version becomes 3 before the client itself has
    // been seen or checked.
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.ini().readInteger("Update", "Version", -1), 3);
    p.ui.log.clear();
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_TRUE(p.ui.calls("message: Получено обновление программы").isEmpty());
    EXPECT_EQ(p.ui.calls("dialog: Новая версия программы не установлена: она не прошла проверку "
                         "подлинности.")
                  .size(),
              1)
        << p.ui.log.join('|').toStdString();
    EXPECT_TRUE(p.ui.calls("close main window").isEmpty());
    EXPECT_FALSE(p.ini().readBool("Update", "Download", true)) << "a refused version stays refused";
    EXPECT_TRUE(p.downloadFiles().isEmpty()) << p.downloadFiles().join(' ').toStdString();
    EXPECT_FALSE(p.updaterRan(500));
    // version.txt still says 3, equal to the stored number, so this fetch must not raise Download
    // again or repeat the dialog.
    p.ui.log.clear();
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_TRUE(p.ui.calls("dialog: Новая версия").isEmpty()) << p.ui.log.join('|').toStdString();
    EXPECT_TRUE(p.downloadFiles().isEmpty()) << p.downloadFiles().join(' ').toStdString();
}

namespace {

// The local addresses (hex, as /proc/net/tcp* shows them) listening on `port`.
QStringList listeners(int port) {
    QStringList out;
    // Both tables are needed: a server bound to an IPv6 address is listed in tcp6 and not in tcp.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (const QString& line : QString::fromLatin1(test::readFile(table)).split('\n')) {
            // The columns are padded with blanks; simplified() reduces them to single spaces so
            // the field positions hold. A local address of 0100007F:1F90 gives port 8080. The size
            // check skips the empty piece after the last line end.
            const QStringList f = line.simplified().split(' ');
            // sl local_address rem_address st ...; st 0A is LISTEN.
            if (f.size() > 3 && f[3] == "0A" && f[1].section(':', 1).toInt(nullptr, 16) == port)
                out << f[1].section(':', 0, 0);
        }
    }
    return out;
}

} // namespace

// Two ways to end, each with its own wholesaler: first the stop command, then the death of the
// process named as its parent. Both must remove the settings file.
TEST(DemoWholesaler, StopsWhenToldAndWhenItsParentEnds) {
    {
        DemoWholesaler w;
        ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
        // Both servers on the loopback address only.
        EXPECT_EQ(listeners(w.setting("HTTP_PORT").toInt()), QStringList{"0100007F"});
        EXPECT_EQ(listeners(w.setting("FTP_PORT").toInt()), QStringList{"0100007F"});
        // One wholesaler per folder.
        const test::ToolRun second = w.command("start", {"--bin", test::binDir()});
        EXPECT_EQ(second.exitCode, 1);
        EXPECT_TRUE(second.err.contains("a wholesaler already serves")) << second.err.toStdString();
        // The refused second start must leave the settings file alone: it still names the process
        // that is running.
        EXPECT_EQ(w.setting("WHOLESALER_PID"), QString::number(w.pid()));
        const test::ToolRun r = w.command("stop");
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The files are looked at only once the process has ended, as it may still be closing down
        // when the stop command returns.
        EXPECT_TRUE(w.waitForEnd(10000));
        EXPECT_FALSE(QFileInfo::exists(w.file("w/wholesaler.env")));
        EXPECT_FALSE(QFileInfo::exists(w.file("w/wholesaler.json")));
        EXPECT_EQ(w.command("stop").out, "wholesaler: nothing serves " + w.file("w") + "\n");
    }
    // A separate sleep process plays the parent, so it can be killed while the test itself lives
    // on.
    QProcess parent;
    parent.start("sleep", {"60"});
    ASSERT_TRUE(parent.waitForStarted());
    DemoWholesaler::Options o;
    // Read after waitForStarted, because QProcess has no process id to give before the process
    // runs.
    o.parentPid = parent.processId();
    DemoWholesaler w(o);
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    parent.kill();
    // Also collects the ended child. Left as a zombie it would keep its process id and could still
    // pass for a living parent.
    parent.waitForFinished();
    EXPECT_TRUE(w.waitForEnd(10000));
    EXPECT_FALSE(QFileInfo::exists(w.file("w/wholesaler.env")));
}

// Runs the tool twice over one folder. The second run has to renew the port and the price address
// from the running wholesaler and leave the pharmacy's name as the user wrote it.
TEST(DemoWholesaler, ConfigureClientKeepsWhatTheUserChanged) {
    DemoWholesaler w;
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    test::TempDir tmp;
    const QString ini = tmp.file("Options.ini");
    const auto configure = [&] {
        const test::ToolRun r = test::runTool(test::configureTool(),
                                              {tmp.path(), w.file("w"), "--bin", test::binDir()});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    };
    configure();
    // Zero means that neither the group nor others may read the file, which holds the passwords of
    // both accounts.
    EXPECT_EQ(QFileInfo(ini).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    {
        // The inner scope ends this object before the tool runs again, so the two do not work on
        // the file at the same time.
        IniFile o(ini);
        EXPECT_EQ(o.title(), "Электронный заказ (демо)");
        EXPECT_EQ(o.readString("Settings", "Code", {}), "0457");
        EXPECT_EQ(ScramblePassword(o.readString("Settings", "Password", {})), "пароль&1");
        EXPECT_EQ(o.readString("Settings", "Name", {}), "Аптека №5");
        EXPECT_EQ(ScramblePassword(o.readString("FTP", "Pass", {})), "ftp секрет");
        EXPECT_EQ(o.readString("FTP", "Port", {}), w.setting("FTP_PORT"));
        EXPECT_EQ(o.readString("Price", "url", {}), w.setting("PRICE_URL"));
        EXPECT_EQ(o.readString("MainForm", "Название фирмы", {}), "ООО «Демо-Фарм», оптовый склад");
        EXPECT_EQ(o.readString("Order", "Dir", {}), "orders");
        EXPECT_TRUE(o.readBool("Dial", "DirectConnect", false));
        // What the user changes, and an address from an earlier start of the wholesaler.
        o.writeString("Settings", "Name", "Аптека на углу");
        o.writeString("FTP", "Port", "1");
        o.writeString("Price", "url", "http://127.0.0.1:1/old");
    }
    configure();
    IniFile o(ini);
    EXPECT_EQ(o.readString("Settings", "Name", {}), "Аптека на углу");
    EXPECT_EQ(o.readString("FTP", "Port", {}), w.setting("FTP_PORT"));
    EXPECT_EQ(o.readString("Price", "url", {}), w.setting("PRICE_URL"));
    // Windows-1251 on disk.
    EXPECT_TRUE(test::readFile(ini).contains(cp1251::encode(QStringLiteral("Аптека на углу"))));
}

TEST(DemoWholesaler, AnOversizedUploadIsCutOffAndABadTableIsReported) {
    DemoWholesaler::Options o;
    // The limit lies between the two uploads below: 300000 bytes are over it, one line of text is
    // far under.
    o.extra = QStringList{"--max-upload", "100000"};
    // curl sends the password as UTF-8, the server reads Windows-1251 as the client sends it.
    o.ftpPassword = "ftp-secret";
    DemoWholesaler w(o);
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    test::TempDir tmp;
    test::writeFile(tmp.file("big.dbf"), QByteArray(300000, 'x'));
    test::writeFile(tmp.file("small.txt"), cp1251::encode(QStringLiteral("Аптека №5\r\n")));
    for (const QString name : {"big.dbf", "small.txt"}) {
        const test::ToolRun r = test::runTool(
            "curl",
            {"-s", "-T", tmp.file(name), "--user", "orders:ftp-secret",
             QStringLiteral("ftp://127.0.0.1:%1/orders/%2").arg(w.setting("FTP_PORT"), name)});
        // Both sides are truth values: curl has to fail for big.dbf and succeed for small.txt.
        EXPECT_EQ(r.exitCode == 0, name == "small.txt")
            << name.toStdString() << r.err.toStdString();
    }
    // small.txt goes second, so its arrival also shows that the server keeps serving after it has
    // cut off an upload.
    EXPECT_EQ(w.received(), QStringList{"small.txt"});
    EXPECT_TRUE(w.log().contains("FTP upload broken off, removed: orders/big.dbf"))
        << w.log().toStdString();

    // Written straight into the order folder, past the FTP server. The account must go on after a
    // table it cannot read and still list small.txt, which has no table beside it.
    test::writeFile(w.orderFile("aa0457.dbf"), "not a table");
    const test::ToolRun r = w.command("received");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("  The table aa0457.dbf cannot be read: ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Message small.txt without an order table:\n    Аптека №5\n"))
        << r.out.toStdString();
}
