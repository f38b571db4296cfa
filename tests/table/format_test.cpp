// Table files: what the engine writes is what Perl XBase and python3-dbfread read, what
// python3-dbf writes the engine reads, values go in and out of fields as the client expects, and
// bad files fail with errors that name the file and the fault.
#include "pharm/cp1251.h"
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

// Each entry is name, type, width and decimals. A record is 66 bytes: the deletion flag and 8 + 20
// + 8 + 10 + 10 + 8 + 1. Tests below reckon byte positions from this layout, so a change here
// moves them.
const QStringList kArchiveHeader = {"IntNumber;N;8;0", "Number;C;20;0", "Date;D;8;0", "Sum;N;10;2",
                                    "Text;M;10;0",     "Delay;N;8;0",   "Sent;L;1;0"};

struct Order {
    int number;
    QString code;
    QDate date;
    double sum;
    QString text;
    bool sent;
};

// The samples cover a memo of several lines, lower case and Ё, a negative fraction, a zero sum, a
// leap day and a memo left out. Tests match them to records by position: orders()[i] is record i +
// 1.
const std::vector<Order>& orders() {
    static const std::vector<Order> o = {
        {1, "aab0457", QDate(2024, 5, 31), 12345.5, "Аптека №1\r\nул. Ленина, 5\r\nСрочно!", true},
        {2, "Ёж-ЯЮ", QDate(1999, 12, 31), -0.25, "", false},
        {3, "z", QDate(2000, 2, 29), 0, QString(300, QChar(0x0416)),
         true}, // more than one memo block
    };
    return o;
}

// Leaves a table of four records, the three orders and one of nulls, and closes it when t goes out
// of scope, so callers can read the finished files from disk at once.
void writeOrders(const QString& path, Format format) {
    createTable(path, format, kArchiveHeader);
    Table t;
    t.open(path, Share::Exclusive);
    for (const Order& o : orders()) {
        t.append();
        t.setInteger(u"IntNumber", o.number);
        t.setText(u"Number", o.code);
        t.setDate(u"Date", o.date);
        t.setNumber(u"Sum", o.sum);
        if (!o.text.isEmpty())
            t.setText(u"Text", o.text);
        t.setNumber(u"Delay", 3);
        t.setBoolean(u"Sent", o.sent);
        t.post();
    }
    // One record left with nulls only.
    t.append();
    t.setNull(u"Number");
    t.post();
}

QByteArray bytesOf(const QString& s) {
    return cp1251::encode(s);
}

QByteArray escapedText(const QString& s) {
    QByteArray b = bytesOf(s);
    b.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n");
    return b;
}

} // namespace

