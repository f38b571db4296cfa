#pragma once
// Aids around the order: archived lines found again in the current price list, reordering an
// archived order, the unsent archived orders whose items got dearer or vanished, and the checks
// run before an order is sent.
//
// The archive keeps only the first six characters of an item's code, so an archived line is
// found by those (several items sharing them are told apart by name and manufacturer), and by
// name and manufacturer when no code matches.

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace pharm::table {
class Table;
}

namespace pharm::engine {

class TDM;

// Finds archived lines in the price list.
class PriceLookup {
public:
    struct Item {
        QString code; // as archived: the first six characters
        QString name;
        QString mader;
    };
    // Looks for every item of `wanted` in one reading of `price`'s file (the view does not
    // move, nothing is decoded).
    PriceLookup(const table::Table& price, const std::vector<Item>& wanted);
    // The record number of `wanted[i]` in the list, 0 when the list has none.
    std::uint32_t at(std::size_t i) const { return found_[i]; }

private:
    std::vector<std::uint32_t> found_;
};

// One line of a reordered archive order.
struct ReorderLine {
    enum class Outcome { Ordered, Cut, NoStock, Missing };
    QString name;
    QString mader;
    long double wanted = 0;  // the archived quantity
    long double ordered = 0; // what the price list now holds for it
    Outcome outcome = Outcome::Ordered;
    bool dearer = false;
    long double oldPrice = 0; // as archived (after the discount)
    long double newPrice = 0; // now, after the discount
};

struct ReorderResult {
    bool done = false; // false: no list, no order chosen, or the user said No
    QString number;
    std::vector<ReorderLine> lines;
    // The short list shown afterwards: what could not be ordered, what was cut, what is dearer.
    QString report() const;
};

// "Повторить заказ": the quantities of the archive's current order into the current price list,
// added to what is already ordered there and cut to the stock. When the list holds an order the
// user is asked first and No changes nothing. The price window is shown on the whole list
// afterwards and the report is shown as a message.
ReorderResult ReorderArchived(TDM& dm);

// An unsent archived order's lines measured against the current price list.
struct ArchiveOrderFlag {
    int dearer = 0;
    int missing = 0;
    // "Подорожало позиций: 2, нет в прайсе: 1".
    QString text() const;
};
// The unsent orders (by OrdersHTb record number) with a line that is dearer now or not in the
// list; none when no price list is installed.
QHash<std::uint32_t, ArchiveOrderFlag> FlagUnsentOrders(TDM& dm);

// What deserves a second look before the current order is sent.
struct SendFlag {
    enum class Kind {
        ShelfLife, // the shelf life ends within [Settings] ShelfDays (default 180) days
        Quantity,  // more than [Settings] MaxQty (default none) ordered
        Repeated,  // in a sent order of the last [Settings] RepeatDays (default 7) days
        MinSum,    // the total is under [Settings] MinSum (default none)
    };
    Kind kind;
    std::uint32_t recNo = 0; // the price row; 0 for the total
    QString name;
    QString text; // why, in Russian
};
// The flags in the price list's physical order, the total's last. Empty when there is nothing to
// check (no list, no order).
std::vector<SendFlag> CheckOrderBeforeSend(TDM& dm, const QDate& today);
// The end of a shelf life as the price list writes it ("MM.YY": the month's last day; a day
// number since 30 December 1899); invalid when it is neither.
QDate ShelfLifeEnd(const QString& bestBefore);
// Run first by SendCurrentOrder: true when nothing is flagged or the user chose "Отправить";
// on "Вернуться" the first flagged row becomes the price view's current one and false returns.
bool ReviewOrderBeforeSend(TDM& dm);

} // namespace pharm::engine
