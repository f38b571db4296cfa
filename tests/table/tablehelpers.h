#pragma once
// Helpers of the table tests: running the independent readers, price-shaped tables, reading
// back what they report.

#include "pharm/table/table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace pharm::test {

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};
Run run(const QString& program, const QStringList& args, int timeoutMs = 120000);

// Debian's interpreters (the readers' modules live there).
inline QString perl() {
    return QStringLiteral("/usr/bin/perl");
}
inline QString python() {
    return QStringLiteral("/usr/bin/python3");
}
// A script committed beside these tests.
QString script(const QString& name);

// Perl XBase: "recno<TAB>key" lines in index order; the record numbers alone.
std::vector<std::uint32_t> perlWalk(const QString& table, const QString& index,
                                    const QString& tag = QString());
// Perl XBase's reading of every record: one line per record, fields as NAME=value (Windows-1251).
QList<QByteArray> perlDump(const QString& table);

// The view's records in its current order.
std::vector<std::uint32_t> walk(table::Table& t);

// A table shaped like the wholesaler's price list: MEDICCODE C13, NAME C100, MADER C30,
// PRICE1 N10.2, BOX C10, ORDER N5, REESTRPR N10.2, FGROUP C80, VAT N2, BESTBEFORE C5, Q N10.2,
// COLOR N2, NEW L1. Rows are made from `seed`; names repeat so keys have duplicates.
void makePriceTable(const QString& path, int rows, unsigned seed = 1);
// The layout the client declares for it.
std::vector<table::FieldDecl> priceLayout();

} // namespace pharm::test
