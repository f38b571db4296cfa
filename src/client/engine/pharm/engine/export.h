#pragma once
// The price list written out for other programs: a comma-separated text file or an .xlsx
// workbook, with the columns the user switched on in [Export].
//
// Comma-separated file: one line per price row, no caption line, CR LF after every line, the
// text fields' Windows-1251 bytes as the table stores them (trailing blanks dropped). Price,
// ReestrPr and Q are written in the shortest general form of up to 15 significant digits with
// the locale's decimal separator, VAT as a whole number; an empty field is empty. A value that
// holds a byte up to 32 (blank or control character), a double quote or a comma is enclosed in
// double quotes with its quotes doubled; a line of one empty column is "" and a line without
// columns is empty.
//
// Workbook: one sheet; page margins of 10 points, header and footer margins 0; "Прайс лист от "
// and the receipt time in A2; the captions of the chosen columns in row 4 from column A on, with
// the widths of the first four kinds of column; one row per price row from row 5 with Price,
// ReestrPr and Q as numbers and every other column (VAT too) as text.

#include "pharm/result.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

class TPrice;

// The columns in export order.
enum class ExportColumn { Code, Name, FGroup, Mader, Box, Price, ReestrPr, VAT, BestBefore, Q };

struct ExportColumnInfo {
    enum Kind { Text, Number, Whole };

    ExportColumn column;
    QString key;     // its switch in [Export]
    QString field;   // the price field; "Price" is the computed customer price
    QString caption; // in the workbook
    double width;    // in the workbook, in characters; 0 keeps the default
    Kind kind;
};

const std::array<ExportColumnInfo, 10>& ExportColumns();
const ExportColumnInfo& ExportColumnOf(ExportColumn column);

// The columns whose switch is on (default true), in export order.
std::vector<ExportColumn> ReadExportSelection(const IniFile& ini);

// The rows to export, walked once from the first to the last. A row that cannot be read throws
// table::Error, which fails the export naming the file.
class ExportRows {
public:
    virtual ~ExportRows() = default;
    // How many rows the walk will visit (for the progress).
    virtual qint64 count() = 0;
    // Moves to the first row, or to the next; false when there is none.
    virtual bool first() = 0;
    virtual bool next() = 0;
    // A text column: the field's Windows-1251 bytes without trailing blanks, valid until the
    // next call.
    virtual QByteArrayView text(ExportColumn column) = 0;
    // A number or whole column; empty when the field is empty.
    virtual std::optional<long double> number(ExportColumn column) = 0;
};

// Told after every row: rows done and the total. A progress function may throw ExportCancelled
// (a window cancelling the export): the walk stops there, an existing file stays as it was, and
// the result is not ok.
using ExportProgress = std::function<void(qint64 done, qint64 total)>;
struct ExportCancelled {};

// Failed: `message` in Russian naming the file, `detail` in the system's words.
struct ExportResult : Result<> {
    qint64 rows = 0;
};

// One line of the comma-separated file, without its line end.
QByteArray CsvLine(ExportRows& rows, const std::vector<ExportColumn>& columns);

// Write the file whole; an existing file is replaced only when the new one is complete.
ExportResult WriteCsv(ExportRows& rows, const std::vector<ExportColumn>& columns,
                      const QString& fileName, const ExportProgress& progress = {});
ExportResult WriteWorkbook(ExportRows& rows, const std::vector<ExportColumn>& columns,
                           const QString& priceDate, const QString& fileName,
                           const ExportProgress& progress = {});

// The price list's rows through the price view (MainTb) as its filter and order show them,
// with the customer's price computed from PRICE1 and [Settings] Discount. The walk leaves the
// view on its first row.
class PriceExportRows : public ExportRows {
public:
    explicit PriceExportRows(TPrice& price);
    ~PriceExportRows() override;

    qint64 count() override;
    bool first() override;
    bool next() override;
    QByteArrayView text(ExportColumn column) override;
    std::optional<long double> number(ExportColumn column) override;

private:
    TPrice& price_;
    double discount_ = 0;
    std::array<int, 10> fields_{};
};

// The two exports of the price list with the columns of [Export]. The text export first
// switches the order-only view off, which leaves every filter off; the workbook keeps the
// filter as it is and takes "Прайс лист от " + [Price] Date as its headline.
ExportResult ExportCsv(TPrice& price, const QString& fileName, const ExportProgress& progress = {});
ExportResult ExportExcel(TPrice& price, const QString& fileName,
                         const ExportProgress& progress = {});

} // namespace pharm::engine
