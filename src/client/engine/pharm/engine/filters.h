#pragma once
// The price view's filters that the main window and the search dialog set: the new items, the
// expiring shelf life, the stock filter of the search and its record test on a name fragment.

#include "pharm/table/table.h"

#include <QDate>
#include <QString>

namespace pharm::engine {

// Whole days since 30 December 1899 (the time of day dropped).
int DayNumber(const QDate& date);

// "New=.T.": only the items the wholesaler marked new.
QString OnlyNewFilter();
// "(BestBefore > N)", N being the day number of `today` plus 3000.
QString ExpiryFilter(const QDate& today);
// "Q > 0": only the items in stock.
QString InStockFilter();

// The search dialog's record test: accepts a record whose field `field` ("Name", "Mader")
// contains `fragment` anywhere, comparing in upper case (Cyrillic too); an empty fragment
// accepts every record. A fragment with a character the table cannot store accepts nothing.
table::Table::RecordTest FragmentTest(const QString& field, const QString& fragment);

} // namespace pharm::engine
