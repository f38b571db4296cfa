// Real FoxPro, Visual FoxPro, dBase and Clipper files from ../shared/fixtures/xbase: headers and
// fields as the manifest lists them, every record as Perl XBase reads it, every NDX and CDX tag
// walked in the order Perl XBase walks it with the manifest's key counts, and a multi-tag
// compound index kept in order through changes.
#include "pharm/cp1251.h"
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <random>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

QString fixtures() {
    return test::sharedDir() + "/fixtures/xbase";
}

struct ManifestTable {
    QString file;
    unsigned version = 0, codePage = 0, flags = 0;
    std::uint32_t records = 0;
    int headerLength = 0, recordLength = 0;
    QStringList fields; // "NAME C100", "PRICE N10.2"
};

struct ManifestTag {
    QString name;
    qint64 keys = -1; // -1: not listed
};

// Both paths are relative to fixtures(). A CDX brings one tag for each name found in its line; an
// NDX has no named tags and gets exactly one, called after the file.
struct ManifestIndex {
    QString file;
    QString table;
    bool cdx = false;
    std::vector<ManifestTag> tags;
};

struct Manifest {
    std::vector<ManifestTable> tables;
    std::vector<ManifestIndex> indexes;
};

// Works line by line and skips in silence whatever does not match, so a pattern that stops
// matching shows up only in the minimum counts SetUp asks for.
Manifest readManifest() {
    Manifest m;
    const QList<QByteArray> lines = test::readFile(fixtures() + "/MANIFEST.txt").split('\n');
    // Two blanks, a path without blanks, a number, twelve hex digits, two blanks, then the
    // description. Only the path and the description are captured.
    static const QRegularExpression entry(R"(^  (\S+)\s+\d+ [0-9a-f]{12}  (.*)$)");
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw);
        const auto e = entry.match(line);
        if (!e.hasMatch())
            continue;
        const QString file = e.captured(1), what = e.captured(2);
        if (what.startsWith("ver=")) {
            ManifestTable t;
            t.file = file;
            static const QRegularExpression head(
                R"(ver=0x([0-9A-F]{2}) cp=0x([0-9A-F]{2}) flags=0x([0-9A-F]{2}) recs=(\d+) hdrlen=(\d+) reclen=(\d+) fields: (.*))");
            const auto h = head.match(what);
            if (!h.hasMatch())
                continue;
            t.version = h.captured(1).toUInt(nullptr, 16);
            t.codePage = h.captured(2).toUInt(nullptr, 16);
            t.flags = h.captured(3).toUInt(nullptr, 16);
            t.records = h.captured(4).toUInt();
            t.headerLength = h.captured(5).toInt();
            t.recordLength = h.captured(6).toInt();
            t.fields = h.captured(7).split(", ");
            m.tables.push_back(t);
        } else if (what.startsWith("CDX ") || what.startsWith("NDX ")) {
            ManifestIndex ix;
            ix.file = file;
            ix.cdx = what.startsWith("CDX");
            static const QRegularExpression table(R"(table=(\S+))");
            // The index's own folder is put in front of the table's name: a/b.cdx with table=b.dbf
            // gives a/b.dbf.
            ix.table = QFileInfo(file).path() + "/" + table.match(what).captured(1);
            if (ix.cdx) {
                static const QRegularExpression tag(
                    R"((\w+) key='[^']*'(?: for='[^']*')? keys=(\d+))");
                for (auto it = tag.globalMatch(what); it.hasNext();) {
                    const auto t = it.next();
                    ix.tags.push_back({t.captured(1), t.captured(2).toLongLong()});
                }
                // Some indexes are listed by tag names alone, as in tags=A,B. These tags carry -1,
                // which drops the count check and lets Perl XBase fail on them.
                static const QRegularExpression listed(R"(tags=([\w,]+))");
                const auto l = listed.match(what);
                if (l.hasMatch())
                    for (const QString& name : l.captured(1).split(','))
                        ix.tags.push_back({name, -1});
            } else {
                static const QRegularExpression keys(R"(keys=(\d+))");
                ix.tags.push_back({QFileInfo(file).completeBaseName(),
                                   keys.match(what).captured(1).toLongLong()});
            }
            m.indexes.push_back(ix);
        }
    }
    return m;
}

