/*
 * Presents the engine's price table as a grid in which only the order quantity can be edited.
 * rebuild takes a listing of record numbers, the field indexes and the price calculation; data
 * reads the row's record through a one-row cache and formats it. Table resets, record changes and
 * scrolling come in through three subscriptions and leave as model signals, unless the model is
 * detached or resets are held. An edit goes back through the engine, which works on the table's
 * current record, so the row is made current first.
 */
#include "models/pricemodel.h"

#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/engine/pricecalc.h"
#include "pharm/format.h"

#include <QLocale>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace pharm::ui {

namespace {

// The position in kColumns is the model's column number, so its entries must stay in the order of
// the column constants. A null field makes rebuild store -1, and display must then have a case of
// its own for that column.
struct ColumnDef {
    const char16_t* field; // nullptr for a calculated column
    const char16_t* label;
    const char16_t* title;
};

// The titles are the fields' display labels unless the grid gives its own.
const std::array<ColumnDef, PriceModel::ColumnCount> kColumns{{
    {u"MEDICCODE", u"Код", u"Код"},
    {u"NAME", u"Наименование", u"Наименование"},
    {u"MADER", u"Производитель", u"Производитель"},
    {u"REESTRPR", u"Реестр", u"Реестр"},
    {nullptr, u"Цена", u"Цена"},
    {nullptr, u"Цена + Наценка", u"Цена+30"},
    {u"Q", u"Остаток", u"Остаток"},
    {u"ORDER", u"Заказ", u"Заказ"},
    {nullptr, u"Сумма", u"Сумма"},
    {u"BESTBEFORE", u"Срок годности", u"Срок годн."},
    {u"BOX", u"В коробке", u"В коробке"},
    {u"VAT", u"Ставка НДС", u"НДС"},
    {u"FGROUP", u"Группа", u"Группа"},
}};

// The "0.00" display format: two decimals (a half rounds away from zero), the locale's decimal
// separator, no grouping.
QString twoDecimals(long double v) {
    // 1.125 becomes 112.5, is rounded to 113 and prints as 1.13. The rounding is done here because
    // the number formatting would not promise this result for halves.
    QString s = QString::number(static_cast<double>(std::round(v * 100.0L) / 100.0L), 'f', 2);
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        s.replace(QLatin1Char('.'), point);
    return s;
}

} // namespace

PriceModel::PriceModel(engine::TDM& dm, QObject* parent)
    : QAbstractTableModel(parent)
    , dm_(dm)
    , price_(dm.Price())
    , tb_(dm.MainTb) {
    for (int c = 0; c < ColumnCount; ++c)
        titles_[c] = designTitle(c);
    // No view can be connected during construction, so the first listing needs no reset signals
    // around it.
    rebuild();
    resetSub_ = tb_.onReset([this](table::Table&) { reset(); });
    changeSub_ =
        tb_.onRecordChanged([this](table::Table&, std::uint32_t recNo) { recordChanged(recNo); });
    scrollSub_ = tb_.onAfterScroll([this](table::Table&) { scrolled(); });
}

PriceModel::~PriceModel() = default;

QString PriceModel::fieldLabel(int column) {
    return QString::fromUtf16(kColumns.at(column).label);
}

QString PriceModel::designTitle(int column) {
    return QString::fromUtf16(kColumns.at(column).title);
}

