#pragma once
// The customer's money: discounted and marked-up prices, line amounts and the order total.
// Everything is computed in extended precision (long double) and rounded to hundredths with
// ties to the even value, so a price such as 10.125 gives 10.12 and 911.25 hundredths give 911.

#include "pharm/table/table.h"

#include <QString>

#include <optional>

namespace pharm::engine {

// round((100 - discount) * price1) / 100: the customer's price in hundredths.
long double DiscountedPrice(long double price1, double discountPercent);
// (markup + 100) * price / 100, not rounded.
long double MarkedUpPrice(long double price, int markupPercent);

// The calculated fields of one price row.
struct PriceFields {
    long double Price = 0;
    long double With30 = 0;
    std::optional<long double> Sum; // empty when the row is not ordered
};
PriceFields CalcPriceFields(long double price1, long double order, double discountPercent,
                            int markupPercent);

// The calculated fields with the customer's discount and markup read once, for painting many
// rows: of() reads PRICE1 and ORDER of a record by the field numbers it was given.
struct PriceCalc {
    double discount = 0; // percent
    int markup = 30;     // percent
    int price1Field = -1;
    int orderField = -1;

    PriceFields of(long double price1, long double order) const {
        return CalcPriceFields(price1, order, discount, markup);
    }
    PriceFields of(const table::Table::Record& r) const { return of(r, price1Field, orderField); }
    PriceFields of(const table::Table::Record& r, int price1, int order) const {
        return of(r.number(price1), r.number(order));
    }
};

// round((1 - discount / 100) * (100 * sum)) / 100, for the sum of PRICE1 * ORDER over the order:
// the discount is applied once to the whole, not per line.
long double OrderTotal(long double undiscountedSum, double discountPercent);

// The third status panel: "Сумма : " and the order total at 10 significant digits, or an
// archived order's amount at 7.
QString OrderTotalText(long double total);
QString ArchiveSumText(long double sum);

} // namespace pharm::engine