Table::OpenOptions readOnly() {
    Table::OpenOptions o;
    o.readOnly = true;
    return o;
}

// A field name as Perl XBase prints it: the stored bytes, ASCII letters in upper case.
QByteArray perlName(const QString& name) {
    QByteArray b = cp1251::encode(name);
    for (char& c : b)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return b;
}

// Whether the view's records come in ascending order of a field.
bool ascending(Table& t, const QString& field) {
    const int f = t.field(field);
    const char type = t.fieldDef(f).type;
    // Text is compared as stored bytes, padding included, and numbers and dates as numbers. Equal
    // neighbours pass, since a tag may hold duplicates, and an empty view counts as ascending.
    QByteArray lastText;
    long double lastNumber = 0;
    bool firstRow = true;
    for (t.first(); !t.eof(); t.next()) {
        if (type == 'C') {
            const QByteArray v = t.raw(f).toByteArray();
            if (!firstRow && v < lastText)
                return false;
            lastText = v;
        } else {
            // A blank date counts as 0, far below the Julian day of a real one (1 January 1980 is
            // 2444240), so blank dates must come first in the view.
            const long double v =
                type == 'D' ? (t.date(f).isValid() ? t.date(f).toJulianDay() : 0) : t.number(f);
            if (!firstRow && v < lastNumber)
                return false;
            lastNumber = v;
        }
        // Without this flag a negative first number would be taken for a step down from the
        // initial 0.
        firstRow = false;
    }
    return true;
}

} // namespace

class Fixtures : public ::testing::Test {
protected:
    void SetUp() override {
        PHARM_REQUIRE_SHARED("fixtures/xbase/MANIFEST.txt");
        manifest_ = readManifest();
        // The loops over the manifest would pass with nothing to check if parsing failed, so these
        // minimums stop each test before its body runs.
        ASSERT_GE(manifest_.tables.size(), 39u) << "every table of the manifest parsed";
        ASSERT_GE(manifest_.indexes.size(), 17u) << "every NDX and CDX of the manifest parsed";
    }
    Manifest manifest_;
};

TEST_F(Fixtures, HeadersAndFieldsAgreeWithTheManifest) {
    for (const ManifestTable& m : manifest_.tables) {
        SCOPED_TRACE(m.file.toStdString());
        Table t;
        t.open(fixtures() + "/" + m.file, readOnly());
        const TableInfo i = t.info();
        EXPECT_EQ(i.version, m.version);
        EXPECT_EQ(i.codePage, m.codePage);
        EXPECT_EQ(i.flags, m.flags);
        EXPECT_EQ(t.recordCount(), m.records);
        EXPECT_EQ(i.headerLength, m.headerLength);
        EXPECT_EQ(i.recordLength, m.recordLength);
        ASSERT_EQ(t.fieldCount(), m.fields.size());
        for (int f = 0; f < t.fieldCount(); ++f) {
            const FieldDef& d = t.fieldDef(f);
            // Rebuilds the manifest's form of the type: C of width 100 gives C100, N of width 10
            // with 2 decimals gives N10.2. Decimals are shown for N and F only, even where another
            // type has a value there.
            QString desc = QString(QChar(d.type)) + QString::number(d.width);
            if (d.decimals > 0 && (d.type == 'N' || d.type == 'F'))
                desc += "." + QString::number(d.decimals);
            const QString want = m.fields[f];
            EXPECT_TRUE(want.endsWith(" " + desc))
                << want.toStdString() << " / " << desc.toStdString();
            // Names written in other code pages show as garbage in the manifest.
            if (want.section(' ', 0, 0).toLatin1() == want.section(' ', 0, 0).toUtf8()) {
                // A letter outside ASCII takes one byte in Latin-1 but two or more in UTF-8, so
                // the condition lets only plain ASCII names through. section(' ', 0, -2) takes
                // everything before the last blank, which keeps names with blanks whole.
                EXPECT_EQ(d.name, want.section(' ', 0, -2)) << want.toStdString();
            }
        }
    }
}

