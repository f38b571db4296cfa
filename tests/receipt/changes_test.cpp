// The changes a new price list brings, kept at its installation: two lists made by mkprice (one
// and the same list a week later) against python3-dbfread's own comparison of the two tables.
#include "receiptfixture.h"

#include "pharm/engine/price.h"
#include "pharm/engine/pricechanges.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

QString run(const QString& program, const QStringList& args, int* code) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) {
        *code = -1;
        return QString::fromLocal8Bit(p.readAllStandardError());
    }
    *code = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

void mkprice(const QStringList& args) {
    int code = 0;
    const QString out = run(test::binDir() + "/mkprice", args, &code);
    ASSERT_EQ(code, 0) << out.toStdString();
}

} // namespace

TEST(PriceChangesAtInstallation, AgreeWithAnIndependentComparisonOfTwoGeneratedLists) {
    test::ReceiptProgram p({});
    p.start();
    const QString first = p.tmp.file("week0.rar"), second = p.tmp.file("week1.rar");
    mkprice({"--rows", "4000", "--seed", "11", "--out", first});
    mkprice({"--rows", "4000", "--seed", "11", "--week", "1", "--out", second});

    // The first list has nothing to compare with.
    ASSERT_TRUE(p.price().ImportPrice(first));
    EXPECT_FALSE(QFileInfo::exists(PriceChangesPath(p.dm().DataPath)));
    EXPECT_TRUE(p.ui.priceChanges.isEmpty());
    ASSERT_TRUE(QFile::copy(p.data("price.dbf"), p.tmp.file("old.dbf")));

    ASSERT_TRUE(p.price().ImportPrice(second));
    const QString kept = PriceChangesPath(p.dm().DataPath);
    ASSERT_TRUE(QFileInfo::exists(kept));
    const PriceChanges& changes = p.price().Changes();
    // Every kind of change is there, so the comparison below means something.
    using K = PriceChange::Kind;
    using S = PriceChange::Stock;
    for (K k : {K::New, K::Gone, K::Up, K::Down})
        EXPECT_GT(changes.count(k), 5u) << int(k);
    for (S s : {S::In, S::Out})
        EXPECT_GT(changes.count(s), 5u) << int(s);
    EXPECT_EQ(p.ui.priceChanges, QStringList{changes.summary() + " (" + changes.details() + ")"});

    int code = 0;
    const QString verdict = run("/usr/bin/python3",
                                {test::sourceDir() + "/tests/receipt/changes_check.py",
                                 p.tmp.file("old.dbf"), p.data("price.dbf"), kept},
                                &code);
    EXPECT_EQ(code, 0) << verdict.toStdString();
    EXPECT_EQ(verdict, QString("ok %1").arg(changes.size()));

    // Read again from the file, as the next start does, the same changes come back.
    const PriceChanges again = PriceChanges::Load(kept);
    ASSERT_EQ(again.size(), changes.size());
    for (std::size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again.items()[i].text(), changes.items()[i].text()) << i;
}

TEST(PriceChangesAtInstallation, AListThatIsRefusedLeavesTheChangesOfTheInstalledOne) {
    test::ReceiptProgram p({test::receiptRow("А", "G", 1, {}, "1")});
    p.start();
    const QString next = p.tmp.file("next.rar");
    test::writeFile(
        next, test::rarArchive(
                  {{"price.dbf", test::priceTable({test::receiptRow("А", "G", 2, {}, "1")})}}));
    ASSERT_TRUE(p.price().ImportPrice(next));
    const QString kept = PriceChangesPath(p.dm().DataPath);
    const QByteArray before = test::readFile(kept);
    ASSERT_FALSE(before.isEmpty());
    // Refused before anything changed, and refused once the new table was in place (the
    // group list cannot be refilled): both times the list stays and so do its changes.
    const QByteArray third =
        test::priceTable({test::receiptRow("А", "G", 5, {}, "1"), test::receiptRow("Б", "G")});
    for (const bool pastTheRename : {false, true}) {
        SCOPED_TRACE(pastTheRename ? "past the rename" : "before anything changed");
        test::writeFile(next,
                        test::rarArchive({{"price.dbf", pastTheRename ? third : "no table"}}));
        if (pastTheRename)
            p.dm().FGroup.close();
        p.ui.log.clear();
        EXPECT_FALSE(p.price().ImportPrice(next));
        EXPECT_EQ(test::readFile(kept), before);
        ASSERT_EQ(p.price().Changes().size(), 1u);
        EXPECT_EQ(p.price().Changes().items()[0].text(), "цена +1,00");
        EXPECT_EQ(PriceChanges::Load(kept).size(), 1u);
    }
    // Nothing of the comparison is left in the data folder.
    EXPECT_EQ(
        QDir(p.data(""))
            .entryList({"*.part", ".price-install-*"}, QDir::Files | QDir::Dirs | QDir::Hidden),
        QStringList());
}
