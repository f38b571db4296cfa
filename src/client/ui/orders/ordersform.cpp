/*
 * Shows the order archive in three linked views over two database tables: a tree that chooses
 * which orders are listed, the order list, and the lines and text of the current order. The header
 * table's current record is the shared state: choosing a row moves the table, and the table's
 * scroll notification brings the list and the memo back in step, with a flag that stops the echo.
 * The actions go through the archive engine, and those that change the archive resynchronise
 * afterwards. Widths and heights are read from the settings during construction and written back
 * when the window closes.
 */
#include "orders/ordersform.h"

#include "mainframe.h"
#include "models/archivemodel.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/orderaids.h"
#include "pharm/engine/orderarchive.h"
#include "pharm/inifile.h"
#include "report/repform.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include <exception>

namespace pharm::ui {

namespace {
// Shared by the constructor and closeEvent, so a layout written on closing is found by the next
// window that is built.
const QString kSection = QStringLiteral("OrdersForm");

// A flagged order stands out in dark red with a warning mark; its tooltip says why.
class FlagDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base class fills the option from the model first; the colour and icon set after it would
    // otherwise be overwritten.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (index.data(ArchiveListModel::FlagRole).toString().isEmpty())
            return;
        // Only the normal text colour changes. The standard styles draw a selected row with the
        // highlighted text colour, so a flagged order that is selected looks like any other
        // selected one.
        option->palette.setColor(QPalette::Text, QColor(176, 0, 0));
        // The mark goes on the first column alone, so a flagged row carries one icon instead of
        // one in each cell.
        if (index.column() == 0) {
            // The style ignores the icon and leaves no room for it unless this feature bit is set.
            option->features |= QStyleOptionViewItem::HasDecoration;
            option->icon = option->widget
                               ? option->widget->style()->standardIcon(QStyle::SP_MessageBoxWarning)
                               : QIcon();
            // Small enough for the 17-pixel rows that the constructor sets.
            option->decorationSize = QSize(11, 11);
        }
    }
};
// The designed sizes, the defaults of the layout keys.
constexpr int kLeftWidth = 185;
// Has no settings key: applySizes gives the tree this height whenever it runs, and closeEvent does
// not save it.
constexpr int kTreeHeight = 55;
// The plain default for the number column, but only a lower bound for the date column, which the
// constructor widens until a full date fits.
constexpr int kOrderColumn = 69;
// Indexed in step with ArchiveListModel::LineColumns(). The loops in the constructor and in
// closeEvent count to five, so another line column needs an entry here and both loops changed.
constexpr int kLineColumns[] = {276, 136, 64, 64, 59};
constexpr int kMemoHeight = 89;
} // namespace

// The widgets are plain pointers because their Qt parents delete them once they are in the layout;
// the archive and the table subscription belong to this struct.
struct TOrdersForm::Impl {
    MainFrame& frame;
    engine::TOrderArchive archive;
    QTreeWidget* tree = nullptr;
    QTableView* orders = nullptr;
    QTableView* lines = nullptr;
    QPlainTextEdit* memo = nullptr;
    QSplitter* main = nullptr;
    QSplitter* left = nullptr;
    QSplitter* right = nullptr;
    ArchiveListModel* orderModel = nullptr;
    ArchiveListModel* lineModel = nullptr;
    QAction* del = nullptr;
    QAction* delAll = nullptr;
    QAction* print = nullptr;
    QAction* send = nullptr;
    QAction* reorder = nullptr;
    // The wanted sizes as read from the settings. applySizes turns them into splitter sizes, and
    // closeEvent writes them back unchanged when the window was never shown.
    int leftWidth = kLeftWidth;
    int memoHeight = kMemoHeight;
    // Set at the first show. Before that the splitters have no real geometry, so what they report
    // must not reach the settings.
    bool sized = false;
    // True while followHeader moves the list's current row, so that the row handler does not move
    // the table in answer.
    bool following = false;
    // Declared last and therefore destroyed first, while the pointers that the scroll handler uses
    // are still there.
    table::Table::Subscription scrolled, reset;

    explicit Impl(MainFrame& f)
        : frame(f)
        , archive(f.dm()) {}

    // The tree position is cast straight to the engine's view, so the order of the tree items must
    // match that enumeration: 0 sent, 1 unsent, 2 all. No current item, or one that is not at the
    // top level (position -1), counts as 1.
    engine::TOrderArchive::View view() const {
        const int pos = tree->currentItem() ? tree->indexOfTopLevelItem(tree->currentItem()) : 1;
        return engine::TOrderArchive::View(pos < 0 ? 1 : pos);
    }