TEST_F(Fixtures, EveryRecordReadsAsPerlXBaseReadsIt) {
    int compared = 0;
    for (const ManifestTable& m : manifest_.tables) {
        SCOPED_TRACE(m.file.toStdString());
        const QString path = fixtures() + "/" + m.file;
        QList<QByteArray> perl = test::perlDump(path);
        Table t;
        t.open(path, readOnly());
        // The dump has a line for every record, deleted ones included. With those hidden, row
        // would fall out of step with perl.
        t.setShowDeleted(true);
        ASSERT_EQ(perl.size(), qsizetype(t.recordCount()));
        // Perl XBase misreads FPT files with 1-byte blocks; their memos are checked elsewhere.
        const bool skipMemos = t.info().memoBlockSize == 1;
        qsizetype row = 0;
        for (t.first(); !t.eof(); t.next(), ++row) {
            QByteArray line = QByteArray::number(t.recNo()) + '\t' + (t.isDeleted() ? "*" : "");
            for (int f = 0; f < t.fieldCount(); ++f) {
                const FieldDef& d = t.fieldDef(f);
                if (!QByteArray("CNFDLM").contains(d.type))
                    continue;
                // Cuts the memo out of Perl's line instead of adding it to ours: from A=1, M=x and
                // B=2 with tabs between them, A=1 and B=2 remain. Tabs inside values are escaped,
                // so the next tab starts the next field; without one, the memo was the last.
                if (d.type == 'M' && skipMemos) {
                    QByteArray p = perl[row];
                    const qsizetype at = p.indexOf('\t' + perlName(d.name) + '=');
                    const qsizetype end = p.indexOf('\t', at + 1);
                    perl[row] = p.left(at) + (end < 0 ? QByteArray() : p.mid(end));
                    continue;
                }
                QByteArray v;
                if (d.type == 'L') {
                    v = t.isNull(f) ? "" : t.boolean(f) ? "T" : "F";
                } else if (d.type == 'N' || d.type == 'F') {
                    char buf[64];
                    // Ten significant digits without trailing zeros: a stored 12.50 gives 12.5.
                    // The raw bytes decide on blank fields, which must come out empty and not as a
                    // number.
                    std::snprintf(buf, sizeof buf, "%.10g", double(t.number(f)));
                    v = t.raw(f).trimmed().isEmpty() ? QByteArray() : QByteArray(buf);
                } else if (d.type == 'M') {
                    v = cp1251::encode(t.text(f));
                    while (v.endsWith('\x1a') || v.endsWith('\0'))
                        v.chop(1);
                } else {
                    v = t.raw(f).toByteArray();
                    while (v.endsWith(' '))
                        v.chop(1);
                }
                // The backslash goes first: done after the tab, it would double the backslash just
                // put in for it. Logicals and numbers can hold none of these characters.
                if (d.type != 'L' && d.type != 'N' && d.type != 'F')
                    v.replace("\\", "\\\\")
                        .replace("\t", "\\t")
                        .replace("\r", "\\r")
                        .replace("\n", "\\n");
                line += '\t' + perlName(d.name) + '=' + v;
            }
            ASSERT_EQ(line, perl[row]) << "record " << t.recNo();
            ++compared;
        }
    }
    EXPECT_GT(compared, 11000);
}

