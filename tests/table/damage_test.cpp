// Bad files: tables, memo files and indexes with bytes changed at random, cut short or grown
// are read through every path (fields, memos, index walks, locate) under the sanitizers. The
// engine may only throw its own Error, must never read outside the files (ASan) and must leave
// the files as they were.
#include "fuzz/exercise.h"
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <random>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

// table is a full path, while companions and index are bare names in the same folder. An index
// that is set repeats one of the companions, so that it is copied, and perhaps damaged, with them.
struct Seed {
    QString table;
    QStringList companions; // memo and index files beside it
    QString index;          // attached when set
};

// Our own files: a FoxPro 2 table with memo, NDX and CDX; a Clipper table with DBT memo.
std::vector<Seed> ourSeeds(const TempDir& dir) {
    const QString fox = dir.file("fox.dbf");
    createTable(
        fox, Format::FoxPro2,
        QStringList{"NUM;N;8;0", "NAME;C;30;0", "NOTE;M;10;0", "D;D;8;0", "L;L;1;0", "P;N;10;2"});
    const QString clip = dir.file("clip.dbf");
    createTable(clip, Format::Clipper, QStringList{"NAME;C;12;0", "NOTE;M;10;0", "N;N;5;0"});
    Table f, c;
    f.open(fox);
    c.open(clip);
    // The moduli make keys repeat: NUM has 37 values and NAME 53 over 150 records, so the indexes
    // hold duplicates. Every third record gets a memo, from 1 to 148 characters long; the Clipper
    // table takes only the first 60 rounds.
    for (int i = 0; i < 150; ++i) {
        f.append();
        f.setInteger(u"NUM", i % 37);
        f.setText(u"NAME", QString("Запись %1").arg(i % 53));
        if (i % 3 == 0)
            f.setText(u"NOTE", QString(i % 200 + 1, QChar(0x0430 + i % 32)));
        f.setDate(u"D", QDate(2000, 1, 1).addDays(i));
        f.setBoolean(u"L", i % 2);
        f.setNumber(u"P", i * 1.25);
        f.post();
        if (i < 60) {
            c.append();
            c.setText(u"NAME", QString("n%1").arg(i % 7));
            c.setText(u"NOTE", QString("memo %1").arg(i));
            c.setInteger(u"N", i);
            c.post();
        }
    }
    f.buildIndex("fox_name.ndx", "", "NAME");
    f.buildIndex("fox_num.cdx", "NUM", "NUM");
    f.buildIndex("fox_d.ndx", "", "D");
    c.buildIndex("clip.cdx", "NAME", "NAME");
    // The order matters: the tests below take entry 0 for the NDX on NAME, and entries 0 and 1 for
    // indexes on fields they edit.
    return {
        {fox, {"fox.fpt", "fox_name.ndx"}, "fox_name.ndx"},
        {fox, {"fox.fpt", "fox_num.cdx"}, "fox_num.cdx"},
        {fox, {"fox.fpt", "fox_d.ndx"}, "fox_d.ndx"},
        {clip, {"clip.dbt", "clip.cdx"}, "clip.cdx"},
    };
}

std::vector<Seed> fixtureSeeds() {
    std::vector<Seed> out;
    const QString x = test::sharedDir() + "/fixtures/xbase/";
    // Leaves out a table that does not exist; a missing companion is not checked here and fails
    // later in readFile.
    auto add = [&](const QString& table, const QStringList& companions, const QString& index) {
        if (QFileInfo::exists(x + table))
            out.push_back({x + table, companions, index});
    };
    add("perl-dbd-xbase/rooms.dbf", {"rooms.cdx"}, "rooms.cdx");
    add("perl-dbd-xbase/ndx-num.dbf", {"ndx-num.ndx"}, "ndx-num.ndx");
    add("perl-dbd-xbase/ndx-char.dbf", {"ndx-char.ndx"}, "ndx-char.ndx");
    add("perl-dbd-xbase/test.dbf", {"test.dbt"}, "");
    add("made-here/harbour/hbfox.dbf", {"hbfox.fpt", "hbfox.cdx"}, "hbfox.cdx");
    add("infused-dbf/dbase_8b.dbf", {"dbase_8b.dbt"}, "");
    add("infused-dbf/foxprodb/calls.dbf", {"calls.FPT", "calls.CDX"}, "calls.CDX");
    add("javadbf/bug93/testfile.dbf", {"testfile.FPT"}, "");
    add("dbffile/vfp9_memo_bs1.dbf", {"vfp9_memo_bs1.fpt"}, "");
    return out;
}

