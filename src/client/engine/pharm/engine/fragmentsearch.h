#pragma once
// The search dialog's narrowing of the price view: the rows in stock whose name or
// manufacturer holds the typed fragment, again at every keystroke.
//
// A keystroke that lengthens the fragment can only drop rows, so only the rows shown for a
// fragment it holds are tested; one that goes back to a fragment met before (Backspace) takes
// that fragment's rows back untested. The lists of the last fragments are kept for that; the
// table says when a list no longer describes the view (another filter, order or record
// written since), and then every row is tested again. Which letters each record's field holds
// is kept beside the records (FragmentDigest), so that a first letter is settled without
// reading a record, and a longer fragment reads only the records that hold all its letters.

#include "pharm/engine/filters.h"
#include "pharm/table/table.h"

#include <QString>

#include <vector>

namespace pharm::engine {

class FragmentSearch {
public:
    // The dialog's showing: the test of `fragment` on `field` ("Name", "Mader") installed, the
    // stock filter in place of any other, filtering on. The view is not refreshed further.
    void start(table::Table& view, const QString& field, const QString& fragment);
    // Every keystroke and change of the field: the view refreshed to the rows whose `field`
    // holds `fragment`. With `stockFilter` the stock filter is switched on again first when
    // filtering is off.
    void search(table::Table& view, const QString& field, const QString& fragment,
                bool stockFilter);
    // The retry for a view that shows nothing with `fragment`: each of its other-layout
    // alternatives is searched in turn (narrowed like any keystroke); the first that shows a row
    // is returned with its test in force. When none does, the fragment's own rows are put back
    // and an empty string returned.
    QString retryInOtherLayout(table::Table& view, const QString& field, const QString& fragment);
    // The dialog's closing: the test removed, the filter left as it is, nothing refreshed.
    void stop(table::Table& view);
    bool active() const { return active_; }

private:
    struct Step {
        QString field;
        Fragment fragment;
        table::Table::Listing rows;
        // An empty fragment holds for every field.
        bool sameField(const QString& f) const;
    };
    void remember(const table::Table& view, const QString& field, const Fragment& fragment);

    std::vector<Step> steps_;
    bool active_ = false;
};

} // namespace pharm::engine
