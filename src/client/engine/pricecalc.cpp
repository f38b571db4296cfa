/*
 * Turns a list price, discount and markup into customer prices and order sums. Only the discounted
 * price and the order total are rounded; the markup and line sum build on the already rounded
 * price.
 */
#include "pharm/engine/pricecalc.h"

#include "pharm/format.h"

namespace pharm::engine {

// 10.50 at 5% is 997.5 hundredths; the tie goes to even 998, giving 9.98.
long double DiscountedPrice(long double price1, double discountPercent) {
    return roundHalfEven((100.0L - discountPercent) * price1, 0) / 100.0L;
}

long double MarkedUpPrice(long double price, int markupPercent) {
    return (markupPercent + 100.0L) * price / 100.0L;
}

PriceFields CalcPriceFields(long double price1, long double order, double discountPercent,
                            int markupPercent) {
    PriceFields f;
    f.Price = DiscountedPrice(price1, discountPercent);
    f.With30 = MarkedUpPrice(f.Price, markupPercent);
    // A zero sum leaves Sum at its PriceFields default.
    const long double sum = f.Price * order;
    if (sum != 0)
        f.Sum = sum;
    return f;
}

long double OrderTotal(long double undiscountedSum, double discountPercent) {
    return roundHalfEven((1.0L - discountPercent / 100.0L) * (100.0L * undiscountedSum), 0) /
           100.0L;
}

QString OrderTotalText(long double total) {
    return QStringLiteral("Сумма : ") + formatNumber(total, 10, 2);
}

QString ArchiveSumText(long double sum) {
    return QStringLiteral("Сумма : ") + formatNumber(sum, 7, 2);
}

} // namespace pharm::engine
