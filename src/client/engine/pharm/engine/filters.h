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

// A search fragment as the tests compare it: in upper case in the table's code page.
struct Fragment {
    QByteArray bytes;
    // False when a character has no form in the code page: no record can hold the fragment.
    bool storable = true;
    bool operator==(const Fragment&) const = default;
};
Fragment EncodeFragment(const QString& fragment);
// Every record that holds `longer` holds `shorter` too.
bool Narrows(const Fragment& shorter, const Fragment& longer);

// The search dialog's record test: accepts a record whose field `field` ("Name", "Mader")
// contains `fragment` anywhere, comparing in upper case (Cyrillic too); an empty fragment
// accepts every record. A fragment with a character the table cannot store accepts nothing.
table::Table::RecordTest FragmentTest(const QString& field, const QString& fragment);
// The same test on the field's bytes (Table::setFieldTest).
table::Table::FieldTest FragmentFieldTest(const Fragment& fragment);
// Which characters a field's bytes hold, in upper case: each Cyrillic and Latin letter has a
// bit of its own, digits and other signs share a few; blanks have none.
std::uint64_t FragmentDigest(QByteArrayView field);
// What FragmentDigest tells of `fragment` before its test: a field without a bit of the
// fragment's characters does not hold it; a single letter is held exactly when its bit is set.
table::Table::Sieve FragmentSieve(const Fragment& fragment);

} // namespace pharm::engine