TEST(TableFiles, WhatWeWritePerlXBaseAndDbfreadReadAlike) {
    for (Format format : {Format::FoxPro2, Format::Clipper}) {
        SCOPED_TRACE(format == Format::FoxPro2 ? "FoxPro 2" : "Clipper");
        TempDir dir;
        const QString path = dir.file("OrdersH.dbf");
        writeOrders(path, format);

        // The header as the formats have it.
        const QByteArray dbf = test::readFile(path);
        // Read as unsigned, since a plain char may be negative: 0xF5 would come out as -11 and not
        // match.
        const auto* h = reinterpret_cast<const unsigned char*>(dbf.constData());
        EXPECT_EQ(h[0], format == Format::FoxPro2 ? 0xF5 : 0x83);
        EXPECT_EQ(h[29], 0xC9) << "code page byte";
        EXPECT_EQ(h[4], 4) << "record count";
        // 32 bytes of table header, 32 for each of the seven fields and one closing byte make 257.
        // That exceeds one byte, so both halves count, low byte first: 1 and 1.
        EXPECT_EQ(h[8] | (h[9] << 8), 32 + 32 * 7 + 1);
        EXPECT_EQ(dbf.back(), '\x1a') << "end-of-file mark";
        // Field names are stored in upper case and padded with zero bytes. The length is given
        // because the literal's own zero would otherwise end it at nine characters.
        EXPECT_EQ(dbf.mid(32, 10), QByteArray("INTNUMBER\0", 10));
        // FoxPro keeps each field's offset in its descriptor; dBase leaves it 0.
        EXPECT_EQ(h[32 + 32 + 12], format == Format::FoxPro2 ? 9 : 0);
        const QString memo = dir.file(format == Format::FoxPro2 ? "OrdersH.fpt" : "OrdersH.dbt");
        ASSERT_TRUE(QFileInfo::exists(memo));
        if (format == Format::FoxPro2) {
            const QByteArray fpt = test::readFile(memo);
            // The block size is stored high byte first, unlike the numbers in the DBF header: 0x00
            // 0x40 is 64.
            EXPECT_EQ(fpt.mid(6, 2), QByteArray("\0\x40", 2)) << "block size 64";
            EXPECT_EQ(fpt.size() % 64, 0);
        }

        // Perl XBase.
        const QList<QByteArray> perl = test::perlDump(path);
        ASSERT_EQ(perl.size(), 4);
        for (std::size_t i = 0; i < orders().size(); ++i) {
            const Order& o = orders()[i];
            // Two tabs follow the record number because the deletion mark between them is empty.
            // 'g' with 10 digits writes the sums as the dump does: 12345.5, -0.25 and 0.
            const QByteArray expected =
                QByteArray::number(i + 1) + "\t\tINTNUMBER=" + QByteArray::number(o.number) +
                "\tNUMBER=" + escapedText(o.code) +
                "\tDATE=" + o.date.toString("yyyyMMdd").toLatin1() +
                "\tSUM=" + QByteArray::number(o.sum, 'g', 10) + "\tTEXT=" + escapedText(o.text) +
                "\tDELAY=3\tSENT=" + (o.sent ? "T" : "F");
            EXPECT_EQ(perl[qsizetype(i)], expected);
        }
        EXPECT_EQ(perl[3], "4\t\tINTNUMBER=\tNUMBER=\tDATE=\tSUM=\tTEXT=\tDELAY=\tSENT=");

        // python3-dbfread.
        const test::Run r = test::run(test::python(), {test::script("dbfread_dump.py"), path});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        // Four records and a first line that is not one, hence i + 1 below and lines[4] for the
        // record of nulls.
        ASSERT_EQ(lines.size(), 5);
        for (std::size_t i = 0; i < orders().size(); ++i) {
            const Order& o = orders()[i];
            const QJsonObject v =
                QJsonDocument::fromJson(lines[qsizetype(i + 1)]).object()["values"].toObject();
            EXPECT_EQ(v["INTNUMBER"].toInt(), o.number);
            EXPECT_EQ(v["NUMBER"].toString(), o.code);
            EXPECT_EQ(v["DATE"].toString(), o.date.toString(Qt::ISODate));
            EXPECT_DOUBLE_EQ(v["SUM"].toDouble(), o.sum);
            EXPECT_EQ(v["TEXT"].toString(), o.text);
            EXPECT_EQ(v["SENT"].toBool(), o.sent);
        }
        // Null has to be asked for outright: on a JSON null toInt() gives 0 and toBool() false,
        // which would pass for real values.
        const QJsonObject nulls = QJsonDocument::fromJson(lines[4]).object()["values"].toObject();
        EXPECT_TRUE(nulls["DATE"].isNull());
        EXPECT_TRUE(nulls["SENT"].isNull());
        EXPECT_TRUE(nulls["INTNUMBER"].isNull());
    }
}