TEST_F(Fixtures, EveryTagIsWalkedInPerlXBasesOrderWithTheManifestsKeyCount) {
    for (const ManifestIndex& ix : manifest_.indexes) {
        const QString table = fixtures() + "/" + ix.table;
        const QString index = fixtures() + "/" + ix.file;
        for (const ManifestTag& tag : ix.tags) {
            SCOPED_TRACE((ix.file + " " + tag.name).toStdString());
            Table t;
            t.open(table, readOnly());
            t.setIndexFiles("\"" + index + "\"");
            t.setIndex(tag.name);
            // Deleted records keep their keys in an index, so with them hidden the walk would fall
            // short of the manifest's count.
            t.setShowDeleted(true);
            const std::vector<std::uint32_t> ours = test::walk(t);
            if (tag.keys >= 0) {
                EXPECT_EQ(qint64(ours.size()), tag.keys);
            }
            // Perl XBase cannot type keys of Visual FoxPro database tables; walk those only.
            QStringList args{test::script("xbase/walk.pl"), table, index};
            if (ix.cdx)
                args << tag.name;
            const test::Run r = test::run(test::perl(), args);
            // A failing script is accepted only for a tag listed without a key count; for a
            // counted tag the mismatch with -1 reports the script's error output.
            if (r.code != 0) {
                EXPECT_EQ(tag.keys, -1) << r.err.toStdString();
                continue;
            }
            std::vector<std::uint32_t> perl;
            // Only the record number before the first tab is kept. The two lists must agree in
            // order too, so records with equal keys have to come in the same sequence.
            for (const QByteArray& line : r.out.split('\n'))
                if (!line.isEmpty())
                    perl.push_back(line.left(line.indexOf('\t')).toUInt());
            EXPECT_EQ(ours, perl);
        }
    }
}

TEST_F(Fixtures, VisualFoxProNullFlagsAndDateTimes) {
    // javadbf's bug93 table: eleven nullable fields; D_FLAG is null where its flag bit is set.
    Table t;
    t.open(fixtures() + "/javadbf/bug93/testfile.dbf", readOnly());
    t.gotoRecord(1);
    EXPECT_TRUE(t.isNull(u"D_FLAG"));
    EXPECT_FALSE(t.value(u"D_FLAG").isValid());
    EXPECT_EQ(t.date(u"D_START"), QDate(2020, 3, 27));
    EXPECT_EQ(t.date(u"DT_START"), QDate(2020, 3, 27));
    EXPECT_EQ(t.text(u"TM_START"), "09:30:10");
    EXPECT_TRUE(t.text(u"INFO").startsWith("L*site=\"07GHC\""));
    // The same field with its flag clear, which shows that the null above comes from the record
    // and not from the field's definition.
    t.gotoRecord(6);
    EXPECT_FALSE(t.isNull(u"D_FLAG"));
    EXPECT_EQ(t.text(u"D_FLAG"), "10");
    EXPECT_EQ(t.date(u"D_START"), QDate(2021, 3, 9));
}

TEST_F(Fixtures, TagsWithConditionsAreReadButNotKeptUpToDate) {
    TempDir dir;
    for (const char* f : {"rooms.dbf", "rooms.cdx"})
        ASSERT_TRUE(QFile::copy(fixtures() + "/perl-dbd-xbase/" + f, dir.file(f)));
    Table t;
    t.open(dir.file("rooms.dbf"));
    try {
        t.setIndexFiles("rooms.cdx");
        ADD_FAILURE() << "attached a tag it cannot maintain to a writable table";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Usage);
        EXPECT_NE(e.message().indexOf("FOR condition"), -1) << e.what();
    }
    t.close();
    t.open(dir.file("rooms.dbf"), readOnly());
    t.setIndexFiles("rooms.cdx");
    t.setIndex("film");
    EXPECT_EQ(test::walk(t).size(), 6u);
}

