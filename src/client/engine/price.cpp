#include "pharm/engine/price.h"

#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/layoutsearch.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

namespace pharm::engine {

using table::Table;

namespace {

const QString kOrder = QStringLiteral("ORDER");
constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Looks texts up by view, without making a string for each.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// The name index of a 100,000-row list holds some 22 MB of pages; the table engine's default
// bound (16 MB) would read them again at every walk in name order (group list, search dialog,
// export). 32 MB holds it whole and still bounds a list of any size.
constexpr std::size_t kPriceIndexPageBytes = std::size_t(32) << 20;

QString quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

TPrice::TPrice(TDM& dm)
    : ServiceTb(dm.ServiceTb)
    , MainTb(dm.MainTb)
    , PriceFile(dm.DataPath + QStringLiteral("/price.dbf"))
    , dm_(dm) {}

void TPrice::openOrderedRows() {
    if (ServiceTb.isOpen())
        return;
    forgetOrderedRows();
    ServiceTb.open(PriceFile, {.share = table::Share::Shared,
                               .layout = TDM::ServiceLayout(),
                               .indexPageBytes = kPriceIndexPageBytes});
}

void TPrice::forgetOrderedRows() {
    ordered_.clear();
    orderedKnown_ = false;
}

void TPrice::OrderPosted(Table& view) {
    if (!orderedKnown_)
        return;
    if (view.integer(kOrder) > 0)
        ordered_.insert(view.recNo());
    else
        ordered_.erase(view.recNo());
}

void TPrice::OpenPriceView() {
    if (!MainTb.isOpen())
        MainTb.open(PriceFile, {.share = table::Share::Shared,
                                .layout = TDM::PriceLayout(),
                                .indexPageBytes = kPriceIndexPageBytes});
}

void TPrice::ShowPrice() {
    UserDialogs& ui = dm_.dialogs();
    ui.uncheckFilterItems();
    try {
        OpenPriceView();
    } catch (const table::Error&) {
        // No price list, or one that does not open: no price window, without a message.
        return;
    }
    ui.showPriceWindow();
    MainTb.setFiltered(false);
    SetOrderView(false);
    BrowseMode = true;
    try {
        openOrderedRows();
    } catch (const table::Error&) {
        // The ordered rows are looked for again by HasOrder and the total.
    }
}

void TPrice::ClosePrice() {
    try {
        MainTb.setIndexFiles(QString());
        MainTb.setIndex(QString());
    } catch (const table::Error&) {
        // The views close below whatever their indexes were.
    }
    MainTb.close();
    ServiceTb.close();
    forgetOrderedRows();
}

void TPrice::RefreshPrice() {
    try {
        MainTb.refresh();
    } catch (const table::Error&) {
        // The view keeps what it showed; the next refresh tries again.
    }
}

void TPrice::BuildPriceIndexes() {
    const QString name = paths::join(dm_.DataPath, QStringLiteral("name.ndx"));
    const QString mader = paths::join(dm_.DataPath, QStringLiteral("mader.ndx"));
    MainTb.buildIndexes({{name, QStringLiteral("Name"), QStringLiteral("Name")},
                         {mader, QStringLiteral("Mader"), QStringLiteral("Mader")}});
    // Quoted, so that a data folder whose path holds blanks stays one name.
    MainTb.setIndexFiles(quoted(name) + QLatin1Char(',') + quoted(mader));
    MainTb.setIndex(QStringLiteral("Name"));
}

bool TPrice::AskForNewPrice() {
    const QString text =
        dm_.ini().readString(QStringLiteral("Price"), QStringLiteral("Date"), QString());
    const QDateTime received = parseDateTime(text);
    if (!received.isValid())
        throw PriceDateError(
            QStringLiteral("В настройках [Price] Date «%1» — не дата и время.").arg(text),
            QStringLiteral("'%1' is not a valid date and time").arg(text));
    if (received.date() >= QDate::currentDate())
        return false;
    return dm_.dialogs().question(QStringLiteral("Прайс от ") + formatShortDate(received.date()) +
                                  QStringLiteral(".\r\nПолучить новый?"));
}

void TPrice::SetOrderView(bool on) {
    SetChangesView(false);
    OrderView = on;
    if (on) {
        MainTb.setFilter(QStringLiteral("order > 0"));
        MainTb.setFiltered(true);
    } else {
        MainTb.setFiltered(false);
    }
}

bool TPrice::HasOrder() {
    try {
        if (ServiceTb.isOpen())
            ServiceTb.refresh();
        else
            openOrderedRows();
        return !ServiceTb.isEmpty() && ServiceTb.integer(kOrder) > 0;
    } catch (const table::Error&) {
        // A list that cannot be read holds no order anybody could send.
        return false;
    }
}

void TPrice::ClearOrder() {
    openOrderedRows();
    const int order = ServiceTb.field(kOrder);
    // The rows leave the filtered view as they are cleared, so walk a fixed list of them.
    for (std::uint32_t rec : ServiceTb.recordNumbers()) {
        if (!ServiceTb.gotoRecord(rec))
            continue;
        ServiceTb.edit();
        ServiceTb.setInteger(order, 0);
        ServiceTb.post();
    }
    ServiceTb.refresh();
    RefreshPrice();
}

long double TPrice::ShowOrderTotal(const TCustInfo& info) {
    long double sum = 0;
    try {
        // A closed view (no price list) is an empty order.
        if (ServiceTb.isOpen()) {
            // The first total after opening reads the list from the file; later ones walk the
            // rows known to be ordered. Both views share the file's records in this process,
            // so a quantity posted through the price view is read as posted, and the sum runs
            // in the filtered view's own (physical) order.
            if (!orderedKnown_) {
                ServiceTb.refresh();
                const std::vector<std::uint32_t> rows = ServiceTb.recordNumbers();
                ordered_ = std::set<std::uint32_t>(rows.begin(), rows.end());
                orderedKnown_ = true;
            }
            const int price1 = ServiceTb.field(QStringLiteral("PRICE1"));
            const int order = ServiceTb.field(kOrder);
            for (std::uint32_t rec : ordered_) {
                if (!ServiceTb.gotoRecord(rec))
                    continue;
                const long double qty = ServiceTb.number(order);
                if (qty > 0)
                    sum += ServiceTb.number(price1) * qty;
            }
        }
    } catch (const table::Error&) {
        // The sum so far stands.
    }
    const long double total = OrderTotal(sum, info.GetDiscount());
    dm_.dialogs().setStatusText(UserDialogs::Panel::Total, OrderTotalText(total));
    return total;
}

QVariant TPrice::GetOrderQty() const {
    try {
        return MainTb.value(kOrder);
    } catch (const table::Error&) {
        // No row to read: no quantity.
        return {};
    }
}

namespace {

void CancelEdit(Table& t) {
    try {
        if (t.isOpen() && t.state() != table::State::Browse)
            t.cancel();
    } catch (const table::Error&) {
        // Cancelling only drops the edit buffer; the row on disk is unchanged either way.
    }
}

} // namespace

void TPrice::SetOrderQty(const QVariant& value) {
    try {
        MainTb.edit();
        MainTb.setValue(kOrder, value);
        MainTb.post();
        return;
    } catch (const table::Error& e) {
        // A quantity that cannot be stored changes nothing: the row stays as it was.
        CancelEdit(MainTb);
        if (e.kind() != table::Error::Kind::Value)
            return;
    }
    // A number too long for ORDER: the stock check comes first, as for a quantity that fits,
    // so 123456 against a stock of 50 becomes 50 with the shortfall message.
    bool number = false;
    const double typed = value.toDouble(&number);
    if (!number)
        return;
    try {
        const long double stock = MainTb.number(QStringLiteral("Q"));
        if (typed > stock) {
            dm_.dialogs().messageDialog(QStringLiteral("На складе нет нужного\n\rколичества"),
                                        UserDialogs::Icon::Information);
            MainTb.edit();
            MainTb.setInteger(kOrder, static_cast<std::int64_t>(std::floor(stock)));
            MainTb.post();
            return;
        }
    } catch (const table::Error&) {
        // The stock cannot be read or the cut quantity not stored: the row stays as it was.
        CancelEdit(MainTb);
    }
    dm_.dialogs().message(QStringLiteral("Количество %1 слишком велико для заказа и не принято.")
                              .arg(typed, 0, 'f', 0));
}

bool TPrice::AcceptsSearchChar(QChar c) {
    const int code = cp1251::fromUnicode(c.unicode());
    return code == 8 || code == ' ' || code == '(' || code == ')' || code == '*' || code == '-' ||
           (code >= '0' && code <= '9') || (code >= 65 && code <= 255);
}

void TPrice::AddSearchChar(QChar c) {
    if (!AcceptsSearchChar(c))
        return;
    const int code = cp1251::fromUnicode(c.unicode());
    if (code == 8)
        SearchText.chop(1);
    else
        SearchText += QChar(cp1251::toUnicode(cp1251::upper(static_cast<unsigned char>(code))));
}

namespace {
bool locateName(Table& view, const QString& text) {
    try {
        return view.locate(QStringLiteral("Name"), text, table::Match::Prefix);
    } catch (const table::Error&) {
        // A list that cannot be searched finds nothing.
        return false;
    }
}
} // namespace

void TPrice::SearchByName(QChar c) {
    const bool layout = LayoutSearchEnabled(dm_.ini());
    const bool searchChar = AcceptsSearchChar(c);
    if (!searchChar && !(layout && IsLayoutOnlyKey(c)))
        return;
    const QString before = SearchText;
    bool found = false;
    if (searchChar) {
        AddSearchChar(c);
        found = locateName(MainTb, SearchText);
    }
    // A text that matches nothing may have been typed in the other keyboard layout.
    if (!found && layout && cp1251::fromUnicode(c.unicode()) != 8) {
        const QString typed = searchChar ? SearchText : before + c;
        for (const QString& alt : LayoutAlternatives(typed)) {
            if (locateName(MainTb, alt)) {
                SearchText = alt;
                found = true;
                break;
            }
        }
    }
    if (found)
        dm_.dialogs().setStatusText(UserDialogs::Panel::Search,
                                    QStringLiteral("Поиск : ") + SearchText);
    else if (searchChar)
        SearchText.chop(1);
}

void TPrice::SetSortIndex(const QString& key) {
    SortField = key;
    if (key == QLatin1String("Name") || key == QLatin1String("Mader"))
        MainTb.setIndex(key);
}

void TPrice::RebuildGroups() {
    Table& groups = dm_.FGroup;
    groups.emptyTable();
    groups.first();
    const int groupName = groups.field(QStringLiteral("Name"));
    const int fgroup = MainTb.field(QStringLiteral("FGROUP"));
    // The groups added so far, as the file holds them without their trailing blanks: a row of a
    // known group costs one hash look-up, a new one a seek in the group index.
    std::unordered_set<std::string, TextHash, std::equal_to<>> added;
    for (MainTb.first(); !MainTb.eof(); MainTb.next()) {
        QByteArrayView raw = MainTb.raw(fgroup);
        // Mostly padding: eight blanks at a time first.
        while (raw.size() >= 8 && std::memcmp(raw.data() + raw.size() - 8, kBlanks, 8) == 0)
            raw.chop(8);
        while (!raw.isEmpty() && raw.back() == ' ')
            raw.chop(1);
        const std::string_view key(raw.data(), std::size_t(raw.size()));
        if (added.find(key) != added.end())
            continue;
        added.emplace(key);
        const QString group = MainTb.text(fgroup);
        if (groups.locate(QStringLiteral("Name"), group, table::Match::Exact))
            continue;
        groups.append();
        groups.setText(groupName, group);
        groups.post();
    }
}

} // namespace pharm::engine