// In exclusive use appends are written in batches: every change in between, reading back,
// emptying and closing must still see and leave exactly the rows posted.
TEST(TableFiles, ExclusiveAppendsWrittenInBatchesLeaveEveryRowInPlace) {
    TempDir dir;
    const QString path = dir.file("t.dbf");
    // A record takes 209 bytes: the deletion flag, 200 for NAME and 8 for N. The file size check
    // at the end counts on that.
    createTable(path, Format::FoxPro2, QStringList{"NAME;C;200;0", "N;N;8;0"});
    std::map<int, QByteArray> rows; // recno -> expected Perl XBase line without the recno
    const auto line = [](bool deleted, const QString& name, int n) {
        return QByteArray(deleted ? "*" : "") + "\tNAME=" + cp1251::encode(name) +
               "\tN=" + QByteArray::number(n);
    };
    {
        Table t;
        t.open(path, {.share = Share::Exclusive, .gatherAppends = true});
        for (int i = 1; i <= 9000; ++i) {
            // Record numbers start again at 1 here, so from now on row i is record i - 2499 and
            // the last, 9000, is record 6501. The expected rows are cleared in step.
            if (i == 2500) { // emptied with appends pending: they are gone, the rest follows
                t.emptyTable();
                rows.clear();
            }
            // An index attached with appends pending (built earlier, so it lacks the rows in
            // between; the table's bytes are what matters here): from then on every append is
            // written at once, after the pending ones.
            if (i == 7000)
                t.buildIndex("n.ndx", "", "N");
            if (i == 7100)
                t.setIndexFiles("n.ndx");
            t.append();
            t.setText(u"NAME", QString("Строка %1").arg(i));
            t.setInteger(u"N", i);
            t.post();
            const int r = int(t.recNo());
            rows[r] = line(false, QString("Строка %1").arg(i), i);
            // The three targets lie just behind the newest row, where appends may still be
            // pending. At i = 2991 the newest record is 492: 489 gets N = -2991, 491 is deleted
            // and 490 must read back 2989.
            if (i % 997 == 0) { // an appended row changed, another deleted, one read back
                ASSERT_TRUE(t.gotoRecord(std::uint32_t(r - 3)));
                t.edit();
                t.setInteger(u"N", -i);
                t.post();
                rows[r - 3] = line(false, t.text(u"NAME"), -i);
                ASSERT_TRUE(t.gotoRecord(std::uint32_t(r - 1)));
                rows[r - 1] = line(true, t.text(u"NAME"), int(t.integer(u"N")));
                t.deleteRecord();
                ASSERT_TRUE(t.gotoRecord(std::uint32_t(r - 2)));
                EXPECT_EQ(t.integer(u"N"), i - 2);
                EXPECT_EQ(t.recordCount(), std::uint32_t(r));
            }
        }
        t.close();
    }
    const QList<QByteArray> perl = test::perlDump(path);
    ASSERT_EQ(perl.size(), qsizetype(rows.size()));
    for (const auto& [r, want] : rows)
        ASSERT_EQ(perl[r - 1], QByteArray::number(r) + '\t' + want) << r;
    // One end-of-file mark right after the last record.
    const QByteArray bytes = test::readFile(path);
    // 97 bytes of header, 6501 records of 209 and the end mark make 1358807. An exact size leaves
    // no room for a second mark or for gaps between batches.
    const int headerLength = 32 + 32 * 2 + 1;
    EXPECT_EQ(bytes.size(), headerLength + qsizetype(rows.size()) * 209 + 1);
    EXPECT_EQ(bytes.back(), '\x1A');
}

TEST(TableFiles, WeReadWhatPythonDbfWrites) {
    TempDir dir;
    const test::Run r = test::run(test::python(), {test::script("pydbf_write.py"), dir.path()});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    for (const char* name : {"db3.dbf", "fp.dbf", "vfp.dbf"}) {
        SCOPED_TRACE(name);
        Table t;
        Table::OpenOptions o;
        o.readOnly = true;
        t.open(dir.file(name), o);
        ASSERT_EQ(t.recordCount(), 3u);
        t.first();
        EXPECT_EQ(t.integer(u"NUM"), 1);
        EXPECT_EQ(t.text(u"name"), "Аспирин табл. 500мг");
        EXPECT_EQ(t.text(u"NOTES"), "Первая строка\r\nвторая");
        EXPECT_EQ(t.date(u"BORN"), QDate(2024, 5, 31));
        EXPECT_TRUE(t.boolean(u"ACTIVE"));
        EXPECT_EQ(double(t.number(u"PRICE")), 12.5);
        t.next();
        EXPECT_EQ(t.text(u"NAME"), "Йод р-р 5% 10мл");
        EXPECT_TRUE(t.isNull(u"NOTES"));
        EXPECT_EQ(double(t.number(u"PRICE")), -3.25);
        EXPECT_FALSE(t.boolean(u"ACTIVE"));
        t.next();
        // 700 characters need more than one 512-byte dBase block, so the reader has to go on past
        // the first.
        EXPECT_EQ(t.text(u"NOTES"), QString(700, QLatin1Char('x')));
        EXPECT_TRUE(t.isNull(u"BORN"));
        t.next();
        EXPECT_TRUE(t.eof());
    }
}

