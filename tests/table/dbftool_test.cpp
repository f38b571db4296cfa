// dbftool, the support staff's command-line tool: each subcommand on real files, its output,
// and its exit codes and messages on errors.
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

// Each call is a run of its own, so the steps of a test share only the files on disk.
test::Run dbftool(const QStringList& args) {
    return test::run(test::binDir() + "/dbftool", args);
}

} // namespace

TEST(Dbftool, CreateAppendIndexAndDumpRoundTrip) {
    TempDir dir;
    const QString t = dir.file("orders.dbf");
    test::Run r = dbftool({"create", t, "--format", "foxpro2", "IntNumber;N;8;0", "Name;C;20;0",
                           "Date;D;8;0", "Sum;N;10;2", "Sent;L;1;0", "Text;M;10;0"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The rows are chosen so that three orders differ: by record 1, 2, 3, by IntNumber 2, 3, 1 and
    // by Name 3, 2, 1. A dump that ignored its index would show at once. The last row leaves the
    // date and the logical blank.
    const char* rows[][6] = {
        {"IntNumber=3", "Name=Йод", "Date=2024-05-31", "Sum=12.5", "Sent=T",
         "Text=две\tстроки\nтекста"},
        {"IntNumber=1", "Name=Аспирин", "Date=1999-12-31", "Sum=-0.25", "Sent=F", "Text="},
        {"IntNumber=2", "Name=Zinc", "Date=", "Sum=0", "Sent=", "Text=x"},
    };
    for (const auto& row : rows) {
        QStringList args{"append", t};
        for (const char* v : row)
            args << QString::fromUtf8(v);
        r = dbftool(args);
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    EXPECT_EQ(r.out, "3\n") << "append prints the new record's number";

    r = dbftool({"dump", t});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // A tab or line break inside a memo is written as \t or \n, which keeps a record on one line
    // and its columns apart. Sums get the field's two decimals, so 12.5 shows as 12.50.
    EXPECT_EQ(QString::fromUtf8(r.out),
              QString::fromUtf8("RECNO\tINTNUMBER\tNAME\tDATE\tSUM\tSENT\tTEXT\n"
                                "1\t3\tЙод\t2024-05-31\t12.50\tT\tдве\\tстроки\\nтекста\n"
                                "2\t1\tАспирин\t1999-12-31\t-0.25\tF\t\n"
                                "3\t2\tZinc\t\t0.00\t\tx\n"));

    ASSERT_EQ(dbftool({"index", t, "--cdx", dir.file("orders.cdx"), "NumberIx", "IntNumber"}).code,
              0);
    ASSERT_EQ(dbftool({"index", t, "--ndx", dir.file("name.ndx"), "Name"}).code, 0);
    // The tag was created as NumberIx; asking for numberix shows that case does not count.
    r = dbftool({"dump", t, "--index", dir.file("orders.cdx"), "--tag", "numberix"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // lines[0] is the heading, so lines[1] holds the first record shown: number 2, whose IntNumber
    // is 1.
    QList<QByteArray> lines = r.out.split('\n');
    EXPECT_TRUE(lines[1].startsWith("2\t1\t") && lines[2].startsWith("3\t2\t") &&
                lines[3].startsWith("1\t3\t"))
        << r.out.toStdString();
    // An NDX holds a single key, so no tag is named. In Windows-1251 Z is 0x5A, А 0xC0 and Й 0xC9,
    // which gives records 3, 2, 1.
    r = dbftool({"dump", t, "--index", dir.file("name.ndx")});
    lines = r.out.split('\n');
    EXPECT_TRUE(lines[1].startsWith("3\t") && lines[2].startsWith("2\t") &&
                lines[3].startsWith("1\t"))
        << "Latin before Cyrillic in byte order: " << r.out.toStdString();
    EXPECT_EQ(test::perlWalk(t, dir.file("name.ndx")), (std::vector<std::uint32_t>{3, 2, 1}));

    // Three line ends are the heading and two records: record 1 passes by its Sum of 12.5, record
    // 3 by its name, and record 2 with -0.25 drops out.
    r = dbftool({"dump", t, "--filter", "Sum > 0 .OR. Name = 'Zinc'"});
    EXPECT_EQ(r.out.count('\n'), 3) << r.out.toStdString();
    r = dbftool({"dump", t, "--index", dir.file("name.ndx"), "--fields", "sum, Name"});
    EXPECT_EQ(
        QString::fromUtf8(r.out),
        QString::fromUtf8("RECNO\tSUM\tNAME\n3\t0.00\tZinc\n2\t-0.25\tАспирин\n1\t12.50\tЙод\n"))
        << "the fields named, in their order, in the index's order";

    r = dbftool({"info", t});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QString info = QString::fromUtf8(r.out);
    for (const char* part :
         {"version 0xF5 (FoxPro 2 with FPT memo)", "code page 0xC9 (Windows-1251 (Russian))",
          "records 3", "INTNUMBER  N   8 0", "SUM        N  10 2", "memo ", "block size 64",
          "tag NUMBERIX: key \"IntNumber\", key length 8 (numeric), 3 keys"})
        EXPECT_NE(info.indexOf(QString::fromUtf8(part)), -1) << part << "\n" << info.toStdString();
    // The NDX was made without a tag name; the tool shows the file's base name in its place. Key
    // length 20 is the width of Name.
    r = dbftool({"info", dir.file("name.ndx")});
    EXPECT_NE(QString::fromUtf8(r.out).indexOf(
                  "tag name: key \"Name\", key length 20 (character), 3 keys"),
              -1)
        << r.out.toStdString();
}

TEST(Dbftool, DeletedRecordsShowOnlyWhenAsked) {
    TempDir dir;
    const QString t = dir.file("g.dbf");
    ASSERT_EQ(dbftool({"create", t, "--format", "clipper", "Name;C;80;0"}).code, 0);
    for (const char* n : {"Name=A", "Name=B", "Name=C"})
        ASSERT_EQ(dbftool({"append", t, n}).code, 0);
    {
        // The braces close the table before dbftool opens the file.
        Table v;
        v.open(t);
        v.gotoRecord(2);
        v.deleteRecord();
    }
    // Deleting only marks the record, so C keeps number 3.
    EXPECT_EQ(dbftool({"dump", t}).out, "RECNO\tNAME\n1\tA\n3\tC\n");
    EXPECT_EQ(dbftool({"dump", t, "--deleted"}).out,
              "RECNO\tDELETED\tNAME\n1\t\tA\n2\t*\tB\n3\t\tC\n");
    const QByteArray dbf = test::readFile(t);
    // 0x03 is the version byte of a table without a memo; byte 29 holds the code page mark, the
    // 0xC9 that info reports as Windows-1251.
    EXPECT_EQ(dbf[0], '\x03');
    EXPECT_EQ(dbf[29], '\xC9');
}

TEST(Dbftool, ErrorsGoToStderrWithAnExitCode) {
    TempDir dir;
    const QString t = dir.file("t.dbf");
    // N is three wide, so the 1000 tried below is one digit too long.
    ASSERT_EQ(dbftool({"create", t, "--format", "foxpro2", "N;N;3;0", "NAME;C;5;0"}).code, 0);
    const QByteArray before = test::readFile(t);
    // Code 2 stands for a malformed command line, 1 for a well-formed command that fails on its
    // files, fields or values. Where NAME=x comes before a bad value, a record written before all
    // values are checked would change the file.
    struct Case {
        QStringList args;
        int code;
        const char* message;
    } cases[] = {
        {{}, 2, "usage: dbftool"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"create", dir.file("x.dbf"), "--format", "dbase7", "A;C;1;0"},
         2,
         "--format is foxpro2 or clipper"},
        {{"create", dir.file("x.dbf"), "--format", "clipper", "A;Q;1;0"},
         1,
         "field entry \"A;Q;1;0\""},
        {{"info", dir.file("missing.dbf")}, 1, "missing.dbf: file not found"},
        {{"dump", t, "--filter", "NOSUCH = 1"}, 1, "unknown field NOSUCH"},
        // Nested without end: a clear error, not an overflowed stack.
        {{"dump", t, "--filter", QString(10000, '(') + ".T." + QString(10000, ')')},
         1,
         "nested deeper than 200 levels"},
        {{"dump", t, "--filter", QString(60000, '!') + ".T."}, 1, "nested deeper than 200 levels"},
        {{"dump", t, "--filter", ".T." + QString(".OR. .T.").repeated(10000)},
         1,
         "nested deeper than 1000 levels"},
        {{"dump", t, "--tag", "X"}, 2, "--tag needs --index"},
        {{"dump", t, "--fields"}, 2, "--fields needs a value"},
        {{"dump", t, "--fields", "NAME,WHAT"}, 1, "WHAT"},
        {{"append", t, "N=1000"}, 1, "does not fit field N N 3"},
        {{"append", t, "NAME=x", "N=1000"}, 1, "does not fit field N N 3"},
        {{"append", t, "NAME=x", "WHAT=1"}, 1, "has no field WHAT"},
        {{"append", t, "NAME"}, 2, "expected NAME=VALUE"},
        {{"index", t, "--ndx", dir.file("x.ndx")}, 2, "index FILE --ndx OUT KEY"},
        {{"index", t, "--ndx", dir.file("x.ndx"), "NOSUCH"}, 1, "is not a field"},
    };
    // The empty standard output also means that a bad filter or field is found before dump prints
    // its heading.
    for (const Case& c : cases) {
        const test::Run r = dbftool(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString();
        EXPECT_NE(QString::fromUtf8(r.err).indexOf(QString::fromUtf8(c.message)), -1)
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << c.args.join(' ').toStdString();
    }
    EXPECT_EQ(test::readFile(t), before) << "failed appends write nothing";
    // Two cases above tried to create this file; a refused create leaves nothing behind.
    EXPECT_FALSE(QFileInfo::exists(dir.file("x.dbf")));
}
