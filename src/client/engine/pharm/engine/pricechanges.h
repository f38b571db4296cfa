#pragma once
// What changed between the price list a new one replaced and the new one, item by item by
// MEDICCODE: new items, items gone, a price up or down, back in stock, out of stock. The result
// is kept beside the list in Data/Changes.dbf so that other tools can read it:
//
//   MEDICCODE C 13   the item's code
//   NAME      C 100  its name (from the new list; from the old one for an item gone)
//   MADER     C 30   its manufacturer, likewise
//   CHANGE    C 4    "NEW", "GONE", "UP", "DOWN", or blank when only the stock changed
//   STOCK     C 3    "IN" back in stock, "OUT" out of stock, or blank
//   OLDPRICE  N 12.2 PRICE1 in the old list (0 for a new item)
//   NEWPRICE  N 12.2 PRICE1 in the new list (0 for an item gone)
//   DIFF      N 12.2 NEWPRICE - OLDPRICE for UP and DOWN, else 0
//
// Items are matched by their trimmed code; rows without a code cannot be matched and are left
// out, and a code listed twice counts with its first row. Prices compare in hundredths (as the
// list shows them); a blank stock counts as 0.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pharm::engine {

struct PriceChange {
    enum class Kind { None, New, Gone, Up, Down };
    enum class Stock { Same, In, Out };
    QString code;
    QString name;
    QString mader;
    Kind kind = Kind::None;
    Stock stock = Stock::Same;
    long double oldPrice = 0;
    long double newPrice = 0;

    long double diff() const {
        return kind == Kind::Up || kind == Kind::Down ? newPrice - oldPrice : 0;
    }
    // The price window's column: "новый", "цена +12,50", "цена -3,00", "нет в наличии",
    // "снова в наличии", joined by ", " ("цена +1,00, снова в наличии").
    QString text() const;
};

class PriceChanges {
public:
    // Compares two price tables (the declared price layout). Throws table::Error when one
    // cannot be read.
    static PriceChanges Compare(const QString& oldTable, const QString& newTable);
    // Reads a table written by Save; a missing or unreadable file gives no changes.
    static PriceChanges Load(const QString& file);
    // Writes the table to `work` (by default `file` + ".part", which must be on the same file
    // system) and renames it over `file`. Throws table::Error.
    void Save(const QString& file, const QString& work = {}) const;

    const std::vector<PriceChange>& items() const { return items_; }
    bool isEmpty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    // The change of the item with this code (trimmed or padded), null when none.
    const PriceChange* find(const QString& code) const;
    const PriceChange* find(QByteArrayView rawCode) const;
    // How many items are of this kind or this stock change.
    std::size_t count(PriceChange::Kind kind) const;
    std::size_t count(PriceChange::Stock stock) const;
    // "Изменений в прайсе: 57"; "Изменений в прайсе нет" when nothing changed.
    QString summary() const;
    // "новых 10, нет в прайсе 5, дороже 20, дешевле 12, снова в наличии 6, нет в наличии 4",
    // the kinds that occur; empty when nothing changed.
    QString details() const;

private:
    void index();
    std::size_t slotOf(std::string_view code) const; // its slot, or the empty one it would take
    std::vector<PriceChange> items_;
    // The first item of every code, by open addressing over the items' Windows-1251 codes
    // (trimmed): a lookup for every row the price window shows allocates nothing.
    std::vector<std::string> codes_;
    std::vector<std::int32_t> slots_; // -1: empty
};

// Data/Changes.dbf.
QString PriceChangesPath(const QString& dataPath);

} // namespace pharm::engine