TEST(TableFields, ClientTypesFollowTypeWidthAndDecimals) {
    // For N without decimals the width decides: four digits reach 9999 and fit 16 bits, five reach
    // 99999 and do not. Decimals make it Float, and F is Float even without them. The last case
    // has a lower-case type and width 0, and still gives a date.
    struct Case {
        const char* entry;
        ClientType type;
    } cases[] = {
        {"A;C;13;0", ClientType::Text},    {"A;N;4;0", ClientType::SmallInt},
        {"A;N;5;0", ClientType::Integer},  {"A;N;10;2", ClientType::Float},
        {"A;N;2;0", ClientType::SmallInt}, {"A;F;10;0", ClientType::Float},
        {"A;D;8;0", ClientType::Date},     {"A;L;1;0", ClientType::Boolean},
        {"A;M;10;0", ClientType::Memo},    {"A;d;0;0", ClientType::Date},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseFieldEntry(c.entry).clientType(), c.type) << c.entry;
    // Blanks around the parts are dropped, and a date gets its fixed width of 8 when none is
    // given.
    const FieldDef d = parseFieldEntry(" Date ; D ; ; ");
    EXPECT_EQ(d.name, "Date");
    EXPECT_EQ(d.width, 8);
}

TEST(TableFields, BadFieldEntriesAreRefusedNamingTheEntry) {
    // Among them are a name that starts with a digit, one in Cyrillic, one of twelve characters, a
    // C of 255, an N of 21, and an N of 5 with 4 decimals, where the point leaves no room for a
    // digit before it.
    for (const char* entry :
         {"", "A", "1A;C;10;0", "ДАТА;D;8;0", "TOOLONGNAME1;C;10;0", "A;X;10;0", "A;C;0;0",
          "A;C;255;0", "A;N;21;0", "A;N;5;4", "A;D;6;0", "A;M;4;0", "A;C;ten;0", "A;C;10;0;9"}) {
        try {
            parseFieldEntry(entry);
            ADD_FAILURE() << "accepted " << entry;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Value);
            EXPECT_NE(e.message().indexOf(QString::fromUtf8(entry)), -1) << e.what();
        }
    }
    try {
        parseFieldEntries({"Name;C;10;0", "NAME;N;5;0"});
        ADD_FAILURE() << "a second field of one name";
    } catch (const Error& e) {
        EXPECT_NE(e.message().indexOf("second field"), -1);
    }
}

