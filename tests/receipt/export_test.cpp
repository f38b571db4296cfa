// The two export writers over a plain list of rows: the comma-separated file byte for byte,
// and the workbook read back by openpyxl.
#include "exportrows.h"
#include "pharm/cp1251.h"
#include "pharm/engine/export.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <stdexcept>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::ListRows;
using pharm::test::Row;
using C = ExportColumn;

namespace {

// The position in this list is the column in the workbook tests: C::Price is sixth, so its cells
// are looked up in column 6.
const std::vector<ExportColumn> kAll{C::Code,  C::Name,     C::FGroup, C::Mader,      C::Box,
                                     C::Price, C::ReestrPr, C::VAT,    C::BestBefore, C::Q};

// The name holds a comma and the price a fraction, so both need quotes under a decimal comma.
// Tests copy this row and change only the fields they are about.
Row analgin() {
    Row r;
    r.code = "0001";
    r.name = "АНАЛЬГИН, ТАБ.";
    r.group = "АНАЛЬГЕТИКИ";
    r.mader = "ФАРМСТАНДАРТ";
    r.box = "50";
    r.price = 12.5L;
    r.reestr = 14L;
    r.vat = 10;
    r.bestBefore = "01.27";
    r.q = 120L;
    return r;
}

// CsvLine() reads the row the list stands on, so the list is put on its only row first. The result
// has no line end; WriteCsv() output has CR LF after each row.
QByteArray line(const Row& row, const std::vector<ExportColumn>& columns) {
    ListRows rows({row});
    rows.first();
    return CsvLine(rows, columns);
}

// The destructor sets Russian whatever was the default before, so the tests run afterwards get the
// decimal comma.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& l) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
};

} // namespace

