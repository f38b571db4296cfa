/*
 * Lays out small folder trees and checks that lookups which ignore letter case return the spelling
 * found on disk. resolve() goes through a path component by component and swaps each for the name
 * on disk until one is missing; join() does the same for a folder and a name, and matchFiles()
 * lists the files of such a folder by wildcard.
 */
#include "pharm/paths.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using pharm::test::TempDir;
using pharm::test::writeFile;

TEST(Paths, EverySpellingReachesTheOneFile) {
    TempDir t;
    writeFile(t.file("Data/OrdersT.dbf"), "x");
    writeFile(t.file("Data/Download/price.DBF"), "y");
    QDir(t.path()).mkpath("Data/Новости");
    struct Case {
        const char* asked;
        const char* found;
    } cases[] = {
        {"Data/ORDERST.dbf", "Data/OrdersT.dbf"},
        {"data/orderst.DBF", "Data/OrdersT.dbf"},
        {"DATA/download/price.dbf", "Data/Download/price.DBF"},
        {"Data/НОВОСТИ", "Data/Новости"},
        {"Data/новости/", "Data/Новости/"},
        // From the first component that is missing on, the given spelling stays.
        {"data/Upload/AB.dbf", "Data/Upload/AB.dbf"},
        {"Data/./ordersT.dbf", "Data/./OrdersT.dbf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paths::resolve(t.path() + "/" + QString::fromUtf8(c.asked)),
                  t.path() + "/" + QString::fromUtf8(c.found))
            << c.asked;
    EXPECT_EQ(paths::join(t.path() + "/data", "ORDERST.DBF"), t.path() + "/Data/OrdersT.dbf");
}

// The two files must exist side by side, which takes a file system that tells upper from lower
// case.
TEST(Paths, AnExactSpellingWinsOverAnother) {
    TempDir t;
    writeFile(t.file("price.dbf"), "lower");
    writeFile(t.file("PRICE.DBF"), "upper");
    EXPECT_EQ(paths::resolve(t.file("PRICE.DBF")), t.file("PRICE.DBF"));
    EXPECT_EQ(paths::resolve(t.file("price.dbf")), t.file("price.dbf"));
    // Neither spelling asked: the first in name order.
    EXPECT_EQ(paths::resolve(t.file("Price.Dbf")), t.file("PRICE.DBF"));
}

TEST(Paths, RelativePathsResolveAgainstTheWorkingFolder) {
    TempDir t;
    writeFile(t.file("Data/Download/Client"), "x");
    // The working folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(t.path()));
    EXPECT_EQ(paths::resolve("data/download/client"), "Data/Download/Client");
    EXPECT_EQ(paths::resolve("client.old"), "client.old");
    QDir::setCurrent(old);
}

TEST(Paths, WildcardListingsIgnoreCaseAndSkipFolders) {
    TempDir t;
    for (const char* name : {"AB123.DBF", "aab0457.dbf", "aab0457.txt", "x.dbf.bak", "Note.TXT"})
        writeFile(t.file(QString("Upload/") + name), "x");
    // This folder's name fits the pattern, so it would be listed if folders were not left out.
    QDir(t.path()).mkpath("Upload/folder.dbf");
    auto names = [](const QStringList& files) {
        QStringList out;
        for (const QString& f : files)
            out << QFileInfo(f).fileName();
        return out;
    };
    // Names are ordered by character code: "A" is 65 and "a" is 97, so AB123.DBF comes before
    // aab0457.dbf. An order that ignores case would turn the two round.
    EXPECT_EQ(names(paths::matchFiles(t.file("upload"), "*.dbf")),
              QStringList({"AB123.DBF", "aab0457.dbf"}));
    EXPECT_EQ(names(paths::matchFiles(t.file("UPLOAD"), "*.txt")),
              QStringList({"Note.TXT", "aab0457.txt"}));
    EXPECT_TRUE(paths::matchFiles(t.file("missing"), "*.dbf").isEmpty());
}