void PriceModel::setTitle(int column, const QString& title) {
    if (titles_.at(column) == title)
        return;
    titles_[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// Everything derived from the old listing is dropped first, so a detached model or a closed table
// ends up with no rows. Callers with views connected must wrap this in beginResetModel and
// endResetModel.
void PriceModel::rebuild() {
    listing_ = {};
    rowOf_.clear();
    rowOfSize_ = 0;
    cachedRow_ = -1;
    cache_.reset();
    if (!attached_ || !tb_.isOpen())
        return;
    try {
        for (int c = 0; c < ColumnCount; ++c)
            fields_[c] = kColumns[c].field ? tb_.field(kColumns[c].field) : -1;
        color_ = tb_.field(u"COLOR");
        listing_ = tb_.listRecords();
        // Record numbers start at 1, as 0 means no record, so a table of 3 records needs the slots
        // 0 to 3.
        rowOfSize_ = std::size_t(tb_.recordCount()) + 1;
        rowLookups_ = 0;
    } catch (const std::exception&) {
        listing_ = {};
        rowOf_.clear();
        rowOfSize_ = 0;
        return;
    }
    // The discount and markup are read once per rebuild: a markup change refreshes the view,
    // which rebuilds.
    calc_ = dm_.MainTbPriceCalc();
}

// Holds nest. With two holds and three table resets in between, the views see one beginResetModel
// at the first reset, and one rebuild with endResetModel at the second release.
void PriceModel::holdResets() {
    ++holds_;
}

void PriceModel::releaseResets() {
    // The order of the tests matters: a release without a hold stops before the decrement, and an
    // inner release stops before the pending reset is looked at.
    if (holds_ == 0 || --holds_ > 0 || !resetHeld_)
        return;
    resetHeld_ = false;
    rebuild();
    endResetModel();
    emitEngineRow();
}

void PriceModel::reset() {
    if (!attached_)
        return;
    if (holds_ > 0) {
        if (!resetHeld_) {
            resetHeld_ = true;
            beginResetModel();
        }
        return;
    }
    beginResetModel();
    rebuild();
    endResetModel();
    emitEngineRow();
}

void PriceModel::detach() {
    if (!attached_)
        return;
    beginResetModel();
    // Cleared before rebuild, which then leaves the listing empty; from here on the table's
    // notifications are ignored until attach.
    attached_ = false;
    rebuild();
    endResetModel();
}

void PriceModel::attach() {
    if (attached_)
        return;
    // Set before reset, which returns at once while the model is detached.
    attached_ = true;
    reset();
}

void PriceModel::recordChanged(std::uint32_t recNo) {
    // During a held reset the listing is out of date and will be rebuilt anyway, so a change to a
    // single row is not reported.
    if (!attached_ || resetHeld_)
        return;
    // Appended through another view: the view's own reset follows when it sees it.
    const int row = rowOfRecord(recNo);
    if (row < 0)
        return;
    // Without this the repaint asked for below would show the old values from the cache.
    if (row == cachedRow_) {
        cachedRow_ = -1;
        cache_.reset();
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void PriceModel::scrolled() {
    if (!attached_ || scrollQueued_)
        return;
    // A walk through the whole view scrolls once per record: report the place it ends on.
    scrollQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a scroll caused by a receiver is queued again. The
            // model may have been detached since the call was queued, hence the second check.
            scrollQueued_ = false;
            if (attached_)
                emit engineRowChanged(engineRow());
        },
        Qt::QueuedConnection);
}

void PriceModel::emitEngineRow() {
    emit engineRowChanged(engineRow());
}

int PriceModel::engineRow() const {
    if (!attached_ || !tb_.isOpen())
        return -1;
    return rowOfRecord(tb_.recNo());
}

// Returns -1 for a record the view does not list. For rows {5, 2, 9} the first lookup of record 2
// after a rebuild scans and finds row 1; the next one fills rowOf_ with 0 at 5, 1 at 2, 2 at 9 and
// -1 elsewhere, and later lookups just index it.
int PriceModel::rowOfRecord(std::uint32_t recNo) const {
    if (recNo >= rowOfSize_)
        return -1;
    if (rowOf_.empty()) {
        // Every reset asks for the current row once, and a search keystroke resets: one look
        // along the rows costs less than the map of a hundred thousand records, made only when
        // rows are asked for again.
        if (rowLookups_++ == 0) {
            const std::vector<std::uint32_t>& rows = this->rows();
            const auto it = std::find(rows.begin(), rows.end(), recNo);
            return it == rows.end() ? -1 : int(it - rows.begin());
        }
        const std::vector<std::uint32_t>& rows = this->rows();
        rowOf_.assign(rowOfSize_, -1);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i] < rowOf_.size())
                rowOf_[rows[i]] = std::int32_t(i);
    }
    return rowOf_[recNo];
}

std::uint32_t PriceModel::recordAt(int row) const {
    return row >= 0 && row < int(rows().size()) ? rows()[row] : 0;
}

void PriceModel::setCurrentRow(int row) {
    const std::uint32_t rec = recordAt(row);
    // Moving to the record that is already current is skipped, which spares a needless scroll of
    // the table.
    if (rec == 0 || !tb_.isOpen() || tb_.recNo() == rec)
        return;
    // A failed move is not reported; a caller that depends on it must compare the table's record
    // number afterwards, as setData does.
    try {
        tb_.gotoRecord(rec);
    } catch (const std::exception&) {
    }
}

int PriceModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows().size());
}

int PriceModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount + (changeColumn_ ? 1 : 0);
}