TEST(CsvLine, QuotingAndNumbers) {
    Row quotes = analgin();
    quotes.name = "КАПЛИ \"НАФТИЗИН\"";
    Row blank = analgin();
    // Alone, an empty code is written as two quotes, which keeps it apart from the empty line that
    // no columns give. Next to the box count it is just ",50".
    blank.code = "";
    Row controls = analgin();
    controls.name = "А\tБ";
    controls.mader = " ФАРМ";
    controls.group = "A;B";
    Row numbers = analgin();
    // The binary sum is not exactly 0.3; rounding to fifteen digits hides the difference, and the
    // comma in 0,3 then brings the quotes.
    numbers.price = 0.1L + 0.2L;
    numbers.reestr.reset();
    numbers.vat.reset();
    // Written out, this would take 21 digits, more than the fifteen allowed, so it becomes 1E20,
    // which has no comma and needs no quotes.
    numbers.q = 1e20L;
    Row whole = analgin();
    whole.price = 3;
    whole.q = 0.5L;

    struct Case {
        const char* what;
        Row row;
        std::vector<ExportColumn> columns;
        QString expected;
    };
    const Case cases[] = {
        {"a comma and a blank quote the name; the decimal comma quotes the price", analgin(), kAll,
         "0001,\"АНАЛЬГИН, ТАБ.\",АНАЛЬГЕТИКИ,ФАРМСТАНДАРТ,50,\"12,5\",14,10,01.27,120"},
        {"quotes inside are doubled", quotes, {C::Name}, "\"КАПЛИ \"\"НАФТИЗИН\"\"\""},
        {"the lone empty column is two quotes", blank, {C::Code}, "\"\""},
        {"an empty column among others is nothing", blank, {C::Code, C::Box}, ",50"},
        {"no column at all is an empty line", analgin(), {}, ""},
        {"tabs and leading blanks are quoted, a semicolon is not",
         controls,
         {C::Name, C::Mader, C::FGroup},
         "\"А\tБ\",\" ФАРМ\",A;B"},
        {"fifteen digits; empty numbers are nothing; exponent form",
         numbers,
         {C::Price, C::ReestrPr, C::VAT, C::Q},
         "\"0,3\",,,1E20"},
        {"whole prices need no comma", whole, {C::Price, C::Q}, "3,\"0,5\""},
        {"columns keep the export order given", analgin(), {C::Q, C::Code}, "120,0001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line(c.row, c.columns), cp1251::encode(c.expected)) << c.what;
}

TEST(CsvLine, DecimalPointLocale) {
    // With a decimal point the numbers no longer contain the separator and go unquoted. 1234.75
    // also shows that no thousands separator is put in.
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    Row r = analgin();
    r.q = 1234.75L;
    EXPECT_EQ(line(r, {C::Price, C::Q}), QByteArray("12.5,1234.75"));
}

TEST(CsvLine, TextBytesAsStored) {
    // Bytes without a Unicode counterpart (0x98) and every Cyrillic letter pass unchanged.
    ListRows rows({Row{}});
    // Going through QString would not bring 0x98 back, so the bytes are handed over by rawName,
    // which skips the encoding in ListRows.
    QByteArray raw("\x98\xC0\xFF\xA8", 4);
    rows.rawName = raw;
    rows.first();
    EXPECT_EQ(CsvLine(rows, {C::Name}), raw);
}

TEST(WriteCsv, FileLinesAndReplacement) {
    test::TempDir dir;
    const QString file = dir.file("prices.csv");
    // Longer than the new content on purpose: writing over it without cutting the file would leave
    // a tail that the comparison below catches.
    test::writeFile(file, "old content that is longer than the new one\r\n");
    Row second = analgin();
    second.code = "0002";
    second.name = "АСПИРИН";
    // The last row is empty in both chosen columns and gives a line with only the comma between
    // them.
    ListRows rows({analgin(), second, Row{}});
    std::vector<std::pair<qint64, qint64>> progress;
    const ExportResult r = WriteCsv(rows, {C::Code, C::Name}, file, [&](qint64 done, qint64 total) {
        progress.emplace_back(done, total);
    });
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    EXPECT_EQ(r.rows, 3);
    EXPECT_EQ(test::readFile(file),
              cp1251::encode(QStringLiteral("0001,\"АНАЛЬГИН, ТАБ.\"\r\n0002,АСПИРИН\r\n,\r\n")));
    ASSERT_FALSE(progress.empty());
    // Progress must start at 0 of 3 and end at 3 of 3. The calls between are not checked, so a
    // writer may report less often than once a row.
    EXPECT_EQ(progress.front(), std::make_pair(qint64(0), qint64(3)));
    EXPECT_EQ(progress.back(), std::make_pair(qint64(3), qint64(3)));
    EXPECT_TRUE(rows.atFirst()) << "the walk ends on the first row";
}

TEST(WriteCsv, EveryColumnOffGivesOneEmptyLinePerRow) {
    test::TempDir dir;
    ListRows rows({analgin(), analgin()});
    ASSERT_TRUE(WriteCsv(rows, {}, dir.file("x.csv")).ok());
    // Rows still count when they have nothing to show: two rows give two CR LF pairs, four bytes.
    EXPECT_EQ(test::readFile(dir.file("x.csv")), QByteArray("\r\n\r\n"));
}

// The CSV file has no caption line, so with no rows it exists with size 0 even though all columns
// are on.
TEST(WriteCsv, EmptyListGivesEmptyFile) {
    test::TempDir dir;
    ListRows rows({});
    ASSERT_TRUE(WriteCsv(rows, kAll, dir.file("x.csv")).ok());
    EXPECT_TRUE(QFileInfo::exists(dir.file("x.csv")));
    EXPECT_EQ(QFileInfo(dir.file("x.csv")).size(), 0);
}

TEST(WriteCsv, UnwritableFileIsReportedAndNothingIsLost) {
    test::TempDir dir;
    ListRows rows({analgin()});
    const ExportResult missing = WriteCsv(rows, kAll, dir.file("no such folder/x.csv"));
    EXPECT_FALSE(missing.ok());
    // The message names the full path for the user, while the cause goes into detail, whose
    // wording is left open here.
    EXPECT_EQ(missing.message,
              "Не удалось записать файл " + dir.file("no such folder/x.csv") + ".");
    EXPECT_FALSE(missing.detail.isEmpty());

    // A name that is a folder cannot be replaced; the folder and what is in it stay.
    QDir(dir.path()).mkdir("taken.csv");
    test::writeFile(dir.file("taken.csv/keep"), "keep");
    EXPECT_FALSE(WriteCsv(rows, kAll, dir.file("taken.csv")).ok());
    EXPECT_EQ(test::readFile(dir.file("taken.csv/keep")), QByteArray("keep"));
}

TEST(ExportSelection, SwitchesInExportOrder) {
    test::TempDir dir;
    // Three keys are 0 and drop Code, VAT and Q from the ten columns. Price is switched on by its
    // key; the other six have no key and count as on. The line before the section header must not
    // disturb the reading.
    test::writeFile(dir.file("Options.ini"),
                    cp1251::encode(QStringLiteral("Заказ\r\n[Export]\r\nКод=0\r\nЦена=1\r\n"
                                                  "Ставка НДС=0\r\nОстаток=0\r\n")));
    IniFile ini(dir.file("Options.ini"));
    EXPECT_EQ(ReadExportSelection(ini),
              (std::vector<ExportColumn>{C::Name, C::FGroup, C::Mader, C::Box, C::Price,
                                         C::ReestrPr, C::BestBefore}));
}

namespace {

// What openpyxl reads from a workbook.
QJsonObject readWorkbook(const QString& file) {
    // EXPECT is used because ASSERT cannot return from a function with a result. If Python fails
    // without output, the caller gets an empty object and its own checks fail on missing values.
    QProcess p;
    p.start("/usr/bin/python3", {test::sourceDir() + "/tests/receipt/xlsxread.py", file});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Rows and columns count from 1, as in the sheet. An absent cell gives an empty object, so
// isEmpty() tells an empty cell from one with a value.
QJsonObject cell(const QJsonObject& book, int row, int col) {
    for (const QJsonValue& v : book["cells"].toArray()) {
        const QJsonObject c = v.toObject();
        if (c["row"].toInt() == row && c["col"].toInt() == col)
            return c;
    }
    return {};
}

// Excel stores a width of n characters as n plus the padding of its default font.
double stored(double characters) {
    // The padding is 91/128, exact in binary, so 6 characters become exactly 6.7109375.
    return characters + 0.7109375;
}

} // namespace

TEST(WriteWorkbook, HeadlineCaptionsWidthsAndCells) {
    test::TempDir dir;
    const QString file = dir.file("price.xlsx");
    Row second = analgin();
    second.name = "АСПИРИН \"УПСА\"";
    // The second row lacks the registered price and the VAT, which should leave columns 7 and 8 of
    // sheet row 6 without cells.
    second.reestr.reset();
    second.q = 0.25L;
    second.vat.reset();
    ListRows rows({analgin(), second});
    const ExportResult r = WriteWorkbook(rows, kAll, "20.12.2026 9:30:00", file);
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    EXPECT_TRUE(rows.atFirst());

    const QJsonObject book = readWorkbook(file);
    EXPECT_EQ(book["sheets"].toInt(), 1);
    const QJsonObject m = book["margins"].toObject();
    // Workbook margins are in inches and a point is 1/72 inch, so this is a margin of 10 points.
    for (const char* side : {"left", "right", "top", "bottom"})
        EXPECT_DOUBLE_EQ(m[side].toDouble(), 10.0 / 72.0) << side;
    // The default of -1 makes a missing value fail; with the usual default of 0 it would pass as a
    // zero margin.
    EXPECT_EQ(m["header"].toDouble(-1), 0.0);
    EXPECT_EQ(m["footer"].toDouble(-1), 0.0);

    // The headline is in row 2 and the captions in row 4, so price rows start at row 5. The date
    // is passed in as text and shows up unchanged.
    EXPECT_EQ(cell(book, 2, 1)["value"].toString(), "Прайс лист от 20.12.2026 9:30:00");
    const QStringList captions{"Код",  "Наименование", "Фармгруппа", "Производитель", "В коробке",
                               "Цена", "Реестр",       "НДС",        "Срок годности", "Остаток"};
    for (int i = 0; i < captions.size(); ++i)
        EXPECT_EQ(cell(book, 4, i + 1)["value"].toString(), captions[i]) << i;

    const QJsonObject widths = book["widths"].toObject();
    EXPECT_EQ(widths.size(), 4) << "only the first four kinds of column have a width";
    EXPECT_DOUBLE_EQ(widths["A"].toDouble(), stored(6));
    EXPECT_DOUBLE_EQ(widths["B"].toDouble(), stored(40));
    EXPECT_DOUBLE_EQ(widths["C"].toDouble(), stored(30));
    EXPECT_DOUBLE_EQ(widths["D"].toDouble(), stored(40));

    // Row 5: the first price row. Text as text (VAT and the box count too), numbers as numbers.
    struct Expect {
        int col;
        const char* type;
        QJsonValue value;
    };
    const Expect first[] = {
        {1, "s", "0001"},
        {2, "s", "АНАЛЬГИН, ТАБ."},
        {3, "s", "АНАЛЬГЕТИКИ"},
        {4, "s", "ФАРМСТАНДАРТ"},
        {5, "s", "50"},
        {6, "n", 12.5},
        {7, "n", 14},
        {8, "s", "10"},
        {9, "s", "01.27"},
        {10, "n", 120},
    };
    for (const Expect& e : first) {
        const QJsonObject c = cell(book, 5, e.col);
        EXPECT_EQ(c["type"].toString(), e.type) << e.col;
        // QJsonValue compares the kind as well as the content: the number 50 would not match the
        // text "50", and "0001" must keep its zeros.
        EXPECT_EQ(c["value"], e.value) << e.col;
    }
    EXPECT_EQ(cell(book, 6, 2)["value"].toString(), "АСПИРИН \"УПСА\"");
    EXPECT_TRUE(cell(book, 6, 7).isEmpty()) << "an empty number stays an empty cell";
    EXPECT_TRUE(cell(book, 6, 8).isEmpty());
    EXPECT_DOUBLE_EQ(cell(book, 6, 10)["value"].toDouble(), 0.25);
    // Two price rows end at row 6; anything written below them would raise this number.
    EXPECT_EQ(book["maxRow"].toInt(), 6);
}

TEST(WriteWorkbook, ChosenColumnsCloseUpWithTheirWidths) {
    test::TempDir dir;
    ListRows rows({analgin()});
    // The columns are out of their usual order and have gaps, so they must land in A, B and C as
    // listed, with no room left for those not chosen.
    ASSERT_TRUE(WriteWorkbook(rows, {C::Mader, C::Price, C::Name}, "d", dir.file("a.xlsx")).ok());
    const QJsonObject book = readWorkbook(dir.file("a.xlsx"));
    EXPECT_EQ(cell(book, 4, 1)["value"].toString(), "Производитель");
    EXPECT_EQ(cell(book, 4, 2)["value"].toString(), "Цена");
    EXPECT_EQ(cell(book, 4, 3)["value"].toString(), "Наименование");
    const QJsonObject widths = book["widths"].toObject();
    // A width belongs to the kind of column, not to its place: the manufacturer takes its 40 to A
    // and the name its 40 to C, while the price in B has none.
    EXPECT_EQ(widths.keys(), (QStringList{"A", "C"}));
    EXPECT_DOUBLE_EQ(widths["A"].toDouble(), stored(40));
    EXPECT_DOUBLE_EQ(widths["C"].toDouble(), stored(40));
    EXPECT_DOUBLE_EQ(cell(book, 5, 2)["value"].toDouble(), 12.5);
}

TEST(WriteWorkbook, EveryColumnOffLeavesOnlyTheHeadline) {
    test::TempDir dir;
    ListRows rows({analgin(), analgin()});
    ASSERT_TRUE(WriteWorkbook(rows, {}, "01.02.2026", dir.file("a.xlsx")).ok());
    const QJsonObject book = readWorkbook(dir.file("a.xlsx"));
    // Without columns there are no captions either, and the two rows add no cells, so only the
    // headline is counted.
    ASSERT_EQ(book["cells"].toArray().size(), 1);
    EXPECT_EQ(cell(book, 2, 1)["value"].toString(), "Прайс лист от 01.02.2026");
}

TEST(ExportWriters, AProgressThatThrowsStopsTheWalkAndKeepsTheOldFile) {
    for (bool csv : {true, false}) {
        SCOPED_TRACE(csv ? "csv" : "workbook");
        test::TempDir dir;
        const QString file = dir.file(csv ? "p.csv" : "p.xlsx");
        test::writeFile(file, "old");
        ListRows rows({analgin(), analgin(), analgin()});
        qint64 last = 0;
        // Throws at the second of three rows. The writers must turn the exception into a failed
        // result instead of letting it out, and a walk that went on would call again and raise
        // last to 3.
        const ExportProgress cancel = [&](qint64 done, qint64) {
            last = done;
            if (done == 2)
                throw ExportCancelled();
        };
        const ExportResult r =
            csv ? WriteCsv(rows, kAll, file, cancel) : WriteWorkbook(rows, kAll, "d", file, cancel);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(last, 2) << "no row after the throw";
        EXPECT_EQ(test::readFile(file), QByteArray("old"));
        // Hidden files are listed too, so a temporary file with a leading dot would show up beside
        // the old one.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(file).fileName()});
    }
}

TEST(WriteWorkbook, FailureKeepsTheOldFileAndLeavesNoScratch) {
    test::TempDir dir;
    ListRows rows({analgin()});
    const ExportResult r = WriteWorkbook(rows, kAll, "d", dir.file("missing/a.xlsx"));
    EXPECT_FALSE(r.ok());
    // Only the file name is looked for, so the rest of the wording may change without breaking
    // this test.
    EXPECT_TRUE(r.message.contains("a.xlsx")) << r.message.toStdString();

    // A folder under the target name makes the export fail although its parent can be written to,
    // so scratch files could be created and must be gone afterwards.
    QDir(dir.path()).mkdir("taken.xlsx");
    EXPECT_FALSE(WriteWorkbook(rows, kAll, "d", dir.file("taken.xlsx")).ok());
    EXPECT_TRUE(QFileInfo(dir.file("taken.xlsx")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"taken.xlsx"});
}

TEST(CsvLine, NumbersMatchTheGeneralFormEverywhere) {
    // Price lists hold short decimals, which the writer formats on a quick road; every value,
    // short or not, must come out as the general form of up to 15 digits.
    std::vector<long double> values{0,
                                    -0.0L,
                                    1,
                                    0.5L,
                                    10.125L,
                                    911.25L,
                                    9.11L,
                                    0.0001L,
                                    0.00009L,
                                    0.00011L,
                                    1e9L,
                                    999999999.999999L,
                                    123456789.123456L,
                                    1e15L,
                                    1e20L,
                                    -12.5L,
                                    -0.001L,
                                    0.1L + 0.2L,
                                    1.0L / 3,
                                    2.675L,
                                    99999.995L,
                                    1e-7L,
                                    4503599627370497.0L};
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(12);
    for (int i = 0; i < 3000; ++i) {
        // Whole numbers from -10^12 to 10^12 - 1 are divided by 10^3 to 10^10, which gives
        // decimals like those of a price list: 123456789 with decimals 0 becomes 123456.789.
        const long long whole = (long long)(rng() % 2000000000000LL) - 1000000000000LL;
        const int decimals = int(rng() % 8);
        values.push_back(whole / std::pow(10.0L, decimals + 3));
        // A random integer below 2^52 is scaled by 2^-60 to 2^19. Most such values have no short
        // decimal form, and they range from tiny fractions to beyond 10^20.
        values.push_back(
            (long double)(std::ldexp(double(rng() % (1ULL << 52)), int(rng() % 80) - 60)));
    }
    for (const long double v : values) {
        Row r;
        r.price = v;
        const QString general = formatGeneral(v, 15);
        // formatGeneral() gives the reference text. CsvLine() quotes a field with a comma, so the
        // quotes are added here in the same case: 12,5 is expected as "12,5" and 3 as it is.
        const QString expected = general.contains(QLatin1Char(',')) ? '"' + general + '"' : general;
        ASSERT_EQ(line(r, {C::Price}), expected.toLatin1())
            << std::setprecision(21) << static_cast<double>(v);
    }
}
