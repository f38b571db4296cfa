#pragma once
// The price grid's model over the engine's price view MainTb. It keeps the record numbers the
// view shows, in the view's order, and reads the cells of the rows asked for through the table's
// record access, which moves nothing: the list itself is never copied. Order and filter stay in
// the engine; the model follows the view's notifications.
//
// The current row is kept in step both ways: setCurrentRow moves the view (gotoRecord), and a
// move of the view (search, locate, filter) is reported through engineRowChanged, once per turn
// of the event loop however often the view moved.

#include "pharm/engine/pricecalc.h"
#include "pharm/table/table.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pharm::engine {
class TDM;
class TPrice;
} // namespace pharm::engine

namespace pharm::ui {

class PriceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The grid's columns, in design order.
    enum Column {
        Code,       // MEDICCODE
        Name,       // NAME
        Mader,      // MADER
        Reestr,     // REESTRPR
        Price,      // calculated: after the discount
        With30,     // calculated: with the markup
        Stock,      // Q
        Order,      // ORDER, the only editable column
        Sum,        // calculated: line amount
        BestBefore, // BESTBEFORE
        Box,        // BOX
        Vat,        // VAT
        Group,      // FGROUP
        ColumnCount,
        // What the installed list changed about the item; present only while the changed
        // items are shown (setChangeColumn).
        Change = ColumnCount
    };
    // What the cells look like is the window's business: the model gives the facts it draws
    // from, and links no GUI module.
    enum Role {
        // The row is ordered and the whole list is shown, so it stands out (bool).
        OrderedRole = Qt::UserRole + 1,
        // The row's COLOR (int).
        ColorRole,
        // The physical record number (uint).
        RecNoRole,
        // The cell is drawn in bold (bool): Price and ORDER.
        BoldRole,
    };

    explicit PriceModel(engine::TDM& dm, QObject* parent = nullptr);
    ~PriceModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // ORDER only: an int stores that quantity, an invalid QVariant empties it, through
    // TPrice::SetOrderQty on the row's record (the stock check and the total follow).
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The field's display label (the column menu's captions and the settings keys).
    static QString fieldLabel(int column);
    // The column's title as designed ("Цена+30" for the markup column).
    static QString designTitle(int column);
    void setTitle(int column, const QString& title);

    // Adds or removes the Change column after the designed ones.
    void setChangeColumn(bool on);
    bool changeColumn() const { return changeColumn_; }

    // The row of the view's current record, -1 when there is none or it is not shown.
    int engineRow() const;
    // Makes the row's record the view's current one.
    void setCurrentRow(int row);
    int rowOfRecord(std::uint32_t recNo) const;
    std::uint32_t recordAt(int row) const;

    // Several changes of the view in a row (a filter and its switch, say) rebuild the rows once:
    // between hold and release the model is in a reset and reads nothing; the release
    // rebuilds when the view changed meanwhile. Holds nest.
    void holdResets();
    void releaseResets();

    // While detached the model shows no row and ignores the view's notifications.
    void detach();
    void attach();
    bool attached() const { return attached_; }

signals:
    // The view's current record moved (or the rows were rebuilt); `row` as engineRow().
    void engineRowChanged(int row);

private:
    void rebuild();
    void reset();
    void recordChanged(std::uint32_t recNo);
    void scrolled();
    void emitEngineRow();
    const table::Table::Record* cached(int row) const;
    QVariant display(int column, const table::Table::Record& r) const;

    engine::TDM& dm_;
    engine::TPrice& price_;
    table::Table& tb_;
    // The view's listing, shared with it: not copied at every rebuild.
    table::Table::Listing listing_;
    const std::vector<std::uint32_t>& rows() const { return listing_.records(); }
    // By record number, -1 when not shown; made when first needed after a rebuild.
    mutable std::vector<std::int32_t> rowOf_;
    std::size_t rowOfSize_ = 0; // records at the rebuild, plus one
    mutable int rowLookups_ = 0;
    std::array<QString, ColumnCount> titles_;
    std::array<int, ColumnCount> fields_{};
    int color_ = -1;
    engine::PriceCalc calc_;
    bool attached_ = true;
    bool changeColumn_ = false;
    bool scrollQueued_ = false;
    int holds_ = 0;
    bool resetHeld_ = false;
    mutable int cachedRow_ = -1;
    mutable std::optional<table::Table::Record> cache_;
    table::Table::Subscription resetSub_;
    table::Table::Subscription changeSub_;
    table::Table::Subscription scrollSub_;
};

} // namespace pharm::ui