// Works on its own copy and draws each choice from rng, so the same generator state gives the same
// damage. The result may equal the input, for instance when a byte is replaced by itself.
QByteArray mutate(QByteArray data, std::mt19937& rng) {
    const int kind = int(rng() % 6);
    if (data.isEmpty())
        return QByteArray(int(rng() % 64), char(rng()));
    auto at = [&]() -> qsizetype {
        // Headers and first pages matter most.
        return rng() % 2 ? qsizetype(rng() % std::min<qsizetype>(data.size(), 1536))
                         : qsizetype(rng() % data.size());
    };
    switch (kind) {
    case 0: // a few bytes
    case 1:
        for (int i = 0, n = 1 + int(rng() % 8); i < n; ++i)
            data[at()] = char(rng());
        break;
    // Each of the three values has about a third of the chance. The low byte goes first:
    // 0x7FFFFFFF becomes FF FF FF 7F, so a little-endian 2-byte field at p reads 65535 and a
    // 4-byte one 2147483647. Near the end fewer bytes are written.
    case 2: { // a 2- or 4-byte number set to an extreme
        const qsizetype p = at();
        const std::uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 2 ? 0x7FFFFFFFu : rng();
        for (int i = 0; i < 4 && p + i < data.size(); ++i)
            data[p + i] = char(v >> (8 * i));
        break;
    }
    case 3: // cut short
        data.truncate(qsizetype(rng() % data.size()));
        break;
    case 4: // grown with garbage
        for (int i = 0, n = int(rng() % 700); i < n; ++i)
            data.append(char(rng()));
        break;
    case 5: { // a block copied over another (loops and shared pages in indexes)
        // n is clipped to what remains after both positions, so the length stays the same: with
        // 1000 bytes, from 900 and to 200, n is min(512, 100, 800) = 100.
        const qsizetype from = qsizetype(rng() % data.size()), to = qsizetype(rng() % data.size());
        const qsizetype n = std::min<qsizetype>({512, data.size() - from, data.size() - to});
        data.replace(to, n, data.mid(from, n));
        break;
    }
    }
    return data;
}

// Needs at least one seed. One generator drives the choice of files, the victim and the damage, so
// a fixed seed repeats a failing run, and an extra draw anywhere shifts what follows.
void damageRound(const std::vector<Seed>& seeds, int iterations, unsigned seed) {
    std::mt19937 rng(seed);
    for (int it = 0; it < iterations; ++it) {
        const Seed& s = seeds[rng() % seeds.size()];
        TempDir dir;
        QStringList files = s.companions;
        files.prepend(QFileInfo(s.table).fileName());
        const QString source = QFileInfo(s.table).absolutePath();
        QStringList written;
        const int victim = int(rng() % files.size());
        for (int i = 0; i < files.size(); ++i) {
            QByteArray data = test::readFile(source + "/" + files[i]);
            // The victim goes through mutate in each round; another file does so with a chance of
            // one in eight, so that damage also meets damage.
            if (i == victim || rng() % 8 == 0)
                data = mutate(data, rng);
            test::writeFile(dir.file(files[i]), data);
            written << dir.file(files[i]);
        }
        // Taken after the damage, since the files must match these copies and not the sources.
        std::vector<QByteArray> before;
        for (const QString& f : written)
            before.push_back(test::readFile(f));
        SCOPED_TRACE(QString("iteration %1: %2 changed").arg(it).arg(files[victim]).toStdString());
        const QString failure = test::exerciseReadOnly(
            written.front(), s.index.isEmpty() ? QString() : dir.file(s.index));
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        for (int i = 0; i < written.size(); ++i)
            ASSERT_EQ(test::readFile(written[i]), before[std::size_t(i)])
                << "a file opened for reading changed";
    }
}

} // namespace

