// tools/mkprice and the generator behind it: the lists it writes open with the layout the client
// declares, start the client's price engine, read back with python3-dbfread, and unpack from
// their archive with the engine's extraction and with unar.
#include "enginefixture.h"
#include "pharm/archive/extract.h"
#include "pharm/engine/price.h"
#include "pharm/fixture/pricegen.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace pharm;
using pharm::fixture::PriceRow;

namespace {

// The code stays at -1 when the program did not start, ran past two minutes or crashed. The tests
// below expect 0, 1 or 2, so such a run fails their check and can't pass for a refusal.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

Outcome run(const QString& program, const QStringList& args) {
    QProcess p;
    // With the null device as its input, a child that reads standard input gets end of file at
    // once and can't hold the test up until the time limit.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    Outcome r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Outcome mkprice(const QStringList& args) {
    return run(test::binDir() + "/mkprice", args);
}

// python3-dbfread's reading: the header line, then one JSON object per record.
struct DbfRead {
    QJsonObject header;
    std::vector<QJsonObject> records;
};

// Failures here are EXPECT and not ASSERT, because ASSERT returns without a value and this
// function has to return one. When the script prints nothing, the result has an empty header and
// no records, which the callers' size checks then catch.
DbfRead dbfread(const QString& table) {
    const Outcome r =
        run("/usr/bin/python3", {test::sourceDir() + "/tests/table/dbfread_dump.py", table});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    DbfRead out;
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return out;
    out.header = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    for (const QString& line : lines.mid(1)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // A record marked deleted fails the test but is still added, so that record i keeps
        // standing beside expected row i in the caller's loop.
        EXPECT_FALSE(o["deleted"].toBool());
        out.records.push_back(o["values"].toObject());
    }
    return out;
}

QStringList names(const std::vector<PriceRow>& rows) {
    QStringList out;
    for (const PriceRow& r : rows)
        out << r.name;
    return out;
}

} // namespace

TEST(PriceListGenerator, RowsLookLikeAWholesalersList) {
    const std::vector<PriceRow> rows = fixture::generatePriceList(3, 5000);
    ASSERT_EQ(rows.size(), 5000u);
    EXPECT_EQ(names(fixture::generatePriceList(3, 50)), names(rows).mid(0, 50))
        << "the same seed gives the same rows, and a shorter list is the start of a longer one";
    EXPECT_NE(names(fixture::generatePriceList(4, 50)), names(rows).mid(0, 50));

    QSet<QString> codes, groups, firstWords, maders;
    int zeroStock = 0, fresh = 0, coloured = 0, registered = 0, vat20 = 0;
    // Month and two-digit year, from 01.27 to 12.30: 05.28 matches, 13.28 fails on the month and
    // 05.26 on the year. Rows without a date are let through by the isEmpty check below.
    const QRegularExpression shelfLife("^(0[1-9]|1[0-2])\\.(2[7-9]|30)$");
    for (const PriceRow& r : rows) {
        codes << r.code;
        groups << r.group;
        maders << r.mader;
        firstWords << r.name.left(6);
        EXPECT_LE(r.code.size(), 13);
        EXPECT_LE(r.name.size(), 100) << r.name.toStdString();
        EXPECT_LE(r.mader.size(), 30) << r.mader.toStdString();
        EXPECT_LE(r.group.size(), 80) << r.group.toStdString();
        EXPECT_TRUE(r.name.contains(QRegularExpression("[А-Я]"))) << r.name.toStdString();
        EXPECT_GE(r.price, 10);
        EXPECT_LE(r.price, 5000);
        ASSERT_TRUE(r.registerPrice && r.vat && r.stock && r.color && r.order);
        // Zero is exempt from the range and not counted as registered. Any other value lies
        // between the price and 16 percent above it: for a price of 100, from 100 to 116.
        if (*r.registerPrice != 0) {
            ++registered;
            EXPECT_GE(*r.registerPrice, r.price);
            EXPECT_LE(*r.registerPrice, r.price * 1.16);
        }
        EXPECT_TRUE(*r.vat == 10 || *r.vat == 20);
        vat20 += *r.vat == 20;
        EXPECT_TRUE(r.bestBefore.isEmpty() || shelfLife.match(r.bestBefore).hasMatch())
            << r.bestBefore.toStdString();
        EXPECT_FALSE(r.box.isEmpty());
        zeroStock += *r.stock == 0;
        EXPECT_GE(*r.color, 0);
        EXPECT_LE(*r.color, 16); // never white (17): unreadable on the grid
        coloured += *r.color != 0;
        fresh += r.isNew;
        EXPECT_EQ(*r.order, 0);
    }
    EXPECT_EQ(codes.size(), 5000);
    EXPECT_GE(groups.size(), 40);
    EXPECT_LE(groups.size(), 80);
    EXPECT_GE(maders.size(), 30);
    // Names start with a few dozen ingredients, so the name index has long runs of shared
    // prefixes.
    EXPECT_LE(firstWords.size(), 100);
    EXPECT_GE(firstWords.size(), 30);
    // Dividing by 5000.0 avoids an integer division, which would give 0 for all but a full count.
    // With the tolerances below, 0.10 give or take 0.03 admits about 350 to 650 rows without
    // stock, and the registered share admits 1001 to 2999 rows.
    const auto share = [](int n) { return n / 5000.0; };
    EXPECT_NEAR(share(zeroStock), 0.10, 0.03);
    EXPECT_NEAR(share(fresh), 0.05, 0.02);
    EXPECT_NEAR(share(coloured), 0.08, 0.03);
    EXPECT_GT(share(registered), 0.2);
    EXPECT_LT(share(registered), 0.6);
    EXPECT_GT(share(vat20), 0.03);
    EXPECT_LT(share(vat20), 0.3);
}