TEST(TableFields, ValuesGoInAndComeOutAsTheClientExpects) {
    TempDir dir;
    const QString path = dir.file("t.dbf");
    createTable(path, Format::FoxPro2,
                QStringList{"NAME;C;10;0", "ORDER;N;5;0", "PRICE;N;10;2", "VAT;N;2;0", "D;D;8;0",
                            "L;L;1;0"});
    Table t;
    t.open(path);
    // All cases run on this one record, which stays in editing and is never posted; t.cancel()
    // drops it after the last one.
    t.append();
    // Each text is set and then checked as stored bytes, as a value and for null. Text is cut or
    // padded to 10 bytes, one per character, and characters outside the code page become question
    // marks. 10.125 rounds away from zero to 10.13, and -0.004 loses its minus sign along with its
    // last digit. The literal for a€b is split so that b is not read as part of the hex escape.
    struct Case {
        const char* field;
        QString text;
        const char* stored; // raw bytes
        QVariant value;     // value() afterwards; invalid for null
    } cases[] = {
        {"NAME", "Йод", "\xC9\xEE\xE4       ", QString("Йод")},
        {"NAME", "Очень длинное имя", "\xCE\xF7\xE5\xED\xFC \xE4\xEB\xE8\xED",
         QString("Очень длин")},
        {"NAME", "a€b",
         "a\x88"
         "b       ",
         QString("a€b")},
        {"NAME", "日本", "??        ", QString("??")},
        {"NAME", "", "          ", QVariant()},
        {"ORDER", "12", "   12", 12},
        {"ORDER", " -7 ", "   -7", -7},
        {"ORDER", "", "     ", QVariant()},
        {"PRICE", "12,5", "     12.50", 12.5},
        {"PRICE", "10.125", "     10.13", 10.13},
        {"PRICE", "-0.004", "      0.00", 0.0},
        {"PRICE", "1e3", "   1000.00", 1000.0},
        {"VAT", "20", "20", 20},
        {"D", "2024-05-31", "20240531", QDate(2024, 5, 31)},
        {"D", "29.02.2000", "20000229", QDate(2000, 2, 29)},
        {"D", "", "        ", QVariant()},
        {"L", "T", "T", true},
        {"L", "n", "F", false},
        {"L", "", " ", QVariant()},
    };
    for (const Case& c : cases) {
        const int f = t.field(QString::fromLatin1(c.field));
        t.setText(f, c.text);
        EXPECT_EQ(t.raw(f), QByteArrayView(c.stored)) << c.field << " " << c.text.toStdString();
        EXPECT_EQ(t.value(f), c.value) << c.field << " " << c.text.toStdString();
        EXPECT_EQ(t.isNull(f), !c.value.isValid()) << c.field;
    }
    // Values that do not fit leave the field as it was and say why.
    struct Bad {
        const char* field;
        QVariant value;
        const char* fault;
    } bad[] = {
        {"ORDER", 123456, "does not fit field ORDER N 5"},
        {"PRICE", 123456789.0, "does not fit field PRICE N 10.2"},
        {"VAT", 100, "does not fit"},
        {"ORDER", QString("abc"), "is not a number"},
        {"D", QString("31.02.2024"), "is not a date"},
        {"L", QString("maybe"), "is not a logical"},
    };
    // 123456 has six digits for a width of 5, 100 has three for 2, and 123456789.00 needs twelve
    // characters for 10. The other three are refused for what they say, not for their length.
    for (const Bad& b : bad) {
        const int f = t.field(QString::fromLatin1(b.field));
        // A good value goes in first, so that a field wiped or half written by the refused call
        // would differ from before.
        t.setText(f, b.field[0] == 'D' ? "2024-01-01" : b.field[0] == 'L' ? "T" : "1");
        const QByteArray before = t.raw(f).toByteArray();
        try {
            t.setValue(f, b.value);
            ADD_FAILURE() << "accepted " << b.field << " = " << b.value.toString().toStdString();
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Value);
            EXPECT_NE(e.message().indexOf(b.fault), -1) << e.what();
            EXPECT_NE(e.message().indexOf(path), -1) << e.what();
        }
        EXPECT_EQ(t.raw(f), before);
    }
    t.cancel();
    // Setting outside editing is a usage error, not a silent change.
    EXPECT_THROW(t.setText(0, "x"), Error);
}

