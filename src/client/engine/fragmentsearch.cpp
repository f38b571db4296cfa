#include "pharm/engine/fragmentsearch.h"

#include "pharm/engine/layoutsearch.h"

#include <QLocale>

namespace pharm::engine {

namespace {
// Lists kept for going back: a word typed and erased again letter by letter.
constexpr std::size_t kSteps = 16;
} // namespace

bool FragmentSearch::Step::sameField(const QString& f) const {
    return (fragment.storable && fragment.bytes.isEmpty()) ||
           field.compare(f, Qt::CaseInsensitive) == 0;
}

void FragmentSearch::start(table::Table& view, const QString& field, const QString& fragment) {
    steps_.clear();
    const Fragment f = EncodeFragment(fragment);
    view.setFieldTest(field, FragmentFieldTest(f));
    active_ = true;
    view.setFilter(InStockFilter());
    view.setFiltered(true);
    remember(view, field, f);
    // Made now, while the dialog opens, rather than at the first letter typed.
    if (view.isOpen())
        view.prepareDigests(field, FragmentDigest);
}

void FragmentSearch::search(table::Table& view, const QString& field, const QString& fragment,
                            bool stockFilter) {
    const Fragment f = EncodeFragment(fragment);
    table::Table::FieldTest test = FragmentFieldTest(f);
    if (stockFilter && !view.filtered()) {
        // The test first, so that the filter's switch already lands on a row it accepts.
        view.setFieldTest(field, test);
        view.setFilter(InStockFilter());
        view.setFiltered(true);
    }
    if (!view.isOpen()) {
        view.setFieldTest(field, std::move(test));
        return;
    }
    const Step* same = nullptr;
    const Step* wider = nullptr;
    for (const Step& s : steps_) {
        if (!s.sameField(field))
            continue;
        if (s.fragment == f)
            same = &s;
        else if (Narrows(s.fragment, f) && (!wider || s.rows.size() < wider->rows.size()))
            wider = &s;
    }
    using Within = table::Table::Within;
    bool reused = false;
    if (same)
        reused = view.refreshWithin(field, std::move(test), same->rows, Within::AsIs);
    else
        reused = view.refreshWithin(field, std::move(test),
                                    wider ? wider->rows : table::Table::Listing(), Within::TestEach,
                                    FragmentSieve(f));
    if (!reused)
        steps_.clear(); // every list kept describes the view as it was
    remember(view, field, f);
}

QString FragmentSearch::retryInOtherLayout(table::Table& view, const QString& field,
                                           const QString& fragment) {
    for (const QString& alt : LayoutAlternatives(QLocale().toUpper(fragment))) {
        search(view, field, alt, false);
        if (!view.isEmpty())
            return alt;
    }
    search(view, field, fragment, false);
    return {};
}

void FragmentSearch::stop(table::Table& view) {
    steps_.clear();
    active_ = false;
    view.setFieldTest(QString(), {});
}

void FragmentSearch::remember(const table::Table& view, const QString& field,
                              const Fragment& fragment) {
    table::Table::Listing rows = view.listing();
    if (rows.isNull())
        return;
    for (Step& s : steps_) {
        if (s.sameField(field) && s.fragment == fragment) {
            s.rows = std::move(rows);
            return;
        }
    }
    steps_.push_back({field, fragment, std::move(rows)});
    if (steps_.size() > kSteps) {
        // The empty fragment's list, the one most often gone back to, stays.
        const bool keepFirst = steps_.front().fragment == Fragment{};
        steps_.erase(steps_.begin() + (keepFirst ? 1 : 0));
    }
}

} // namespace pharm::engine