    // The order list's current row follows the header table, and the memo its Text.
    void followHeader() {
        table::Table& h = frame.dm().OrdersHTb;
        memo->setPlainText(h.isOpen() && !h.isEmpty() ? h.text(u"Text") : QString());
        // A closed table is looked up as record 0. A record that is not in the list gives a
        // negative row, and then the current row stays as it is.
        const int row = orderModel->rowOf(h.isOpen() ? h.recNo() : 0);
        // setCurrentIndex emits currentRowChanged before it returns, so the flag has to cover just
        // this one call.
        following = true;
        // NoUpdate moves the current row without touching the selection; otherwise several orders
        // picked for sending would be deselected whenever the table scrolls.
        if (row >= 0)
            orders->selectionModel()->setCurrentIndex(orderModel->index(row, 0),
                                                      QItemSelectionModel::NoUpdate);
        following = false;
    }

    // The second pane gets the rest, so the first keeps its wanted size. With a width of 800 and
    // leftWidth 185 the panes get 185 and 615; with a width of only 100 the total is raised to 385
    // and they get 185 and 200, so no size is ever negative.
    void applySizes() {
        const int total = std::max(main->width(), leftWidth + 200);
        main->setSizes({leftWidth, total - leftWidth});
        // Here the fixed pane is the lower one: a height of 500 with a memo of 89 leaves 411 for
        // the lines.
        const int rh = std::max(right->height(), memoHeight + 100);
        right->setSizes({rh - memoHeight, memoHeight});
        const int lh = std::max(left->height(), kTreeHeight + 100);
        left->setSizes({kTreeHeight, lh - kTreeHeight});
    }
};