TEST(MkPrice, TheTableOpensInTheClientAndReadsBackElsewhere) {
    test::TempDir dir;
    const QString table = dir.file("price.dbf");
    // The tool gets the same seed and count as generatePriceList further down, which is what makes
    // its file comparable with the expected rows one by one.
    const Outcome r = mkprice({"--rows", "400", "--seed", "7", "--out", table});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, table + ": 400 rows, seed 7\n");
    const std::vector<PriceRow> expected = fixture::generatePriceList(7, 400);

    // The layout the client declares, field for field and in its order, then NEW.
    {
        table::Table t;
        t.open(table, {.share = table::Share::Shared,
                       .readOnly = true,
                       .layout = engine::TDM::PriceLayout()});
        const auto& layout = engine::TDM::PriceLayout();
        // The one extra field is NEW. A wrong count has to stop the test, because the loop and the
        // two checks after it look fields up by number.
        ASSERT_EQ(t.fieldCount(), int(layout.size()) + 1);
        for (int i = 0; i < int(layout.size()); ++i)
            EXPECT_EQ(t.fieldDef(i).name, layout[std::size_t(i)].name.toUpper());
        EXPECT_EQ(t.fieldDef(int(layout.size())).name, "NEW");
        EXPECT_EQ(t.fieldDef(int(layout.size())).type, 'L');
        QStringList read;
        // No index is chosen, so the walk runs in record order and the comparison also proves that
        // the rows were written in the generator's order.
        for (t.first(); !t.eof(); t.next())
            read << t.text(u"NAME");
        EXPECT_EQ(read, names(expected));
    }

    // python3-dbfread, decoding by the table's own code page.
    const DbfRead py = dbfread(table);
    EXPECT_EQ(py.header["count"].toInt(), 400);
    ASSERT_EQ(py.records.size(), 400u);
    QSet<QString> codes;
    int fresh = 0;
    for (std::size_t i = 0; i < py.records.size(); ++i) {
        const QJsonObject& rec = py.records[i];
        const PriceRow& want = expected[i];
        codes << rec["MEDICCODE"].toString();
        EXPECT_EQ(rec["NAME"].toString(), want.name) << i;
        EXPECT_EQ(rec["MADER"].toString(), want.mader) << i;
        EXPECT_EQ(rec["FGROUP"].toString(), want.group) << i;
        EXPECT_EQ(rec["BESTBEFORE"].toString(), want.bestBefore) << i;
        EXPECT_DOUBLE_EQ(rec["PRICE1"].toDouble(), want.price) << i;
        EXPECT_DOUBLE_EQ(rec["Q"].toDouble(), *want.stock) << i;
        EXPECT_EQ(rec["VAT"].toInt(), *want.vat) << i;
        EXPECT_EQ(rec["NEW"].toBool(), want.isNew) << i;
        fresh += rec["NEW"].toBool();
    }
    EXPECT_EQ(codes.size(), 400);
    EXPECT_GT(fresh, 0);

    // The client's start-up on it: the price window, both indexes, the group list.
    test::Program p(test::priceDateLine(QDate::currentDate()));
    // The copy needs its target folder, since QFile::copy creates none, and start() needs the list
    // in place, so these steps must stay in this order.
    p.folders.createWorkingFolders();
    ASSERT_TRUE(QFile::copy(table, p.data("price.dbf")));
    p.start();
    EXPECT_EQ(p.ui.calls("show price window").size(), 1) << p.ui.log.join('|').toStdString();
    engine::TPrice& price = p.price();
    price.RebuildGroups();
    QSet<QString> groups;
    for (const PriceRow& row : expected)
        groups << row.group;
    EXPECT_EQ(p.dm().FGroup.recordNumbers().size(), std::size_t(groups.size()));
    // Typing the start of an ingredient finds its first row in name order.
    const QString stem = expected[0].name.section(' ', 0, 0).left(5);
    // The stem is at most five characters of the first word: a name opening with ABCDEFG gives
    // ABCDE. The characters go in one at a time, as typed, and SearchText must grow to the whole
    // stem, which shows that none was turned down.
    for (const QChar c : stem)
        price.SearchByName(c);
    EXPECT_EQ(price.SearchText, stem);
    EXPECT_TRUE(p.dm().MainTb.text(u"NAME").startsWith(stem));
    p.stop();
}

