// The export writers bound to the price list.
#include "pharm/engine/datamodule.h"
#include "pharm/engine/export.h"
#include "pharm/engine/price.h"
#include "pharm/engine/pricecalc.h"
#include "pharm/inifile.h"
#include "pharm/table/table.h"

#include <cstring>

namespace pharm::engine {
namespace {

// Cuts only the end of the field: leading blanks stay, and the result is a view into the same
// bytes, not a copy.
QByteArrayView trimmed(QByteArrayView raw) {
    qsizetype n = raw.size();
    // A name field is mostly padding: eight blanks at a time first.
    static constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (n >= 8 && std::memcmp(raw.data() + n - 8, kBlanks, 8) == 0)
        n -= 8;
    // Takes the last one to seven blanks, and any NUL padding, which stops the eight-byte loop
    // above.
    while (n > 0 && (raw[n - 1] == ' ' || raw[n - 1] == '\0'))
        --n;
    return raw.first(n);
}

ExportResult noFileName() {
    ExportResult r;
    r.kind = Fault::Failed;
    r.message = QStringLiteral("Не указано имя файла для экспорта");
    return r;
}

// No price list to export (the view is closed) or one that cannot be read.
ExportResult failed(const table::Error& e) {
    ExportResult r;
    r.kind = Fault::Failed;
    r.message = QStringLiteral("Прайс-лист не экспортирован: ") + e.userMessage();
    r.detail = e.message();
    return r;
}

ExportResult notOpen() {
    ExportResult r;
    r.kind = Fault::Failed;
    r.message = QStringLiteral("Прайс-лист не экспортирован: прайс-лист не открыт.");
    return r;
}

} // namespace

// Field numbers and the discount are taken once here, so a walk over the rows does no lookups by
// name and keeps one discount throughout. The Price column reads PRICE1, the undiscounted price,
// because number() applies the discount itself.
PriceExportRows::PriceExportRows(TPrice& price)
    : price_(price)
    , discount_(price.dm().CustInfo().GetDiscount()) {
    for (const ExportColumnInfo& c : ExportColumns())
        fields_[std::size_t(c.column)] = price_.MainTb.field(
            c.column == ExportColumn::Price ? QStringLiteral("PRICE1") : c.field);
}

PriceExportRows::~PriceExportRows() = default;

qint64 PriceExportRows::count() {
    return qint64(price_.MainTb.shownCount());
}

// Walks MainTb itself rather than a second table, so the price list's current row moves with the
// export. False means there is no row to read.
bool PriceExportRows::first() {
    price_.MainTb.first();
    return !price_.MainTb.eof();
}

bool PriceExportRows::next() {
    price_.MainTb.next();
    return !price_.MainTb.eof();
}

QByteArrayView PriceExportRows::text(ExportColumn column) {
    return trimmed(price_.MainTb.raw(fields_[std::size_t(column)]));
}

std::optional<long double> PriceExportRows::number(ExportColumn column) {
    const table::Table& t = price_.MainTb;
    const int f = fields_[std::size_t(column)];
    // The customer's price is computed for every row, an empty PRICE1 counting as 0.
    if (column == ExportColumn::Price)
        return DiscountedPrice(t.isNull(f) ? 0 : t.number(f), discount_);
    // Other columns keep null distinct from 0, so the writer gets no value instead of a zero.
    if (t.isNull(f))
        return std::nullopt;
    return t.number(f);
}

ExportResult ExportCsv(TPrice& price, const QString& fileName, const ExportProgress& progress) {
    const QString name = fileName.trimmed();
    if (name.isEmpty())
        return noFileName();
    if (!price.MainTb.isOpen())
        return notOpen();
    // Every row goes out: the order-only view, and with it every filter, is switched off.
    try {
        // Must come before the rows are counted or walked, since both go through MainTb as it is
        // then filtered.
        price.SetOrderView(false);
        PriceExportRows rows(price);
        return WriteCsv(rows, ReadExportSelection(price.dm().ini()), name, progress);
    } catch (const table::Error& e) {
        return failed(e);
    }
}

// Unlike ExportCsv, this leaves the order view as it is, so the rows are those MainTb currently
// yields.
ExportResult ExportExcel(TPrice& price, const QString& fileName, const ExportProgress& progress) {
    if (fileName.trimmed().isEmpty())
        return noFileName();
    if (!price.MainTb.isOpen())
        return notOpen();
    try {
        const IniFile& ini = price.dm().ini();
        PriceExportRows rows(price);
        // The list's date comes from the settings, where the installation writes it only for a
        // downloaded list. After an import from a file it is still the date of the last download,
        // and it is empty when none was stored.
        return WriteWorkbook(
            rows, ReadExportSelection(ini),
            ini.readString(QStringLiteral("Price"), QStringLiteral("Date"), QString()), fileName,
            progress);
    } catch (const table::Error& e) {
        return failed(e);
    }
}

} // namespace pharm::engine