TEST(TableMemos, RewrittenInPlaceWhenTheyFitAppendedWhenTheyGrow) {
    TempDir dir;
    const QString path = dir.file("m.dbf");
    createTable(path, Format::FoxPro2, QStringList{"ID;N;3;0", "TEXT;M;10;0"});
    Table t;
    t.open(path, Share::Exclusive);
    for (int i = 1; i <= 2; ++i) {
        t.append();
        t.setInteger(u"ID", i);
        // With the 8 bytes in front of each memo's text these 14 characters take 22 bytes, well
        // within one 64-byte block.
        t.setText(u"TEXT", QString("первый текст %1").arg(i));
        t.post();
    }
    const int text = t.field(u"TEXT");
    t.first();
    // The memo field holds only the number of the text's first block, so equal raw bytes mean the
    // text has not moved.
    const QByteArray firstBlock = t.raw(text).toByteArray();
    const qint64 sizeBefore = QFileInfo(dir.file("m.fpt")).size();
    t.edit();
    t.setText(text, "короче");
    t.post();
    EXPECT_EQ(t.raw(text), firstBlock) << "a shorter text stays in its block";
    EXPECT_EQ(QFileInfo(dir.file("m.fpt")).size(), sizeBefore);
    t.edit();
    // 200 characters and the 8 bytes before them need four blocks. The text of record 2 was
    // written behind this one, so it cannot grow where it is.
    t.setText(text, QString(200, QChar(0x0431)));
    t.post();
    EXPECT_NE(t.raw(text), firstBlock) << "a longer text moves to the end";
    EXPECT_GT(QFileInfo(dir.file("m.fpt")).size(), sizeBefore);

    // A cancelled edit writes nothing to either file.
    const QByteArray dbf = test::readFile(path), fpt = test::readFile(dir.file("m.fpt"));
    t.edit();
    t.setText(text, "не записано");
    t.cancel();
    EXPECT_EQ(t.text(text), QString(200, QChar(0x0431)));
    // Closed before the files are compared, so that anything written on closing counts too.
    t.close();
    EXPECT_EQ(test::readFile(path), dbf);
    EXPECT_EQ(test::readFile(dir.file("m.fpt")), fpt);

    const QList<QByteArray> perl = test::perlDump(path);
    ASSERT_EQ(perl.size(), 2);
    EXPECT_EQ(perl[0], "1\t\tID=1\tTEXT=" + bytesOf(QString(200, QChar(0x0431))));
    EXPECT_EQ(perl[1], "2\t\tID=2\tTEXT=" + bytesOf("первый текст 2"));
}

TEST(TableFiles, CreateReplacesTheTableAndItsMemoFile) {
    TempDir dir;
    // An old table with a memo file spelled in capitals, as other programs leave them.
    createTable(dir.file("calls.dbf"), Format::FoxPro2, QStringList{"A;C;5;0", "N;M;10;0"});
    // Needs a file system that tells case apart. The rename leaves calls.dbf and CALLS.FPT side by
    // side, so the engine must match names without regard to case.
    ASSERT_TRUE(QFile::rename(dir.file("calls.fpt"), dir.file("CALLS.FPT")));
    {
        Table t;
        t.open(dir.file("CALLS.DBF")); // either spelling reaches the file
        t.append();
        t.setText(u"A", "old");
        t.post();
    }
    // The new table has no memo field and so no memo file of its own to take the old one's place;
    // CALLS.FPT has to be removed outright. The table itself keeps the spelling already on disk,
    // calls.dbf.
    createTable(dir.file("Calls.dbf"), Format::Clipper, QStringList{"B;N;4;0"});
    EXPECT_FALSE(QFileInfo::exists(dir.file("CALLS.FPT"))) << "the stale memo file is gone";
    EXPECT_TRUE(QFileInfo::exists(dir.file("calls.dbf")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("Calls.dbf")));
    Table t;
    t.open(dir.file("calls.dbf"));
    EXPECT_EQ(t.recordCount(), 0u);
    ASSERT_EQ(t.fieldCount(), 1);
    EXPECT_EQ(t.fieldDef(0).name, "B");
    // An open table is not replaced under its views.
    EXPECT_THROW(createTable(dir.file("calls.dbf"), Format::Clipper, QStringList{"C;C;1;0"}),
                 Error);
}