TEST(MkPrice, TheArchiveUnpacksWithTheEngineAndWithUnar) {
    test::TempDir dir;
    const QString archive = dir.file("price.rar");
    // Same rows and seed as the archive's table, but written without an archive; its bytes are the
    // measure for the unpacked price.dbf later on.
    ASSERT_EQ(mkprice({"--rows", "300", "--seed", "7", "--out", dir.file("alone.dbf")}).code, 0);
    const Outcome r =
        mkprice({"--rows", "300", "--seed", "7", "--news", "--personal", "0457", "--out", archive});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"alone.dbf", "price.rar"}))
        << "nothing is left beside the output";
    const QByteArray alone = test::readFile(dir.file("alone.dbf"));

    const QString engineOut = dir.file("engine");
    QDir().mkpath(engineOut);
    const archive::ExtractResult x = archive::ExtractArchive(archive, engineOut);
    ASSERT_TRUE(x.ok()) << x.message.toStdString();
    EXPECT_EQ(QDir(engineOut).entryList(QDir::Files, QDir::Name),
              (QStringList{"0457.rtf", "news.rtf", "price.dbf"}));
    EXPECT_EQ(test::readFile(engineOut + "/price.dbf"), alone);
    const QByteArray news = test::readFile(engineOut + "/news.rtf");
    EXPECT_TRUE(news.startsWith("{\\rtf1\\ansi\\ansicpg1251")) << news.toStdString();
    // RTF writes a byte as a backslash, an apostrophe and two hex digits: cd is Н and ee is о in
    // code page 1251, which the header has to declare for a reader to decode them.
    EXPECT_TRUE(news.contains("\\'cd\\'ee\\'e2\\'ee\\'f1\\'f2\\'e8")) << "Новости, in Windows-1251";
    EXPECT_EQ(dbfread(engineOut + "/price.dbf").records.size(), 300u);

    // On a machine without unar the test ends here as passed, with the engine's half already
    // checked.
    if (QStandardPaths::findExecutable("unar").isEmpty())
        return;
    const QString unarOut = dir.file("unar");
    // -D keeps unar from making a folder of its own around the files, so they lie directly in
    // unarOut where the loop looks; -f overwrites without asking and -q keeps it quiet.
    const Outcome u = run("unar", {"-q", "-o", unarOut, "-D", "-f", archive});
    ASSERT_EQ(u.code, 0) << u.out.toStdString() << u.err.toStdString();
    for (const char* name : {"price.dbf", "news.rtf", "0457.rtf"})
        EXPECT_EQ(test::readFile(unarOut + "/" + name), test::readFile(engineOut + "/" + name))
            << name;
}

TEST(MkPrice, BadArgumentsAreRefusedAndWriteNothing) {
    test::TempDir dir;
    const QString out = dir.file("price.dbf");
    // A list that already exists is the target of several cases; its text must come through every
    // refused run unchanged.
    test::writeFile(out, "the former list");
    QDir().mkpath(dir.file("folder.dbf"));
    // Code 2 goes with the usage text, for a missing output or an unknown option; code 1 goes with
    // a message on one bad value, and says is a piece of that message. The seed 4294967296 is 2 to
    // the power 32, one more than 32 bits can hold.
    struct Case {
        const char* what;
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {"no output", {"--rows", "10"}, 2, "usage"},
        {"an unknown option", {"--colour", "--out", out}, 2, "usage"},
        {"rows that are no number", {"--rows", "много", "--out", out}, 1, "--rows"},
        {"negative rows", {"--rows", "-1", "--out", out}, 1, "--rows"},
        {"a seed past 32 bits", {"--seed", "4294967296", "--out", out}, 1, "--seed"},
        {"a week that is no number", {"--week", "next", "--out", out}, 1, "--week"},
        {"another kind of file", {"--out", dir.file("price.txt")}, 1, ".dbf or .rar"},
        {"news without an archive", {"--news", "--out", out}, 1, "news"},
        {"a personal news name that is a path",
         {"--personal", "../x", "--out", dir.file("p.rar")},
         1,
         "customer code"},
        {"a folder that does not exist", {"--out", dir.file("nowhere/price.dbf")}, 1, "nowhere"},
        {"a folder in the way", {"--rows", "3", "--out", dir.file("folder.dbf")}, 1, "a folder"},
    };
    for (const Case& c : cases) {
        const Outcome r = mkprice(c.args);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says)))
            << c.what << ": " << r.err.toStdString();
    }
    EXPECT_EQ(test::readFile(out), "the former list");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"folder.dbf", "price.dbf"}));
}
