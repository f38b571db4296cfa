#pragma once
// The delivery addresses (Addresses.dbf, field ADDRESS) as an editable one-column list. Every
// change goes to the table at once: an edited row is posted when its editor commits, a removed
// row is deleted. A row added with insertRow exists only in the list until text is stored in
// it; left empty, it goes again, as a grid drops an inserted row nobody typed into.

#include "pharm/table/table.h"

#include <QAbstractTableModel>

#include <vector>

namespace pharm::ui {

class AddressListModel : public QAbstractTableModel {
public:
    explicit AddressListModel(table::Table& table, QObject* parent = nullptr);
    ~AddressListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A new, empty row at the end (one at a time); its row number.
    int insertAddress();
    // Deletes the address in `row` (or drops the new row); throws table::Error when the table
    // refuses.
    void removeAddress(int row);
    // Drops a new row that holds no text yet.
    void dropEmptyNewRow();
    bool hasNewRow() const { return newRow_; }

private:
    void relist();

    table::Table& table_;
    int field_ = -1;
    std::vector<std::uint32_t> rows_;
    bool newRow_ = false;
    bool posting_ = false;
    table::Table::Subscription reset_, changed_;
};

} // namespace pharm::ui
