// A post the files cannot take (a file size limit stands in for a full disk): the table, its
// memo and its indexes stay as they were, the edit stays pending, and posting it again once
// there is room writes it whole.
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <sys/resource.h>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

using pharm::test::FileSizeLimit;

const QStringList kFiles = {"t.dbf", "t.fpt", "name.ndx", "num.cdx"};

// 1000 records NAME "n000".."n999", N 0..999, T "memo i", U empty; record 1's T is long. With
// NAME 10 wide the memo file is the largest, the table next and the indexes small; with NAME
// 100 wide the name index is the largest (its full leaves split at the next key).
void makeTable(const TempDir& dir, int nameWidth) {
    const QString path = dir.file("t.dbf");
    createTable(
        path, Format::FoxPro2,
        QStringList{QString("NAME;C;%1;0").arg(nameWidth), "N;N;5;0", "T;M;10;0", "U;M;10;0"});
    Table t;
    t.open(path, Share::Exclusive);
    for (int i = 0; i < 1000; ++i) {
        t.append();
        t.setText(u"NAME", QString("n%1").arg(i, 3, 10, QChar('0')));
        t.setInteger(u"N", i);
        t.setText(u"T", i == 0 ? QString(70000, 'x') : QString("memo %1").arg(i));
        t.post();
    }
    t.buildIndex("name.ndx", {}, "NAME");
    t.buildIndex("num.cdx", "NUM", "N");
}

std::map<QString, QByteArray> contents(const TempDir& dir) {
    std::map<QString, QByteArray> out;
    for (const QString& name : kFiles) {
        QFile f(dir.file(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        out[name] = f.readAll();
    }
    return out;
}

qint64 sizeOf(const TempDir& dir, const QString& name) {
    return QFileInfo(dir.file(name)).size();
}

} // namespace

TEST(TableWriteFailure, APostTheFilesCannotTakeLeavesThemAsTheyWereAndTheEditPending) {
    struct Case {
        const char* what;
        const char* full; // the file whose size becomes the limit
        int nameWidth;
        std::function<void(Table&)> change;
        QString name; // NAME of the changed record once posted
        QString t, u; // its memos
    } cases[] = {
        {"a new record the table cannot take", "t.dbf", 10,
         [](Table& t) {
             t.append();
             t.setText(u"NAME", "new");
             t.setInteger(u"N", 1000);
         },
         "new", "", ""},
        {"a new record whose memo cannot grow", "t.fpt", 10,
         [](Table& t) {
             t.append();
             t.setText(u"NAME", "new");
             t.setInteger(u"N", 1000);
             t.setText(u"T", QString(3000, 'm'));
         },
         "new", QString(3000, 'm'), ""},
        {"a new record whose index cannot grow", "name.ndx", 100,
         [](Table& t) {
             t.append();
             t.setText(u"NAME", "new");
             t.setInteger(u"N", 1000);
         },
         "new", "", ""},
        {"a changed key whose index cannot grow", "name.ndx", 100,
         [](Table& t) {
             t.gotoRecord(5);
             t.edit();
             t.setText(u"NAME", "n0045");
             t.setText(u"T", "kurz");
         },
         "n0045", "kurz", ""},
        {"one memo rewritten in place, the other cannot grow", "t.fpt", 10,
         [](Table& t) {
             t.gotoRecord(2);
             t.edit();
             t.setText(u"NAME", "zzz");
             t.setText(u"T", "short");
             t.setText(u"U", QString(2000, 'u'));
         },
         "zzz", "short", QString(2000, 'u')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        makeTable(dir, c.nameWidth);
        Table t;
        t.open(dir.file("t.dbf"));
        t.setIndexFiles("name.ndx num.cdx");
        t.setIndex("name");
        const auto before = contents(dir);
        // The indexes get their room first: the limit must leave it when the table or the memo
        // is the file meant to fail.
        // The indexes get their room first and the table is written before them: the limit
        // must leave room in those that come before the file meant to fail.
        const QStringList earlierFiles = QString(c.full).startsWith("t.")
                                             ? QStringList{"name.ndx", "num.cdx"}
                                             : QStringList{"t.dbf"};
        for (const QString& earlier : earlierFiles)
            ASSERT_LT(sizeOf(dir, earlier) + 4096, sizeOf(dir, c.full)) << earlier.toStdString();
        c.change(t);
        const State pending = t.state();
        {
            const FileSizeLimit full(rlim_t(sizeOf(dir, c.full)));
            try {
                t.post();
                ADD_FAILURE() << "the post went through";
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), Error::Kind::Io) << e.what();
            }
        }
        EXPECT_EQ(contents(dir), before);
        EXPECT_EQ(t.state(), pending);
        EXPECT_TRUE(t.modified());
        EXPECT_EQ(t.text(u"NAME"), c.name);
        EXPECT_EQ(t.text(u"T").left(10), c.t.left(10));
        EXPECT_EQ(t.text(u"U"), c.u);
        {
            // Another view reads the files as they were.
            Table other;
            other.open(dir.file("t.dbf"));
            other.setIndexFiles("name.ndx num.cdx");
            EXPECT_EQ(other.recordCount(), 1000u);
            other.setIndex("NUM");
            EXPECT_EQ(test::walk(other).size(), 1000u);
            EXPECT_EQ(other.record(1).text(2), QString(70000, 'x'));
            EXPECT_EQ(other.record(2).text(2), "memo 1");
        }

        // With room again the same edit posts whole.
        t.post();
        EXPECT_EQ(t.state(), State::Browse);
        const std::uint32_t r = t.recNo();
        t.close();
        Table check;
        check.open(dir.file("t.dbf"));
        check.setIndexFiles("name.ndx num.cdx");
        const Table::Record posted = check.record(r);
        EXPECT_EQ(posted.text(0), c.name);
        EXPECT_EQ(posted.text(2), c.t);
        EXPECT_EQ(posted.text(3), c.u);
        EXPECT_EQ(check.record(1).text(2), QString(70000, 'x'));
        check.setIndex("name");
        EXPECT_TRUE(check.locate(u"NAME", c.name));
        EXPECT_EQ(check.recNo(), r);
        check.setIndex("NUM");
        EXPECT_EQ(test::walk(check).size(), check.recordCount());
        // Perl XBase finds every record in the name index, the posted one included.
        check.close();
        const std::vector<std::uint32_t> walked =
            test::perlWalk(dir.file("t.dbf"), dir.file("name.ndx"));
        EXPECT_EQ(walked.size(), r == 1001 ? 1001u : 1000u);
        EXPECT_NE(std::find(walked.begin(), walked.end(), r), walked.end());
    }
}