// Random edits and appends through every tag of a compound file made elsewhere; afterwards each
// tag is ascending, holds every record once and reads back the same in Perl XBase.
void churn(const QString& path, const QString& index, const QStringList& fields, int ops,
           unsigned seed) {
    Table t;
    t.open(path, Share::Exclusive);
    t.setIndexFiles(index);
    // A fixed seed makes a failing run repeatable. The plain remainder is used below in place of
    // the standard distributions, whose results may differ between libraries.
    std::mt19937 rng(seed);
    for (int op = 0; op < ops; ++op) {
        // Operations 0, 3, 6 and so on append, which makes (ops + 2) / 3 new records, 134 for 400.
        // The caller's record count relies on this.
        if (op % 3 == 0) {
            t.append();
        } else {
            t.gotoRecord(1 + rng() % t.recordCount());
            t.edit();
        }
        for (const QString& f : fields) {
            const FieldDef& d = t.fieldDef(t.field(f));
            // Values are chosen to fit and to collide. Six first characters, a blank among them,
            // with 0 to 49 give 300 texts in mixed case; a number reaches 99999 from width 5 on,
            // else 98, or 99.98 with decimals.
            if (d.type == 'C')
                t.setText(
                    f,
                    QString("%1%2").arg(QChar(QLatin1Char("AZaz M"[rng() % 6]))).arg(rng() % 50));
            else if (d.type == 'D')
                t.setDate(f, QDate(1980, 1, 1).addDays(rng() % 12000));
            else
                t.setNumber(f, d.decimals ? (long double)(rng() % 9999) / 100
                                          : (long double)(rng() % (d.width >= 5 ? 100000 : 99)));
        }
        t.post();
    }
}

TEST_F(Fixtures, AMultiTagCompoundIndexStaysInOrderThroughChanges) {
    // tags[i] is checked against fields[i], so the two lists must run in parallel: NUMBERIX is
    // expected in the order of INTNUMBER.
    struct Case {
        const char* folder;
        QStringList files;
        QString table, index;
        // Tags and their fields; TEST10K's character tags follow a collation other than
        // byte order, which the engine does not keep, so only its other tags are changed.
        QStringList tags, fields;
        std::uint32_t records;
        int ops;
    } cases[] = {
        {"made-here/harbour",
         {"hbfox.dbf", "hbfox.fpt", "hbfox.cdx"},
         "hbfox.dbf",
         "hbfox.cdx",
         {"NUMBERIX", "NAME"},
         {"INTNUMBER", "NAME"},
         40,
         400},
        {"xsharp/rdd-tests",
         {"TEST10K.DBF", "TEST10K.CDX"},
         "TEST10K.DBF",
         "TEST10K.CDX",
         {"AGE", "HIREDATE", "SALARY", "STATE"},
         {"AGE", "HIREDATE", "SALARY", "STATE"},
         10000,
         600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        TempDir dir;
        for (const QString& f : c.files) {
            ASSERT_TRUE(QFile::copy(fixtures() + "/" + c.folder + "/" + f, dir.file(f)));
            // QFile::copy takes the permissions along, so a copy of a read-only fixture could not
            // be opened for writing.
            QFile::setPermissions(dir.file(f), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        const QString path = dir.file(c.table);
        churn(path, c.index, c.fields, c.ops, 5);
        // A fresh read-only open for each tag, so that the checks see what churn left in the files
        // and nothing held in memory.
        for (int i = 0; i < c.tags.size(); ++i) {
            SCOPED_TRACE(c.tags[i].toStdString());
            Table t;
            t.open(path, readOnly());
            t.setIndexFiles(c.index);
            t.setIndex(c.tags[i]);
            t.setShowDeleted(true);
            std::vector<std::uint32_t> ours = test::walk(t);
            EXPECT_EQ(ours, test::perlWalk(path, dir.file(c.index), c.tags[i]));
            // Walks the tag again and judges by the field values themselves, so an error shared by
            // both index readers would still show.
            EXPECT_TRUE(ascending(t, c.fields[i]));
            // Sorting loses the walk's order, so this comes after the comparison with Perl XBase.
            // Equality with 1 to n rules out both lost and doubled records.
            std::sort(ours.begin(), ours.end());
            std::vector<std::uint32_t> all(t.recordCount());
            std::iota(all.begin(), all.end(), 1u);
            EXPECT_EQ(ours, all) << "every record once";
            // The 40 records of the first case become 174 after 400 operations, the 10000 of the
            // second 10200 after 600.
            EXPECT_EQ(t.recordCount(), c.records + std::uint32_t((c.ops + 2) / 3));
        }
    }
}
