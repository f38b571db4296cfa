#pragma once
// The engine over the price list: the two views of price.dbf (MainTb, the price view of every
// window, and ServiceTb, the ordered rows), the name and manufacturer indexes, the order-only
// view, the order quantities and their total, the incremental name search, the group list and
// the start-up question about an old price list.
//
// One instance lives in the data module. The order road (order files, sending, archiving) and
// the price receipt are further operations on this object, in their own source files; they
// reach the tables through dm() and the state below.
//
// The two views are opened and closed only through this object (OpenPriceView, ShowPrice,
// HasOrder, ClosePrice): it keeps the record numbers of the ordered rows between the order
// total's refreshes, so that the total after a typed quantity does not read the whole list.

#include "pharm/engine/errors.h"
#include "pharm/engine/pricechanges.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <set>

namespace pharm::table {
class Table;
}

namespace pharm::engine {

class TDM;
class TCustInfo;

// [Price] Date holds no date and time in the user's locale format.
class PriceDateError : public EngineError {
public:
    using EngineError::EngineError;
};

class TPrice {
public:
    explicit TPrice(TDM& dm);
    TPrice(const TPrice&) = delete;
    TPrice& operator=(const TPrice&) = delete;

    TDM& dm() const { return dm_; }

    table::Table& ServiceTb; // the ordered rows, permanently filtered "Order>0"
    bool OrderView = false;  // the price view shows only ordered rows
    QString SortField;       // the sort key last asked for
    table::Table& MainTb;    // the price view
    QString SearchText;      // the incremental search text, upper case
    bool BrowseMode = false; // typing searches (kept by the price window)
    const QString PriceFile; // DataPath + "/price.dbf"

    // Opens the price view on PriceFile (shared, with the declared layout), unless it is open.
    // Throws table::Error when the file is missing or its fields differ.
    void OpenPriceView();

    // Opens the price list (silently nothing when it cannot be opened) and shows the price
    // window unfiltered, in browse mode.
    void ShowPrice();
    // Detaches the price indexes and closes both views.
    void ClosePrice();
    // Re-reads the price view; errors are ignored.
    void RefreshPrice();
    // Rebuilds name.ndx and mader.ndx, attaches both and selects the name order. Throws the
    // table's error when a build fails.
    void BuildPriceIndexes();
    // Whether the installed price list, received on the day in [Price] Date, should be replaced:
    // asks when that day is before today. Throws PriceDateError when the setting is not a date.
    bool AskForNewPrice();
    // The order-only view on or off.
    void SetOrderView(bool on);
    // Some row is ordered. False on any error.
    bool HasOrder();
    // Every ordered quantity back to 0.
    void ClearOrder();
    // The order total with `info`'s discount, shown in the third status panel.
    long double ShowOrderTotal(const TCustInfo& info);
    // The current row's ORDER; an invalid QVariant when empty.
    QVariant GetOrderQty() const;
    // Stores `value` in the current row's ORDER and posts it (the stock check and the total
    // follow); an invalid QVariant empties it. Errors are ignored and leave the row as it was.
    void SetOrderQty(const QVariant& value);
    // Backspace shortens SearchText; another accepted character is appended in upper case.
    void AddSearchChar(QChar c);
    // AddSearchChar, then moves to the first row, in the current order and filter, whose name
    // begins with SearchText; when there is none the character is dropped again.
    void SearchByName(QChar c);
    // "Name" or "Mader" selects that order; other keys leave the order as it is.
    void SetSortIndex(const QString& key);
    // Refills the group list with the distinct FGROUP values of the price view.
    void RebuildGroups();

    // --- The order road (orders.cpp) ---
    // Empties Data/Upload and writes the current order's files into it: NUMBER.dbf with the
    // ordered rows in the price view's order and, while a price window is open, NUMBER.txt with
    // its message. Throws OrderNumberError before anything is written when the number cannot
    // name a file, and the table's or file's error when writing fails. The price view is
    // unfiltered afterwards.
    void WriteOrderFiles(const TCustInfo& info);
    // Sends what waits in the upload folder; true when the transfer tool left its marker.
    bool SendOrderFiles();
    // Writes and sends the order; after success archives it as sent, clears the quantities and
    // the upload folder. Ends with "Заявка отправлена!" or "Заявка не отправлена...". An order
    // the archive could not hold is refused before it is sent; one sent whose archiving fails
    // still has its letters stored and its quantities cleared, so it never goes out twice.
    void SendCurrentOrder();

    // --- The price receipt (receipt.cpp) ---
    // A new list is installed only when its table opens with the declared layout; it replaces
    // the installed one by rename, and whenever a step fails the installed list, its indexes,
    // the group list and [Price] Date stay as they were.
    //
    // Fetches price.rar through the transfer tool and installs it: [Price] Date set, groups
    // rebuilt, the list shown, the automatic export when [Export] Auto is set. False, with the
    // message "Прайс не получен.", when nothing usable arrived.
    bool ReceivePrice();
    // Unpacks Download/price.rar into the download folder and deletes it; true when price.dbf
    // (in any letter case) came out of it.
    bool UnpackPrice();
    // The local import: `archive` is copied to Download/price.rar (unless it is that file) and
    // installed like a download, but [Price] Date stays and nothing is exported. An archive
    // without a price list is passed over silently; a table that cannot be installed gets the
    // message.
    bool ImportPrice(const QString& archive);

    // The characters the name search takes, judged by their Windows-1251 codes: backspace (8),
    // blank, ( ) * -, the digits and every code from 65 ("A") to 255, Cyrillic included.
    static bool AcceptsSearchChar(QChar c);

    // --- What the installed list changed (pricechanges.cpp) ---
    // The changes against the list it replaced, read from Data/Changes.dbf the first time.
    const PriceChanges& Changes();
    // Put in place by the installation.
    void SetChanges(PriceChanges changes);
    // The price view shows only the changed items ("Изменения"): a record test on the codes,
    // replacing any other filter; off again through SetChangesView(false), which every other
    // filter of the price view calls first (SetOrderView does), and which leaves the view
    // unfiltered.
    bool ChangesView = false;
    void SetChangesView(bool on);

    // Called by the data module after every post through either view, with the posted record
    // current in `view`.
    void OrderPosted(table::Table& view);

private:
    void openOrderedRows();
    void forgetOrderedRows();

    TDM& dm_;
    // The rows with ORDER above 0, in physical order, as ServiceTb shows them; valid while
    // `orderedKnown_`, that is from the first total after ServiceTb opened until it closes.
    std::set<std::uint32_t> ordered_;
    bool orderedKnown_ = false;
    PriceChanges changes_;
    bool changesKnown_ = false;
};

} // namespace pharm::engine
