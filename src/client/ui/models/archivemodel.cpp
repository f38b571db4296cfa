/*
 * Shows one table as a read-only grid whose columns are given as data, so the same class serves
 * the order headers and the order lines. relist turns the column list into field indexes and takes
 * the record numbers to show; data then reads a record for each cell and formats it by the
 * column's kind. Flags are kept apart from the rows, by record number, and come from the caller
 * through setFlags.
 */
#include "models/archivemodel.h"

#include "models/orderreport.h"

namespace pharm::ui {

ArchiveListModel::ArchiveListModel(table::Table& table, std::vector<Column> columns,
                                   QObject* parent)
    : QAbstractTableModel(parent)
    , table_(table)
    , columns_(std::move(columns)) {
    reset_ = table_.onReset([this](table::Table&) {
        beginResetModel();
        relist();
        endResetModel();
    });
    changed_ = table_.onRecordChanged([this](table::Table&, std::uint32_t recNo) {
        // A changed record that is not in the list, such as a line of another order, has no row
        // and needs no repaint.
        const int row = rowOf(recNo);
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    relist();
}

ArchiveListModel::~ArchiveListModel() = default;

std::vector<ArchiveListModel::Column> ArchiveListModel::OrderColumns() {
    return {{QStringLiteral("Number"), QStringLiteral("Номер"), Kind::Text, true},
            {QStringLiteral("Date"), QStringLiteral("Дата"), Kind::Date, true}};
}

std::vector<ArchiveListModel::Column> ArchiveListModel::LineColumns() {
    return {{QStringLiteral("Name"), QStringLiteral("Наименование"), Kind::Text},
            {QStringLiteral("Mader"), QStringLiteral("Производитель"), Kind::Text},
            {QStringLiteral("Price"), QStringLiteral("Цена"), Kind::Amount, true},
            {QStringLiteral("Q"), QStringLiteral("Кол - во"), Kind::Quantity, true},
            {QString(), QStringLiteral("Сумма"), Kind::LineSum, true}};
}

void ArchiveListModel::relist() {
    fields_.clear();
    rows_.clear();
    if (!table_.isOpen())
        return;
    // fields_ runs parallel to columns_, so a computed column still takes a slot, with -1 in it.
    // While the table is closed fields_ is empty, and data returns nothing for any column.
    for (const Column& c : columns_)
        fields_.push_back(c.kind == Kind::LineSum ? -1 : table_.fieldIndex(c.field));
    q_ = table_.fieldIndex(u"Q");
    price_ = table_.fieldIndex(u"Price");
    rows_ = table_.recordNumbers();
}

int ArchiveListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int ArchiveListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

// Record number 0 stands for no record, so callers can pass a row of -1 without checking it first.
std::uint32_t ArchiveListModel::recNo(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[row] : 0;
}

int ArchiveListModel::rowOf(std::uint32_t recNo) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] == recNo)
            return int(i);
    return -1;
}

QVariant ArchiveListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()) ||
        size_t(index.column()) >= fields_.size())
        return {};
    const Column& c = columns_[index.column()];
    if (role == Qt::TextAlignmentRole) {
        if (c.kind == Kind::Amount || c.kind == Kind::LineSum)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (c.kind == Kind::Quantity || c.kind == Kind::Date)
            return QVariant(Qt::AlignHCenter | Qt::AlignVCenter);
        return {};
    }
    // Since the key is the record number, a flag stays with its order when a reset moves it to
    // another row. A record without an entry gives an empty string, hence no tooltip.
    if (role == FlagRole || role == Qt::ToolTipRole)
        return flags_.value(rows_[index.row()]);
    if (role != Qt::DisplayRole)
        return {};
    try {
        const auto rec = table_.record(rows_[index.row()]);
        const int f = fields_[index.column()];
        switch (c.kind) {
        case Kind::Text:
        case Kind::Date:
            return f < 0 ? QString() : rec.text(f);
        case Kind::Amount:
            // A null amount paints empty, while a stored zero is formatted as an amount with two
            // decimals.
            return f < 0 || rec.isNull(f) ? QString() : ReportAmount(rec.number(f));
        case Kind::Quantity:
            return f < 0 || rec.isNull(f) ? QString() : ReportQuantity(rec.number(f));
        case Kind::LineSum:
            if (q_ < 0 || price_ < 0)
                return {};
            // The product is formatted only after multiplying, so the unrounded price counts: 3 at
            // 1.255 comes from 3.765, not from three times a rounded price.
            return ReportAmount(rec.number(q_) * rec.number(price_));
        }
    } catch (const std::exception&) {
        // A record gone under the list (emptied by another view) paints empty until the reset.
    }
    return {};
}

void ArchiveListModel::setFlags(QHash<std::uint32_t, QString> flags) {
    if (flags == flags_)
        return;
    flags_ = std::move(flags);
    // An empty list has no valid first and last index to report; the flags are kept and show once
    // rows are listed.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, columnCount() - 1));
}

QVariant ArchiveListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < int(columns_.size())) {
        if (role == Qt::DisplayRole)
            return columns_[section].title;
        if (role == Qt::TextAlignmentRole && columns_[section].centredTitle)
            return QVariant(Qt::AlignHCenter | Qt::AlignVCenter);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace pharm::ui
