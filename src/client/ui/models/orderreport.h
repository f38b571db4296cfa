#pragma once
// What the order report prints, taken from the tables once: the headline, supplier, buyer and
// total, and one row per ordered good with its five cells already formatted.

#include <QString>

#include <vector>

namespace pharm::engine {
class TDM;
}

namespace pharm::ui {

struct ReportRow {
    QString name;
    QString mader;
    QString price; // "0.00" with the locale's decimal separator
    QString qty;   // the quantity field's own text
    QString sum;   // as price
};

struct OrderReportData {
    QString headline;
    QString firm; // the supplier
    QString buyer;
    QString total;
    std::vector<ReportRow> rows;
};

// The supplier the layout names when the print does not set one.
QString ReportLayoutFirm();

// The order being composed: the ordered rows of the price view in its order, the number the
// order will get, today's date, the total at 10 significant digits. Leaves the order-only view
// switched on; the caller switches it off when the preview has closed.
OrderReportData CurrentOrderReport(engine::TDM& dm);
// The archived order current in the header table and its lines; the total at 7 digits. The
// tables are left as they were.
OrderReportData ArchiveOrderReport(engine::TDM& dm);

// "0.00": two decimals, the locale's decimal separator, no grouping.
QString ReportAmount(long double value);
// A quantity as the field shows it: the shortest general form ("3", "2,5").
QString ReportQuantity(long double value);

} // namespace pharm::ui