TEST(TableDamage, OurFilesWithBytesChangedNeverCrashOrLeakOutside) {
    TempDir dir;
    damageRound(ourSeeds(dir), 700, 1);
}

TEST(TableDamage, FixtureFilesWithBytesChangedNeverCrashOrLeakOutside) {
    // Has to stand in the test body, before fixtureSeeds: GTEST_SKIP returns from the function it
    // is in, and without the folder the list would be empty.
    PHARM_REQUIRE_SHARED("fixtures/xbase");
    damageRound(fixtureSeeds(), 700, 2);
}

// Header numbers at their extremes once overflowed the checks meant to refuse them (found by the
// index fuzzer): 65535 keys of 65535 bytes per block, a root block past 4 GB.
TEST(TableDamage, NdxHeaderNumbersAtTheirExtremesAreRefused) {
    TempDir dir;
    const std::vector<Seed> seeds = ourSeeds(dir);
    const QString ndx = dir.file("fox_name.ndx");
    const QByteArray good = test::readFile(ndx);
    struct Patch {
        int offset;
        QByteArray bytes;
    };
    // The patches of one case apply together, each case to a new copy of the good file. 65535
    // times 65535 is 4294836225, which no longer fits a signed 32-bit number.
    const std::vector<Patch> cases[] = {
        {{14, "\xFF\xFF"}, {18, "\xFF\xFF"}}, // keys per block, entry size
        {{0, "\xFF\xFF\xFF\xFF"}},            // root block
    };
    for (const std::vector<Patch>& c : cases) {
        SCOPED_TRACE(c.front().offset);
        QByteArray bad = good;
        for (const Patch& p : c)
            bad.replace(p.offset, p.bytes.size(), p.bytes);
        test::writeFile(ndx, bad);
        try {
            inspectIndexFile(ndx);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Damaged) << e.what();
        }
        Table t;
        t.open(seeds[0].table);
        EXPECT_THROW(t.setIndexFiles("fox_name.ndx"), Error);
    }
}

TEST(TableDamage, EditingADamagedIndexFailsCleanly) {
    // A writable table with a damaged index: errors, never a crash, and the table stays readable.
    TempDir dir;
    std::vector<Seed> seeds = ourSeeds(dir);
    std::mt19937 rng(3);
    for (int it = 0; it < 200; ++it) {
        // Only the first two seeds, the indexes on NAME and NUM: the edits below set both fields,
        // so either index has to take changed keys.
        const Seed& s = seeds[rng() % 2];
        TempDir work;
        const QStringList files = QStringList(s.companions) << QFileInfo(s.table).fileName();
        for (const QString& f : files) {
            QByteArray data = test::readFile(QFileInfo(s.table).absolutePath() + "/" + f);
            if (f == s.index)
                data = mutate(data, rng);
            test::writeFile(work.file(f), data);
        }
        // An Error at any step, from opening to the last post, ends the edits and is accepted. t
        // is destroyed with this block, before the table is opened again.
        try {
            Table t;
            t.open(work.file(QFileInfo(s.table).fileName()), Share::Exclusive);
            t.setIndexFiles(s.index);
            for (int op = 0; op < 20; ++op) {
                if (op % 2 == 0) {
                    t.append();
                } else {
                    t.gotoRecord(1 + rng() % t.recordCount());
                    t.edit();
                }
                t.setText(u"NAME", QString("x%1").arg(rng() % 100));
                t.setInteger(u"NUM", rng() % 50);
                t.post();
            }
        } catch (const Error&) {
        }
        // No index is attached here, so the walk goes in record order without the damaged file.
        // Nothing catches an Error, which would therefore fail the test.
        Table again;
        Table::OpenOptions o;
        o.readOnly = true;
        again.open(work.file(QFileInfo(s.table).fileName()), o);
        for (again.first(); !again.eof(); again.next())
            again.text(u"NAME");
    }
}
