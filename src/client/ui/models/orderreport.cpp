/*
 * Fills the same report structure from two sources: the order being composed in the price table,
 * and an archived order in the header and line tables. Both walk the record numbers of a table,
 * read each record without moving the table, and store finished text, so the result no longer
 * depends on the tables.
 */
#include "models/orderreport.h"

#include "pharm/engine/datamodule.h"
#include "pharm/engine/ordernumber.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/inifile.h"

#include <QDate>
#include <QLocale>

namespace pharm::ui {

namespace {
QString settingsName(const engine::TDM& dm) {
    return dm.ini().readString(QStringLiteral("Settings"), QStringLiteral("Name"), QString());
}
} // namespace

QString ReportLayoutFirm() {
    return QStringLiteral("Оптовый фармацевтический склад");
}

QString ReportAmount(long double value) {
    QLocale locale;
    // Keeps thousands together: in a locale with a decimal comma, 1234.5 becomes "1234,50" with no
    // separator after the 1.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<double>(roundHalfEven(value, 2)), 'f', 2);
}

QString ReportQuantity(long double value) {
    return formatGeneral(value);
}

OrderReportData CurrentOrderReport(engine::TDM& dm) {
    OrderReportData r;
    const auto number = engine::NextOrderNumber(dm.ini(), 1);
    // Must come before recordNumbers below, since the rows are whatever the view lists at that
    // moment; without the order view the report would take in goods nobody ordered.
    dm.Price().SetOrderView(true);
    r.headline = QStringLiteral("Заявка №  ") + number.number + QStringLiteral("  от  ") +
                 formatShortDate(QDate::currentDate());
    r.firm = dm.ini().readString(QStringLiteral("MainForm"), QStringLiteral("Название фирмы"),
                                 QString());
    table::Table& t = dm.MainTb;
    const engine::PriceCalc calc = dm.MainTbPriceCalc();
    const int name = t.field(u"NAME");
    const int mader = t.field(u"MADER");
    const int order = t.field(u"ORDER");
    for (std::uint32_t recNo : t.recordNumbers()) {
        const auto rec = t.record(recNo);
        const engine::PriceFields f = calc.of(rec);
        r.rows.push_back({rec.text(name), rec.text(mader), ReportAmount(f.Price),
                          rec.isNull(order) ? QString() : ReportQuantity(rec.number(order)),
                          f.Sum ? ReportAmount(*f.Sum) : QString()});
    }
    // The total comes from the engine and is not added up from the row texts, which are already
    // rounded to two decimals.
    r.total = formatNumber(dm.Price().ShowOrderTotal(dm.CustInfo()), 10);
    r.buyer = settingsName(dm);
    return r;
}

OrderReportData ArchiveOrderReport(engine::TDM& dm) {
    OrderReportData r;
    table::Table& h = dm.OrdersHTb;
    r.headline = QStringLiteral("Заявка   №  ") + h.text(u"Number") +
                 QStringLiteral("      от    ") + h.text(u"Date");
    // The archived report always names the layout's supplier, whereas the current one reads the
    // firm from the settings.
    r.firm = ReportLayoutFirm();
    table::Table& t = dm.OrdersTTb;
    const int name = t.field(u"Name");
    const int mader = t.field(u"Mader");
    const int price = t.field(u"Price");
    const int q = t.field(u"Q");
    for (std::uint32_t recNo : t.recordNumbers()) {
        const auto rec = t.record(recNo);
        r.rows.push_back({rec.text(name), rec.text(mader), ReportAmount(rec.number(price)),
                          rec.isNull(q) ? QString() : ReportQuantity(rec.number(q)),
                          ReportAmount(rec.number(q) * rec.number(price))});
    }
    r.buyer = settingsName(dm);
    // With no order in the header table there is no Sum to read, so the total is formatted from 0.
    r.total = formatNumber(h.isEmpty() ? 0 : h.number(u"Sum"), 7);
    return r;
}

} // namespace pharm::ui