TEST(TableFiles, DeclaredLayoutIsCheckedAtOpen) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 3);
    Table t;
    Table::OpenOptions o;
    o.layout = test::priceLayout();
    t.open(path, o);
    EXPECT_TRUE(t.isOpen());
    t.close();
    // change is added to the end of the layout that has just opened the table, so it alone can
    // cause the refusal. A null fault marks a declaration the table must accept.
    struct Case {
        FieldDecl change;
        const char* fault;
    } cases[] = {
        {{"NAME", ClientType::Text, 90}, "field NAME is C 100 (text), the program expects C 90"},
        {{"ORDER", ClientType::SmallInt, 0},
         "field ORDER is N 5 (32-bit integer), the program expects N without decimals, width at "
         "most 4"},
        {{"PRICE1", ClientType::Integer, 0}, "field PRICE1 is N 10.2 (floating point)"},
        {{"BESTBEFORE", ClientType::Text, 5}, nullptr},
        {{"REMARK", ClientType::Text, 5}, "has no field REMARK"},
    };
    for (const Case& c : cases) {
        Table::OpenOptions bad = o;
        bad.layout.push_back(c.change);
        Table v;
        if (!c.fault) {
            v.open(path, bad);
            continue;
        }
        try {
            v.open(path, bad);
            ADD_FAILURE() << "opened with " << c.change.name.toStdString();
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Layout);
            EXPECT_EQ(e.file(), path);
            EXPECT_NE(e.fault().indexOf(QString::fromUtf8(c.fault)), -1) << e.what();
            EXPECT_EQ(e.field().toUpper(), c.change.name);
            EXPECT_EQ(e.userMessage(), "Таблица " + path +
                                           " устроена не так, как ждёт программа: не подходит "
                                           "поле " +
                                           c.change.name + ".");
        }
        EXPECT_FALSE(v.isOpen());
    }
}

TEST(TableFiles, DamagedFilesFailNamingTheFileAndTheFault) {
    TempDir dir;
    // One good pair of files is the start for every case. Each damages its own copies in memory,
    // so no case sees the faults of another.
    const QString good = dir.file("good.dbf");
    writeOrders(good, Format::FoxPro2);
    const QByteArray dbf = test::readFile(good);
    const QByteArray fpt = test::readFile(dir.file("good.fpt"));
    // atOpen tells where the error must come from: faults in the header or size stop open(), those
    // in a memo surface only when its text is read. Byte 512 + 4 of the memo file is the high byte
    // of the length in block 8 (8 * 64 = 512), so that length grows to about 2 GB. Chopping 30
    // bytes takes the end mark and part of record 4.
    struct Case {
        const char* name;
        std::function<void(QByteArray& dbf, QByteArray& fpt)> damage;
        Error::Kind kind;
        const char* fault;
        bool atOpen;
    } cases[] = {
        {"empty", [](QByteArray& d, QByteArray&) { d.clear(); }, Error::Kind::Damaged,
         "too short for a table header", true},
        {"short", [](QByteArray& d, QByteArray&) { d.truncate(40); }, Error::Kind::Damaged,
         "exceeds the file size", true},
        {"version", [](QByteArray& d, QByteArray&) { d[0] = '\x42'; }, Error::Kind::Damaged,
         "not a DBF table (version byte 0x42)", true},
        {"reclen", [](QByteArray& d, QByteArray&) { d[10] = char(d[10] + 1); },
         Error::Kind::Damaged, "record length", true},
        {"count", [](QByteArray& d, QByteArray&) { d[4] = 9; }, Error::Kind::Damaged,
         "declares 9 records, the file holds 4", true},
        {"truncated", [](QByteArray& d, QByteArray&) { d.chop(30); }, Error::Kind::Damaged,
         "declares 4 records, the file holds 3", true},
        {"width",
         [](QByteArray& d, QByteArray&) {
             // Offset 16 of the third descriptor is DATE's width. It shrinks by 2 and the record
             // length at byte 10 with it, so the sum still agrees and only the width itself is
             // wrong.
             d[32 + 2 * 32 + 16] = 6;
             d[10] = char(d[10] - 2);
         },
         Error::Kind::Damaged, "a D field must be 8 bytes wide", true},
        {"nomemo", [](QByteArray&, QByteArray& f) { f.clear(); }, Error::Kind::NotFound,
         "memo file", true},
        {"memolength", [](QByteArray&, QByteArray& f) { f[512 + 4] = '\x7f'; },
         Error::Kind::Damaged, "memo block 8 claims", false},
        {"memoblock",
         [](QByteArray& d, QByteArray&) {
             // 257 bytes of header, the deletion flag and the four fields before TEXT put it at
             // 304. The new number fills all ten bytes, so nothing behind it shifts.
             const int at = 32 * 8 + 1 + 1 + 8 + 20 + 8 + 10; // record 1's TEXT field
             d.replace(at, 10, "     99999");
         },
         Error::Kind::Damaged, "memo block 99999 lies outside", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray d = dbf, f = fpt;
        c.damage(d, f);
        const QString path = dir.file(QString("%1.dbf").arg(c.name));
        test::writeFile(path, d);
        // An emptied memo copy is not written at all, so the nomemo case has a missing file and
        // not one of no length.
        if (!f.isEmpty())
            test::writeFile(dir.file(QString("%1.fpt").arg(c.name)), f);
        Table t;
        try {
            Table::OpenOptions o;
            o.readOnly = true;
            t.open(path, o);
            EXPECT_FALSE(c.atOpen) << "opened";
            t.first();
            t.text(u"TEXT");
            ADD_FAILURE() << "read the memo";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(e.fault().indexOf(QString::fromUtf8(c.fault)), -1) << e.what();
            // A missing memo file is reported under its own name, a fault found at opening under
            // the table's. For memo faults either the memo file or the table's path will do.
            EXPECT_TRUE(e.file().endsWith(c.kind == Error::Kind::NotFound
                                              ? ".fpt"
                                              : (c.atOpen ? ".dbf" : ".fpt")) ||
                        e.file() == path)
                << e.what();
            // The user reads which file and what is wrong with it, in Russian.
            EXPECT_EQ(e.userMessage(),
                      (c.kind == Error::Kind::NotFound ? QString("Файл %1 не найден.")
                                                       : QString("Файл %1 повреждён."))
                          .arg(e.file()))
                << e.what();
        }
    }
    try {
        Table t;
        t.open(dir.file("missing.dbf"));
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::NotFound);
        EXPECT_EQ(e.message(), dir.file("missing.dbf") + ": file not found");
        EXPECT_EQ(e.userMessage(), "Файл " + dir.file("missing.dbf") + " не найден.");
    }
}