void PriceModel::setChangeColumn(bool on) {
    if (on == changeColumn_)
        return;
    if (on) {
        // The signals bracket the change of changeColumn_ because columnCount depends on it and
        // views expect the old count before and the new one after.
        beginInsertColumns({}, Change, Change);
        changeColumn_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns({}, Change, Change);
        changeColumn_ = false;
        endRemoveColumns();
    }
}

// A view asks for many cells and roles of one row in turn, so a single record is kept. The pointer
// is good only until another row is asked for or the cache is dropped. After a failed read
// cachedRow_ stays -1, and the next call tries again.
const table::Table::Record* PriceModel::cached(int row) const {
    if (row != cachedRow_) {
        cachedRow_ = -1;
        cache_.reset();
        try {
            cache_ = tb_.record(rows()[row]);
        } catch (const std::exception&) {
            return nullptr;
        }
        cachedRow_ = row;
    }
    return &*cache_;
}

QVariant PriceModel::display(int column, const table::Table::Record& r) const {
    switch (column) {
    case Change: {
        // Changes are looked up by the raw content of the code field, not by its display text;
        // goods without an entry show an empty cell.
        const engine::PriceChange* c = price_.Changes().find(r.raw(fields_[Code]));
        return c ? c->text() : QString();
    }
    case Reestr:
    case Stock: {
        const int f = fields_[column];
        return r.isNull(f) ? QString() : formatGeneral(r.number(f));
    }
    case Price:
    case With30:
    case Sum: {
        const engine::PriceFields calc = calc_.of(r);
        if (column == Price)
            return twoDecimals(calc.Price);
        if (column == With30)
            return twoDecimals(calc.With30);
        // An unordered row shows no amount.
        return calc.Sum && r.integer(fields_[Order]) != 0 ? twoDecimals(*calc.Sum) : QString();
    }
    case Order: {
        // A quantity of 0 paints empty, but the edit role in data still gives "0" and keeps empty
        // for null.
        const std::int64_t q = r.integer(fields_[Order]);
        return q == 0 ? QString() : QString::number(q);
    }
    case Vat: {
        const int f = fields_[column];
        return r.isNull(f) ? QString() : QString::number(r.integer(f));
    }
    default:
        return r.text(fields_[column]);
    }
}

QVariant PriceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows().size()))
        return {};
    const int column = index.column();
    // Alignment, boldness and the record number are answered without reading the table; the roles
    // that break out of this switch need the record.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
    case OrderedRole:
    case ColorRole:
        break;
    case Qt::TextAlignmentRole:
        switch (column) {
        case Box:
        case Vat:
        case BestBefore:
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
        case Reestr:
        case Price:
        case With30:
        case Stock:
        case Order:
        case Sum:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case BoldRole:
        return column == Price || column == Order;
    case RecNoRole:
        return rows()[index.row()];
    default:
        return {};
    }
    const table::Table::Record* r = cached(index.row());
    if (!r)
        return {};
    try {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return display(column, *r);
        case Qt::EditRole:
            if (column == Order)
                return r->isNull(fields_[Order]) ? QString()
                                                 : QString::number(r->integer(fields_[Order]));
            return display(column, *r);
        case ColorRole:
            return int(r->integer(color_));
        case OrderedRole:
            // In the order view no row is marked as ordered, since the mark would then single out
            // nothing.
            return !price_.OrderView && r->integer(fields_[Order]) > 0;
        }
    } catch (const std::exception&) {
    }
    return {};
}

QVariant PriceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        // The change column has no entry in titles_, so its title is given here and setTitle does
        // not reach it.
        return section == Change ? QStringLiteral("Изменение") : titles_[section];
    case Qt::TextAlignmentRole:
        if (section == Code || section == Name || section == Mader || section == Group ||
            section == Change)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    case BoldRole:
        return section == Price || section == Order;
    default:
        return {};
    }
}

Qt::ItemFlags PriceModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == Order)
        f |= Qt::ItemIsEditable;
    return f;
}

bool PriceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != Order ||
        index.row() >= int(rows().size()))
        return false;
    bool whole = true;
    // An invalid value means no quantity and is passed on as such, apart from 0. Text that is not
    // a whole number, such as "2.5" or an empty string, is refused before the table moves.
    const int quantity = value.isValid() ? value.toInt(&whole) : 0;
    if (!whole)
        return false;
    setCurrentRow(index.row());
    // SetOrderQty is given no row, so if the move failed the quantity would land on another good.
    if (tb_.recNo() != rows()[index.row()])
        return false;
    // The engine posts; the record's notification repaints the row.
    price_.SetOrderQty(value.isValid() ? QVariant(quantity) : QVariant());
    return true;
}

} // namespace pharm::ui