// The order of the steps matters: the models and views come first, then the table subscription,
// then the stored layout, and last the choice of the tree item that fills the lists.
TOrdersForm::TOrdersForm(MainFrame& frame, QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(frame)) {
    setObjectName(QStringLiteral("OrdersForm"));
    setWindowTitle(QStringLiteral("старые заказы"));
    // With this attribute off, closing hides the window instead of destroying it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    engine::TDM& dm = frame.dm();

    d->tree = new QTreeWidget;
    d->tree->setObjectName(QStringLiteral("TreeView"));
    d->tree->setHeaderHidden(true);
    d->tree->setRootIsDecorated(false);
    d->tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QStyle::StandardPixmap images[] = {QStyle::SP_DialogApplyButton,
                                             QStyle::SP_FileDialogDetailedView, QStyle::SP_DirIcon};
    const QString texts[] = {QStringLiteral("Отправленные"), QStringLiteral("Неотправленные"),
                             QStringLiteral("Все")};
    // The position of each item is what view() casts to the engine's view, so these three cannot
    // be reordered alone.
    for (int i = 0; i < 3; ++i) {
        auto* item = new QTreeWidgetItem(d->tree, {texts[i]});
        item->setIcon(0, style()->standardIcon(images[i]));
    }

    // A view does not own its model, so the form is made the parent and deletes it.
    d->orderModel = new ArchiveListModel(dm.OrdersHTb, ArchiveListModel::OrderColumns(), this);
    d->orders = new QTableView;
    d->orders->setObjectName(QStringLiteral("DBGrid1"));
    d->orders->setModel(d->orderModel);
    d->orders->setItemDelegate(new FlagDelegate(d->orders));
    d->orders->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows may be selected because SendExecute sends the whole selection.
    d->orders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    d->orders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->orders->verticalHeader()->hide();
    // The designed 69-pixel columns hold a date in the grids' 11-pixel font, as in the price
    // window; the desktop's larger default would cut it.
    QFont gridFont = d->orders->font();
    gridFont.setPixelSize(11);
    d->orders->setFont(gridFont);
    d->orders->verticalHeader()->setDefaultSectionSize(17);

    d->lineModel = new ArchiveListModel(dm.OrdersTTb, ArchiveListModel::LineColumns(), this);
    d->lines = new QTableView;
    d->lines->setObjectName(QStringLiteral("LinesGrid"));
    d->lines->setModel(d->lineModel);
    d->lines->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->lines->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->lines->verticalHeader()->hide();
    d->lines->setFont(gridFont);
    d->lines->verticalHeader()->setDefaultSectionSize(17);

    d->memo = new QPlainTextEdit;
    d->memo->setObjectName(QStringLiteral("DBMemo1"));
    d->memo->setReadOnly(true);

    d->left = new QSplitter(Qt::Vertical);
    d->left->setObjectName(QStringLiteral("LeftSplitter"));
    d->left->addWidget(d->tree);
    d->left->addWidget(d->orders);
    d->left->setStretchFactor(1, 1);
    d->right = new QSplitter(Qt::Vertical);
    d->right->setObjectName(QStringLiteral("FrameSplitter"));
    d->right->addWidget(d->lines);
    d->right->addWidget(d->memo);
    d->right->setStretchFactor(0, 1);
    d->right->setStretchFactor(1, 0);
    d->main = new QSplitter(Qt::Horizontal);
    d->main->setObjectName(QStringLiteral("MainSplitter"));
    d->main->addWidget(d->left);
    d->main->addWidget(d->right);
    // When the window is resized the right side takes the difference and the order list keeps its
    // width.
    d->main->setStretchFactor(0, 0);
    d->main->setStretchFactor(1, 1);

    auto* bar = new QToolBar;
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    d->del = new QAction(QStringLiteral("Удалить"), this);
    d->del->setObjectName(QStringLiteral("Delete"));
    d->delAll = new QAction(QStringLiteral("Удалить все"), this);
    d->delAll->setObjectName(QStringLiteral("DeleteAll"));
    d->print = new QAction(QStringLiteral("Печать"), this);
    d->print->setObjectName(QStringLiteral("Print"));
    d->send = new QAction(QStringLiteral("Отправить"), this);
    d->send->setObjectName(QStringLiteral("Send"));
    d->reorder = new QAction(QStringLiteral("Повторить заказ"), this);
    d->reorder->setObjectName(QStringLiteral("Reorder"));
    // Print and send get no place on this bar; FormActivate binds them to the main window's
    // buttons.
    bar->addAction(d->del);
    bar->addAction(d->delAll);
    bar->addSeparator();
    bar->addAction(d->reorder);
    connect(d->reorder, &QAction::triggered, this, [this] { ReorderExecute(); });
    connect(d->del, &QAction::triggered, this, [this] { DeleteExecute(); });
    connect(d->delAll, &QAction::triggered, this, [this] { DeleteAllExecute(); });
    connect(d->print, &QAction::triggered, this, [this] { PrintExecute(); });
    connect(d->send, &QAction::triggered, this, [this] { SendExecute(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->main, 1);
    layout->addWidget(bar);

    // Choosing an order moves the header table, whose lines the line list then shows.
    connect(d->orders->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Skips the move that followHeader makes itself, and the invalid index that an
                // emptied list reports.
                if (d->following || !current.isValid())
                    return;
                const std::uint32_t recNo = d->orderModel->recNo(current.row());
                // Record number 0 means the row has no record. Comparing with the current record
                // avoids a needless move and the scroll notification it would bring.
                if (recNo && recNo != d->frame.dm().OrdersHTb.recNo())
                    d->frame.dm().OrdersHTb.gotoRecord(recNo);
            });
    // The memo is updated from the table's notification and not from the row handler, so it also
    // follows when something else moves the header table.
    d->scrolled = dm.OrdersHTb.onAfterScroll([this](table::Table&) { d->followHeader(); });
    // A reset clears the view's current index, so it has to be set again. The view was connected
    // to the model earlier, in setModel, and has therefore handled the reset before this runs.
    connect(d->orderModel, &QAbstractItemModel::modelReset, this, [this] { d->followHeader(); });

    // FormCreate: the layout, then the unsent orders.
    IniFile& ini = frame.ini();
    d->leftWidth = ini.readInteger(kSection, QStringLiteral("OrdersT"), kLeftWidth);
    d->orders->horizontalHeader()->resizeSection(
        0, ini.readInteger(kSection, QStringLiteral("Номер"), kOrderColumn));
    // Without a stored width the column takes the larger of 69 and the date's text width plus 12:
    // a text of 60 pixels gives 72, one of 50 gives 69.
    d->orders->horizontalHeader()->resizeSection(
        1, ini.readInteger(kSection, QStringLiteral("Дата"),
                           std::max(kOrderColumn, d->orders->fontMetrics().horizontalAdvance(
                                                      QStringLiteral("00.00.0000")) +
                                                      12)));
    // The column titles double as settings keys, so changing a title loses the width stored under
    // the old one.
    const auto lineColumns = ArchiveListModel::LineColumns();
    for (int i = 0; i < 5; ++i)
        d->lines->horizontalHeader()->resizeSection(
            i, ini.readInteger(kSection, lineColumns[i].title, kLineColumns[i]));
    d->memoHeight = ini.readInteger(kSection, QStringLiteral("Текст"), kMemoHeight);
    d->applySizes();

    // Connected before the item is chosen, so that choosing it already applies the view and fills
    // the lists.
    connect(d->tree, &QTreeWidget::currentItemChanged, this, [this] { TreeViewChange(); });
    d->tree->setCurrentItem(d->tree->topLevelItem(1));
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
TOrdersForm::~TOrdersForm() = default;

// The constructor's sizes were computed before the layout ran, so they are applied once more at
// the first show. Later shows leave the splitters where the user dragged them.
void TOrdersForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!d->sized) {
        d->sized = true;
        d->applySizes();
    }
}

