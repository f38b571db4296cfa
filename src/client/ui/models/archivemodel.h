#pragma once
// The archive window's two lists as item models: the orders of the header table as its view
// shows them, and the lines of the current order (the line table through its master link).
// Rows are listed again whenever the table resets and read through Table::record, so painting
// never moves the table.

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

#include "pharm/table/table.h"

namespace pharm::ui {

class ArchiveListModel : public QAbstractTableModel {
public:
    enum class Kind { Text, Date, Amount, Quantity, LineSum };
    struct Column {
        QString field; // for LineSum: unused, the amount is Q * Price
        QString title;
        Kind kind;
        bool centredTitle = false;
    };

    // Why an order deserves a look (QString, empty when it does not); also its rows' tooltip.
    enum Role { FlagRole = Qt::UserRole + 1 };

    ArchiveListModel(table::Table& table, std::vector<Column> columns, QObject* parent = nullptr);
    ~ArchiveListModel() override;

    // The header table's columns "Номер" and "Дата"; the line table's five columns.
    static std::vector<Column> OrderColumns();
    static std::vector<Column> LineColumns();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The physical record shown in `row`; 0 when there is none.
    std::uint32_t recNo(int row) const;
    // The row showing record `recNo`; -1 when it is not shown.
    int rowOf(std::uint32_t recNo) const;
    const Column& column(int c) const { return columns_[c]; }
    // The flags of the rows, by physical record number.
    void setFlags(QHash<std::uint32_t, QString> flags);

private:
    void relist();

    table::Table& table_;
    std::vector<Column> columns_;
    std::vector<int> fields_;
    int q_ = -1, price_ = -1;
    std::vector<std::uint32_t> rows_;
    QHash<std::uint32_t, QString> flags_;
    table::Table::Subscription reset_, changed_;
};

} // namespace pharm::ui