TEST(TableFiles, ReadOnlyUseChangesNoByte) {
    TempDir dir;
    const QString path = dir.file("ro.dbf");
    writeOrders(path, Format::FoxPro2);
    {
        Table t;
        t.open(path);
        t.buildIndex("ro.cdx", "NUMBERIX", "IntNumber");
    }
    // Only the table loses write permission. The memo and index files keep theirs, so their bytes
    // are compared below as well.
    QFile::setPermissions(path, QFileDevice::ReadOwner);
    const QByteArray dbf = test::readFile(path), fpt = test::readFile(dir.file("ro.fpt")),
                     cdx = test::readFile(dir.file("ro.cdx"));
    // The time stamp can show a write even if it put the same bytes back.
    const QDateTime stamp = QFileInfo(path).lastModified();
    {
        Table t;
        Table::OpenOptions o;
        o.readOnly = true;
        t.open(path, o);
        t.setIndexFiles("ro.cdx");
        t.setIndex("NumberIx");
        for (t.first(); !t.eof(); t.next())
            t.text(u"Text");
        t.setFilter("Sent=.T.");
        t.setFiltered(true);
        t.refresh();
        // Record 3 is marked as sent, so it passes the filter and z can be found.
        EXPECT_TRUE(t.locate(u"Number", "z"));
        EXPECT_THROW(t.edit(), Error);
        EXPECT_THROW(t.append(), Error);
        EXPECT_THROW(t.emptyTable(), Error);
        EXPECT_THROW(t.buildIndex("x.ndx", "", "Number"), Error);
    }
    // Compared after the view is gone, so writes on closing would show.
    EXPECT_EQ(test::readFile(path), dbf);
    EXPECT_EQ(test::readFile(dir.file("ro.fpt")), fpt);
    EXPECT_EQ(test::readFile(dir.file("ro.cdx")), cdx);
    EXPECT_EQ(QFileInfo(path).lastModified(), stamp);
}