// The tables belong to the data module and not to this window, so the view is applied again
// instead of being taken as unchanged.
void TOrdersForm::FormActivate() {
    d->archive.ShowSum();
    d->frame.bindPrintButton(d->print);
    d->frame.bindSendButton(d->send);
    TreeViewChange();
    refreshFlags();
}

// Keeps only the reason text for each key. FlagDelegate then marks the rows whose FlagRole text is
// not empty.
void TOrdersForm::refreshFlags() {
    QHash<std::uint32_t, QString> flags;
    const auto found = engine::FlagUnsentOrders(d->frame.dm());
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        flags.insert(it.key(), it->text());
    d->orderModel->setFlags(std::move(flags));
}

// Works from the data module's current order, not from the selected rows; a failure is shown as a
// message.
void TOrdersForm::ReorderExecute() {
    try {
        engine::ReorderArchived(d->frame.dm());
    } catch (const std::exception& e) {
        d->frame.dialogs().message(QString::fromUtf8(e.what()));
    }
}

void TOrdersForm::TreeViewChange() {
    try {
        d->archive.ApplyView(d->view());
    } catch (const std::exception&) {
        // Tables that are not open show empty lists.
    }
    // Runs after a failure too, so the memo is emptied when the header table is not open.
    d->followHeader();
}

// The archive is given the tree's view and not the selected rows, unlike in SendExecute.
void TOrdersForm::DeleteExecute() {
    d->archive.DeleteExecute(d->view());
    d->followHeader();
}

void TOrdersForm::DeleteAllExecute() {
    d->archive.DeleteAllExecute();
    d->followHeader();
}

void TOrdersForm::PrintExecute() {
    PrintArchiveOrder(d->frame);
}

// The selection is turned into record numbers before the call, so the archive does not depend on
// list rows that may change while it sends. The list is brought in step again whether or not
// sending succeeded.
void TOrdersForm::SendExecute() {
    try {
        d->archive.SendExecute(selectedOrders());
    } catch (const std::exception& e) {
        // A rebuild that failed: nothing was sent or marked.
        d->frame.dialogs().message(QString::fromUtf8(e.what()));
    }
    d->followHeader();
}

// Rows without a record are left out, so the result can be shorter than the selection, or empty.
std::vector<std::uint32_t> TOrdersForm::selectedOrders() const {
    std::vector<std::uint32_t> out;
    for (const QModelIndex& i : d->orders->selectionModel()->selectedRows())
        if (const std::uint32_t recNo = d->orderModel->recNo(i.row()))
            out.push_back(recNo);
    return out;
}

void TOrdersForm::closeEvent(QCloseEvent* event) {
    IniFile& ini = d->frame.ini();
    // Once the window has been shown, the splitter's real size is stored; before that the loaded
    // value goes back unchanged. The second argument of value() covers a splitter that reports no
    // such pane.
    ini.writeInteger(kSection, QStringLiteral("OrdersT"),
                     d->sized ? d->main->sizes().value(0, d->leftWidth) : d->leftWidth);
    ini.writeInteger(kSection, QStringLiteral("Номер"),
                     d->orders->horizontalHeader()->sectionSize(0));
    ini.writeInteger(kSection, QStringLiteral("Дата"),
                     d->orders->horizontalHeader()->sectionSize(1));
    const auto lineColumns = ArchiveListModel::LineColumns();
    for (int i = 0; i < 5; ++i)
        ini.writeInteger(kSection, lineColumns[i].title,
                         d->lines->horizontalHeader()->sectionSize(i));
    // Index 1 is the memo, the lower pane, matching the order in which the constructor added them.
    ini.writeInteger(kSection, QStringLiteral("Текст"),
                     d->sized ? d->right->sizes().value(1, d->memoHeight) : d->memoHeight);
    event->accept();
}

QAction* TOrdersForm::deleteAction() const {
    return d->del;
}
QAction* TOrdersForm::deleteAllAction() const {
    return d->delAll;
}
QAction* TOrdersForm::printAction() const {
    return d->print;
}
QAction* TOrdersForm::sendAction() const {
    return d->send;
}
QAction* TOrdersForm::reorderAction() const {
    return d->reorder;
}
QTreeWidget* TOrdersForm::tree() const {
    return d->tree;
}
QTableView* TOrdersForm::orderList() const {
    return d->orders;
}
QTableView* TOrdersForm::lineList() const {
    return d->lines;
}
QPlainTextEdit* TOrdersForm::memo() const {
    return d->memo;
}

} // namespace pharm::ui