// With gathered appends (exclusive, no index) rows are written in batches: the post whose batch the
// table cannot take fails and stays pending, the rows before it wait in memory, and once there
// is room again posting it writes them all, each once and in order.
TEST(TableWriteFailure, AGatheredBatchTheTableCannotTakeFailsItsPostAndLosesNoRow) {
    TempDir dir;
    const QString path = dir.file("t.dbf");
    createTable(path, Format::FoxPro2, QStringList{"NAME;C;200;0", "N;N;8;0"});
    Table t;
    t.open(path, {.share = Share::Exclusive, .gatherAppends = true});
    int posted = 0;
    {
        const FileSizeLimit full(rlim_t(sizeOf(dir, "t.dbf") + 100000));
        bool failed = false;
        for (int i = 1; i <= 10000 && !failed; ++i) {
            t.append();
            t.setText(u"NAME", QString("row %1").arg(i));
            t.setInteger(u"N", i);
            try {
                t.post();
                ++posted;
            } catch (const Error& e) {
                EXPECT_EQ(e.kind(), Error::Kind::Io) << e.what();
                failed = true;
            }
        }
        ASSERT_TRUE(failed) << "no batch reached the limit";
        EXPECT_EQ(t.state(), State::Insert);
        EXPECT_EQ(t.recordCount(), std::uint32_t(posted));
        try {
            t.close(); // the rows gathered cannot be written either
            ADD_FAILURE() << "the close went through";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Io) << e.what();
        }
        EXPECT_TRUE(t.isOpen());
    }
    t.post();
    ++posted;
    t.close();
    const QList<QByteArray> perl = test::perlDump(path);
    ASSERT_EQ(perl.size(), posted);
    for (int i = 1; i <= posted; ++i)
        ASSERT_EQ(perl[i - 1], QByteArray::number(i) + "\t\tNAME=row " + QByteArray::number(i) +
                                   "\tN=" + QByteArray::number(i));
}
