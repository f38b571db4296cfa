/*
 * Keeps rows_, the record numbers of the address table, and answers each cell by reading the
 * record behind its row. Edits go the other way: setData moves the table to that record, or
 * appends one, and posts, while changes made elsewhere arrive through the two table subscriptions.
 * One unsaved row may stand after the stored ones; newRow_ marks it, and its index equals
 * rows_.size().
 */
#include "models/addressmodel.h"

#include <QTimer>

#include <algorithm>

namespace pharm::ui {

AddressListModel::AddressListModel(table::Table& table, QObject* parent)
    : QAbstractTableModel(parent)
    , table_(table) {
    reset_ = table_.onReset([this](table::Table&) {
        if (posting_)
            return; // setData lists the record it posts itself
        beginResetModel();
        relist();
        endResetModel();
    });
    changed_ = table_.onRecordChanged([this](table::Table&, std::uint32_t recNo) {
        for (size_t i = 0; i < rows_.size(); ++i)
            if (rows_[i] == recNo)
                emit dataChanged(index(int(i), 0), index(int(i), 0));
    });
    relist();
}

AddressListModel::~AddressListModel() = default;

// newRow_ is left alone, so a row still waiting for text survives a reset and stands after
// whatever is listed now. With the table closed, field_ stays -1, which makes flags and setData
// refuse editing.
void AddressListModel::relist() {
    rows_.clear();
    field_ = -1;
    if (!table_.isOpen())
        return;
    field_ = table_.fieldIndex(u"ADDRESS");
    rows_ = table_.recordNumbers();
}

int AddressListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size()) + (newRow_ ? 1 : 0);
}

int AddressListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant AddressListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    if (size_t(index.row()) >= rows_.size() || field_ < 0)
        return QString(); // the new row
    return table_.record(rows_[size_t(index.row())]).text(field_).trimmed();
}

Qt::ItemFlags AddressListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && field_ >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant AddressListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return QStringLiteral("Адреса доставки:");
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return QString(); // the row indicator carries no numbers
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool AddressListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || field_ < 0)
        return false;
    const QString text = value.toString();
    const bool isNew = size_t(index.row()) >= rows_.size();
    if (isNew && text.trimmed().isEmpty()) {
        // Not at once: the view is still busy with the row's editor.
        QTimer::singleShot(0, this, [this] { dropEmptyNewRow(); });
        return false;
    }
    if (isNew) {
        // The posted record takes the new row's place, so the view (and an editor it may be
        // closing) keeps its rows: no reset for this post.
        posting_ = true;
        table_.append();
    } else {
        if (!table_.gotoRecord(rows_[size_t(index.row())]))
            return false;
        table_.edit();
    }
    // Ends the posting state also when the rethrow below leaves setData; otherwise the reset
    // handler would stay silent and the list would go stale.
    struct Done {
        AddressListModel* m;
        ~Done() { m->posting_ = false; }
    } done{this};
    try {
        table_.setText(field_, text);
        table_.post();
    } catch (const table::Error&) {
        // rows_ and newRow_ have not changed yet, so a new row is still in the list when the
        // caller gets the error.
        table_.cancel();
        throw;
    }
    if (isNew) {
        posting_ = false;
        const std::vector<std::uint32_t> now = table_.recordNumbers();
        // With rows_ {1, 2} and the table now listing {1, 2, 3}, index 2 simply turns from the new
        // row into record 3. Any other outcome, such as a record placed in between, needs the full
        // relist.
        if (now.size() == rows_.size() + 1 && std::equal(rows_.begin(), rows_.end(), now.begin())) {
            rows_ = now;
            newRow_ = false;
            emit dataChanged(index, index);
        } else {
            beginResetModel();
            newRow_ = false;
            relist();
            endResetModel();
        }
    }
    return true;
}

// A second call while a new row waits adds nothing and returns the same index: with three stored
// addresses that is 3.
int AddressListModel::insertAddress() {
    if (!newRow_) {
        const int row = int(rows_.size());
        beginInsertRows({}, row, row);
        newRow_ = true;
        endInsertRows();
    }
    return int(rows_.size());
}

void AddressListModel::dropEmptyNewRow() {
    // The call queued by setData may arrive when the row has already been stored or dropped.
    if (!newRow_)
        return;
    const int row = int(rows_.size());
    beginRemoveRows({}, row, row);
    newRow_ = false;
    endRemoveRows();
}

void AddressListModel::removeAddress(int row) {
    if (row < 0)
        return;
    if (size_t(row) >= rows_.size()) {
        dropEmptyNewRow();
        return;
    }
    if (table_.gotoRecord(rows_[size_t(row)]))
        table_.deleteRecord();
}

} // namespace pharm::ui
