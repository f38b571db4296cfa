/*
 * Shows the price list in a grid and takes order quantities, a search by typing, group and changes
 * filters, the mark-up and a message with its delivery address. The engine holds the current
 * record and the grid mirrors it: a move in the grid goes out through the model, a move in the
 * engine comes back through followEngine, and one flag breaks the loop. Enter switches between
 * browsing, where letters search, and quantity entry, where they go to a cell editor. The widgets
 * are built and wired first and filled from the settings afterwards; model resets are held while a
 * filter changes, and the current row is then found again.
 */
#include "price/priceform.h"

#include "price/pricegrid.h"

#include "mainframe.h"
#include "models/pricemodel.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/layoutsearch.h"
#include "pharm/engine/price.h"
#include "pharm/fieldlist.h"
#include "pharm/format.h"
#include "pharm/inifile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <array>
#include <functional>
#include <optional>

namespace pharm::ui {

using namespace pricegrid;

// --- The window ----------------------------------------------------------------------------

struct TPriceForm::Impl {
    TPriceForm* q;
    // Held by reference for the window's whole life, like the data module and price engine taken
    // from it, so the main frame must outlive this window.
    MainFrame& frame;
    engine::TDM& dm;
    engine::TPrice& price;

    PriceModel* model = nullptr;
    PriceGrid* MainDBGrid = nullptr;
    PriceDelegate* delegate = nullptr;
    LookupCombo* cbFGroup = nullptr;
    QSpinBox* MarkUpEdit = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* nameValue = nullptr;
    QLabel* boxValue = nullptr;
    QLabel* bestBeforeValue = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* messagePanel = nullptr;
    LookupCombo* cbAddress = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QMenu* PopupMenu = nullptr;
    QToolButton* changesButton = nullptr;

    // Tells MainDBGridKeyPress that a keypad digit already went into the quantity and must not
    // also be searched for. Each MainDBGridKeyDown starts by clearing it.
    bool KeypadDigitTaken = false;
    // Whether whole rows are selected or single cells. followEngine reads it to choose the column
    // and the selection flags.
    bool rowSelect = true;
    // True while followEngine moves the grid, so that viewRowChanged does not send the same row
    // back to the engine.
    bool syncing = false;
    // The last width each column had while it was visible. A hidden section reports 0, so N0Click
    // and saveLayout take the width from here.
    std::array<int, PriceModel::ColumnCount> widths{};

    Impl(TPriceForm* form, MainFrame& f)
        : q(form)
        , frame(f)
        , dm(f.dm())
        , price(f.dm().Price()) {}

    IniFile& ini() const { return frame.ini(); }
    UserDialogs& ui() const { return frame.dialogs(); }

    void build();
    void FormCreate();
    void buildColumns();

    // Group and address lists.
    void loadGroups();
    void loadAddresses();
    void cbFGroup1Change();
    // "Изменения": only the items the installed list changed, with the change column.
    void changesToggled(bool on);
    void syncChanges();
    void MarkUpEditChange(int value);
    QString markupTitle() const;

    // Keyboard and mouse.
    bool MainDBGridKeyDown(QKeyEvent* e);
    void MainDBGridKeyPress(QChar c);
    bool gridKey(QKeyEvent* e);
    bool editorKey(QWidget* editor, QKeyEvent* e);
    void MainDBGridMouseDown();
    void MainDBGridTitleBtnClick(int column);
    void N0Click(int column, bool checked);
    void showSearch();

    // Grid modes and the current row.
    void setRowSelect(bool on);
    bool editorOpen() const;
    bool commitEditor(QWidget* editor);
    void closeEditor(QWidget* editor, bool commit);
    void openOrderEditor();
    void followEngine(int row);
    void viewRowChanged(int row);
    void refreshInfoBar();
    int currentColumn() const;

    void saveLayout();
    // The largest quantity the file's ORDER column holds; 0 when unknown.
    int largestQuantity() const;
    // Why the editor's `text` cannot be stored (a message), empty when it can; `value` gets
    // what it stores.
    QString orderProblem(const QString& text, QVariant* value) const;
    // The column the engine is sorted by. It changes only after the engine has accepted the new
    // order, and the title marker is always put back on it.
    int sortColumn = Col::Name;
};

// The one check for both ways a quantity leaves the editor, commitEditor and the delegate's store,
// so that they accept the same texts. `value` is written only on success. An invalid variant,
// meaning no quantity, skips the size limit.
QString TPriceForm::Impl::orderProblem(const QString& text, QVariant* value) const {
    const std::optional<QVariant> v = orderValue(text);
    if (!v)
        return notWholeNumber(text);
    // The file's column may be too narrow for it: say so rather than drop it.
    if (const int most = largestQuantity(); v->isValid() && most > 0 && v->toInt() > most)
        return tooLarge(most);
    *value = *v;
    return {};
}

// Builds the largest number that fits the column's width: width 3 gives 9, 99, then 999, so 1000
// is refused. The width is cut at nine digits because ten nines would overflow an int.
int TPriceForm::Impl::largestQuantity() const {
    try {
        const table::FieldDef& f = dm.MainTb.fieldDef(dm.MainTb.field(u"ORDER"));
        int most = 0;
        for (int i = 0; i < std::min(f.width, 9); ++i)
            most = most * 10 + 9;
        return most;
    } catch (const std::exception&) {
        // Zero switches the limit off in orderProblem, so a column that cannot be looked up does
        // not block typing.
        return 0;
    }
}

// Creates the widgets and reads no settings. The signals are connected at the end, so setting up
// the controls does not run their handlers.
void TPriceForm::Impl::build() {
    q->setObjectName(QStringLiteral("PriceForm"));
    q->setWindowTitle(QStringLiteral("прайс лист"));

    auto* top = new QWidget(q);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 2, 4, 2);
    topLayout->addWidget(boldLabel(QStringLiteral("  Группа  "), 16, top));
    cbFGroup = new LookupCombo(top);
    cbFGroup->setObjectName(QStringLiteral("cbFGroup"));
    cbFGroup->setMaxVisibleItems(8);
    // The width comes from the 30 characters set below and not from the longest entry, so a long
    // group name cannot widen the window.
    cbFGroup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbFGroup->setMinimumContentsLength(30);
    topLayout->addWidget(cbFGroup, 2);
    topLayout->addWidget(boldLabel(QStringLiteral(" Наценка "), 16, top));
    MarkUpEdit = new QSpinBox(top);
    MarkUpEdit->setObjectName(QStringLiteral("MarkUpEdit"));
    MarkUpEdit->setRange(0, 9999);
    MarkUpEdit->setValue(0);
    topLayout->addWidget(MarkUpEdit);
    changesButton = new QToolButton(top);
    changesButton->setObjectName(QStringLiteral("ChangesButton"));
    changesButton->setText(QStringLiteral("Изменения"));
    changesButton->setCheckable(true);
    // Stays disabled until syncChanges finds that there are changes to show.
    changesButton->setEnabled(false);
    changesButton->setToolTip(QStringLiteral("Только изменения в новом прайсе"));
    topLayout->addWidget(changesButton);
    Label5 = boldLabel(QString(), 16, top);
    Label5->setObjectName(QStringLiteral("Label5"));
    topLayout->addWidget(Label5, 3);

    model = new PriceGridModel(dm, q);
    MainDBGrid = new PriceGrid(q);
    MainDBGrid->setObjectName(QStringLiteral("MainDBGrid"));
    QFont gridFont = MainDBGrid->font();
    gridFont.setPixelSize(11);
    MainDBGrid->setFont(gridFont);
    MainDBGrid->setModel(model);
    delegate = new PriceDelegate(price, MainDBGrid);
    MainDBGrid->setItemDelegate(delegate);
    MainDBGrid->setWordWrap(false);
    MainDBGrid->setShowGrid(true);
    // Tab leaves the grid for the next control instead of walking through the cells.
    MainDBGrid->setTabKeyNavigation(false);
    MainDBGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MainDBGrid->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    MainDBGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* rowsHeader = new RowIndicator(MainDBGrid);
    MainDBGrid->setVerticalHeader(rowsHeader);
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowsHeader->setMinimumSectionSize(kRowHeight);
    rowsHeader->setDefaultSectionSize(kRowHeight);
    rowsHeader->setSectionsClickable(false);
    rowsHeader->setFixedWidth(12);
    rowsHeader->show();
    QHeaderView* titles = MainDBGrid->horizontalHeader();
    titles->setSectionsMovable(true);
    titles->setSectionsClickable(true);
    titles->setHighlightSections(false);
    titles->setStretchLastSection(false);
    titles->setTextElideMode(Qt::ElideRight);
    // Only the marker is switched on, not the view's own sorting; the rows are ordered by the
    // engine in MainDBGridTitleBtnClick.
    titles->setSortIndicatorShown(true);
    titles->setSortIndicator(Col::Name, Qt::AscendingOrder);
    titles->setContextMenuPolicy(Qt::CustomContextMenu);
    // The selection stays visible when the grid has no focus.
    QPalette pal = MainDBGrid->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight,
                 pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    MainDBGrid->setPalette(pal);
    setRowSelect(true);

    auto* info = new QWidget(q);
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->setContentsMargins(4, 1, 4, 1);
    auto navy = [info](const QString& text) {
        QLabel* l = boldLabel(text, 15, info);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(0, 0, 128));
        l->setPalette(p);
        return l;
    };
    nameValue = navy(QString());
    nameValue->setObjectName(QStringLiteral("NameValue"));
    nameValue->setMinimumWidth(50);
    // With this policy a long name is cut off at the edge instead of forcing the window wider.
    nameValue->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    boxValue = navy(QString());
    boxValue->setObjectName(QStringLiteral("BoxValue"));
    bestBeforeValue = navy(QString());
    bestBeforeValue->setObjectName(QStringLiteral("BestBeforeValue"));
    infoLayout->addWidget(nameValue, 1);
    infoLayout->addWidget(boldLabel(QStringLiteral("        в коробке: "), 15, info));
    infoLayout->addWidget(boxValue);
    infoLayout->addWidget(boldLabel(QStringLiteral("   Годен до: "), 15, info));
    infoLayout->addWidget(bestBeforeValue);

    auto* gridArea = new QWidget(q);
    auto* gridLayout = new QVBoxLayout(gridArea);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    gridLayout->addWidget(MainDBGrid, 1);
    gridLayout->addWidget(info);

    messagePanel = new QWidget(q);
    messagePanel->setObjectName(QStringLiteral("MessagePanel"));
    messagePanel->setMinimumHeight(kPanelMinHeight);
    auto* panelLayout = new QVBoxLayout(messagePanel);
    panelLayout->setContentsMargins(4, 2, 4, 2);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(new QLabel(QStringLiteral("Адрес:"), messagePanel));
    cbAddress = new LookupCombo(messagePanel);
    cbAddress->setObjectName(QStringLiteral("cbAddress"));
    cbAddress->setMaxVisibleItems(4);
    cbAddress->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbAddress->setMinimumContentsLength(40);
    addressRow->addWidget(cbAddress, 1);
    panelLayout->addLayout(addressRow);
    Memo = new QPlainTextEdit(messagePanel);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setMinimumHeight(80);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    panelLayout->addWidget(Memo, 1);

    splitter = new QSplitter(Qt::Vertical, q);
    // The message panel cannot be dragged shut; it stops at its minimum height.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(gridArea);
    splitter->addWidget(messagePanel);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);

    auto* layout = new QVBoxLayout(q);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(splitter, 1);

    PopupMenu = new QMenu(q);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));

    q->setFocusProxy(MainDBGrid);

    // Wiring.
    MainDBGrid->keyHandler = [this](QKeyEvent* e) { return gridKey(e); };
    MainDBGrid->mouseHandler = [this](QMouseEvent*) { MainDBGridMouseDown(); };
    delegate->editorKey = [this](QWidget* editor, QKeyEvent* e) { return editorKey(editor, e); };
    // Stores a quantity when the delegate asks for it, while commitEditor serves the keys handled
    // in editorKey. An unusable text changes nothing in the model and is reported later, from the
    // event loop.
    delegate->store = [this](QLineEdit* e, const QModelIndex& index) {
        QVariant value;
        const QString problem = orderProblem(e->text(), &value);
        if (!problem.isEmpty()) {
            // Not from inside the editor's own focus handling; the row keeps its quantity.
            QMetaObject::invokeMethod(
                q, [this, problem] { ui().messageDialog(problem, UserDialogs::Icon::Error); },
                Qt::QueuedConnection);
            return;
        }
        // Cleared before the model is written, so that commitEditor does not store the same text a
        // second time.
        e->setModified(false);
        model->setData(index, value, Qt::EditRole);
    };
    // This is the way from the engine to the grid; the currentRowChanged connection further down
    // is the way back.
    QObject::connect(model, &PriceModel::engineRowChanged, q,
                     [this](int row) { followEngine(row); });
    // The signal covers a range of rows, and the bar shows only the current one. Without a current
    // row the number is -1, which lies in no range.
    QObject::connect(model, &QAbstractItemModel::dataChanged, q,
                     [this](const QModelIndex& from, const QModelIndex& to) {
                         const int row = MainDBGrid->currentIndex().row();
                         if (row >= from.row() && row <= to.row())
                             refreshInfoBar();
                     });
    QObject::connect(MainDBGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, q,
                     [this](const QModelIndex& current) { viewRowChanged(current.row()); });
    QObject::connect(titles, &QHeaderView::sectionClicked, q,
                     [this](int column) { MainDBGridTitleBtnClick(column); });
    // The marker shows the engine's order, ascending, whatever title the header flips it on.
    QObject::connect(titles, &QHeaderView::sortIndicatorChanged, q,
                     [this, titles](int column, Qt::SortOrder order) {
                         // Setting the marker emits this signal again, but then the column and
                         // order already match, so the recursion ends after one step.
                         if (column != sortColumn || order != Qt::AscendingOrder)
                             titles->setSortIndicator(sortColumn, Qt::AscendingOrder);
                     });
    // Hiding a column is reported as a resize to 0. Ignoring that keeps the last visible width,
    // and the index check keeps columns beyond the array out of it.
    QObject::connect(titles, &QHeaderView::sectionResized, q, [this](int column, int, int size) {
        if (size > 0 && column < PriceModel::ColumnCount)
            widths[column] = size;
    });
    // One lambda serves both the grid and its titles. sender() tells which of them asked, and it
    // works because the connections name the form as receiver.
    auto popup = [this](const QPoint& pos) {
        PopupMenu->popup(static_cast<QWidget*>(q->sender())->mapToGlobal(pos));
    };
    QObject::connect(MainDBGrid, &QWidget::customContextMenuRequested, q, popup);
    QObject::connect(titles, &QWidget::customContextMenuRequested, q, popup);
    // Both lists are read again just before they drop down, so entries added to the tables
    // meanwhile are offered.
    cbFGroup->beforePopup = [this] { loadGroups(); };
    cbAddress->beforePopup = [this] { loadAddresses(); };
    QObject::connect(cbFGroup, &QComboBox::currentIndexChanged, q,
                     [this](int) { cbFGroup1Change(); });
    QObject::connect(changesButton, &QToolButton::toggled, q,
                     [this](bool on) { changesToggled(on); });
    // Any other filter ends the changes view; the button and the column follow.
    QObject::connect(
        model, &QAbstractItemModel::modelReset, q, [this] { syncChanges(); }, Qt::QueuedConnection);
    QObject::connect(MarkUpEdit, &QSpinBox::valueChanged, q,
                     [this](int value) { MarkUpEditChange(value); });
}

// The column's label is also its settings key: the label alone holds the width, the label with V
// appended holds whether the column is shown. Changing a label therefore loses what was stored.
void TPriceForm::Impl::buildColumns() {
    QHeaderView* titles = MainDBGrid->horizontalHeader();
    for (int c = 0; c < PriceModel::ColumnCount; ++c) {
        const QString label = PriceModel::fieldLabel(c);
        QAction* item = PopupMenu->addAction(label);
        item->setCheckable(true);
        const bool shown = ini().readBool(kSection, label + QLatin1Char('V'), kDesign[c].shown);
        item->setChecked(shown);
        QObject::connect(item, &QAction::triggered, q,
                         [this, c](bool checked) { N0Click(c, checked); });
        const int width = ini().readInteger(kSection, label, kDesign[c].width);
        // A stored width of zero or less would make a shown column invisible, so the designed
        // width is used instead.
        widths[c] = width > 0 ? width : kDesign[c].width;
        titles->resizeSection(c, widths[c]);
        MainDBGrid->setColumnHidden(c, !shown);
    }
}

// Runs with the model's resets held by the constructor, so the final followEngine here works on
// rows that may still change; the constructor calls it again after the release.
void TPriceForm::Impl::FormCreate() {
    price.RefreshPrice();
    loadGroups();
    loadAddresses();
    q->RefreshHeader();
    buildColumns();
    // The stored height is raised to the panel's minimum, so a smaller saved number does no harm.
    const int panel = std::max(
        kPanelMinHeight, ini().readInteger(kSection, QStringLiteral("Текст"), kPanelDesignHeight));
    // The 600 is no fixed height: the splitter scales both numbers to the room it really has.
    splitter->setSizes({600, panel});
    // The message is kept in the settings as one encoded string and becomes one line of the memo
    // for each decoded entry.
    QStringList lines = decodeFieldList(
        ini().readString(QStringLiteral("Settings"), QStringLiteral("Message"), QString()));
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
    syncChanges();
    followEngine(model->engineRow());
}

// Refills the box from the group table and puts the earlier choice back. When the table is closed
// or cannot be read, the entry for all groups still remains as the first one.
void TPriceForm::Impl::loadGroups() {
    const QString current = cbFGroup->currentText();
    QStringList names{kAll};
    table::Table& groups = dm.FGroup;
    try {
        if (groups.isOpen()) {
            const int name = groups.field(u"Name");
            for (std::uint32_t rec : groups.recordNumbers())
                names << groups.record(rec).text(name);
        }
    } catch (const std::exception&) {
    }
    // Clearing and filling the box would emit index changes, and each of them would run
    // cbFGroup1Change and filter the price list again.
    QSignalBlocker block(cbFGroup);
    cbFGroup->clear();
    cbFGroup->addItems(names);
    // An empty box, as at the first call, and a name that is no longer listed both end at index 0,
    // the entry for all groups.
    const int at = current.isEmpty() ? 0 : cbFGroup->findText(current, Qt::MatchExactly);
    cbFGroup->setCurrentIndex(at < 0 ? 0 : at);
}

// Works like loadGroups, but the signals need no blocking because no handler here listens to this
// box.
void TPriceForm::Impl::loadAddresses() {
    const QString current = cbAddress->currentText();
    // The blank first entry lets the user choose no address, and it is also the fallback when the
    // earlier one has gone.
    QStringList addresses{QString()};
    table::Table& tb = dm.AddressesTb;
    try {
        if (tb.isOpen()) {
            const int field = tb.field(u"ADDRESS");
            for (std::uint32_t rec : tb.recordNumbers())
                addresses << tb.record(rec).text(field);
        }
    } catch (const std::exception&) {
    }
    cbAddress->clear();
    cbAddress->addItems(addresses);
    // A shaded background makes the blank entry visible in the open list.
    cbAddress->setItemData(0, q->palette().color(QPalette::Inactive, QPalette::Mid),
                           Qt::BackgroundRole);
    const int at = cbAddress->findText(current, Qt::MatchExactly);
    cbAddress->setCurrentIndex(at < 0 ? 0 : at);
}

// Does nothing when the engine is already in the wanted state, so the view is not rebuilt for
// nothing.
void TPriceForm::Impl::changesToggled(bool on) {
    if (on == price.ChangesView)
        return;
    model->holdResets();
    try {
        price.SetChangesView(on);
    } catch (const std::exception&) {
    }
    model->releaseResets();
    // If the switch failed, the engine's flag is unchanged and this call sets the button back to
    // it.
    syncChanges();
    followEngine(model->engineRow());
}

// The engine's ChangesView decides; the button and the extra column only follow it. Both are
// compared before they are touched, so repeated calls change nothing, which matters because a
// model reset also leads here.
void TPriceForm::Impl::syncChanges() {
    // Offered only when the installed list brought changes.
    changesButton->setEnabled(price.ChangesView || !price.Changes().isEmpty());
    const bool on = price.ChangesView;
    if (changesButton->isChecked() != on) {
        // Without the block, setChecked would emit toggled and run changesToggled from inside the
        // update.
        const QSignalBlocker block(changesButton);
        changesButton->setChecked(on);
    }
    if (model->changeColumn() != on) {
        model->setChangeColumn(on);
        if (on) {
            // Beside the name, where it is read with it.
            QHeaderView* titles = MainDBGrid->horizontalHeader();
            // moveSection counts in visible places, not in column numbers, and the user may have
            // moved the titles. With the name in place 1 the change column goes to place 2.
            titles->moveSection(titles->visualIndex(PriceModel::Change),
                                titles->visualIndex(Col::Name) + 1);
            MainDBGrid->setColumnWidth(PriceModel::Change, 150);
        }
    }
}

// Turns the chosen group into a filter on the price table. The changes view is ended first, so the
// two filters do not have to be combined.
void TPriceForm::Impl::cbFGroup1Change() {
    const QString text = cbFGroup->currentText();
    model->holdResets();
    try {
        price.SetChangesView(false);
        if (text != kAll) {
            QString quotedName = text;
            // A quote inside the name is doubled because the filter puts the name between quotes:
            // A'B becomes FGroup='A''B'. Left single, it would end the text too early.
            quotedName.replace(QLatin1Char('\''), QStringLiteral("''"));
            dm.MainTb.setFilter(QStringLiteral("FGroup='") + quotedName + QLatin1Char('\''));
            dm.MainTb.setFiltered(true);
        } else {
            // The filter is only switched off, so choosing all groups needs no expression of its
            // own.
            dm.MainTb.setFiltered(false);
        }
    } catch (const std::exception&) {
    }
    // Reached after a failure as well, since the exception was caught above; otherwise the model
    // would go on holding its resets.
    model->releaseResets();
    // Pointing at the box shows the whole group name.
    q->setToolTip(text);
    cbFGroup->setToolTip(text);
    followEngine(model->engineRow());
}

// Takes the mark-up from the customer object and not from the spin box, so the title shows the
// stored value even when a new one could not be stored.
QString TPriceForm::Impl::markupTitle() const {
    return QStringLiteral("Цена+") + formatNumber(dm.CustInfo().GetMarkUp(), 2, 0);
}

// The mark-up is stored first because both the column title and the refreshed prices are taken
// from it afterwards.
void TPriceForm::Impl::MarkUpEditChange(int value) {
    try {
        dm.CustInfo().SetMarkUp(value);
    } catch (const std::exception&) {
    }
    model->setTitle(Col::With30, markupTitle());
    price.RefreshPrice();
    followEngine(model->engineRow());
}

// The search text changes without any change in the model, so the grid would not repaint by
// itself.
void TPriceForm::Impl::showSearch() {
    ui().setStatusText(UserDialogs::Panel::Search, QStringLiteral("Поиск : ") + price.SearchText);
    MainDBGrid->viewport()->update();
}

// First stage for a key: Escape, Delete and digits of the numeric keypad act here. The result says
// whether the key was used up. The status panel is refreshed in every case, because several
// branches clear the search text.
bool TPriceForm::Impl::MainDBGridKeyDown(QKeyEvent* e) {
    KeypadDigitTaken = false;
    const int key = e->key();
    bool handled = false;
    if (key == Qt::Key_Escape) {
        // With nothing filtered there is nothing to show again, and rebuilding the rows of a
        // long list would only cost time.
        if (price.OrderView || (dm.MainTb.isOpen() && dm.MainTb.filtered())) {
            // Unfiltering goes back to the first record; the user stays on the row.
            const std::uint32_t rec = dm.MainTb.isOpen() ? dm.MainTb.recNo() : 0;
            price.SetOrderView(false);
            // The record number was noted because row numbers change when the filter goes. A
            // record that has no row leaves the engine where unfiltering put it.
            if (rec != 0 && model->rowOfRecord(rec) >= 0)
                model->setCurrentRow(model->rowOfRecord(rec));
            followEngine(model->engineRow());
        }
        price.BrowseMode = true;
        price.SearchText.clear();
        // The two filter actions must not stay pressed once everything is shown again. An action
        // the main frame does not provide is skipped.
        for (MainFrame::Act a : {MainFrame::Act::OnlyNew, MainFrame::Act::Expiered})
            if (QAction* act = frame.action(a))
                act->setChecked(false);
        handled = true;
    }
    // An invalid variant stands for no quantity at all; the keypad branch below counts it as 0.
    if (key == Qt::Key_Delete) {
        price.SetOrderQty(QVariant());
        handled = true;
    }
    // While browsing, keypad digits are appended to the current quantity, whereas the digits of
    // the main keyboard can go to the search.
    if (price.BrowseMode && (e->modifiers() & Qt::KeypadModifier) && key >= Qt::Key_0 &&
        key <= Qt::Key_9) {
        KeypadDigitTaken = true;
        const QVariant qty = price.GetOrderQty();
        // Typing 5 after a quantity of 12 gives 12 * 10 + 5 = 125. The sum is made in 64 bits
        // because 999999999 with one more digit no longer fits an int; it is then capped at
        // 999999999.
        const qint64 next = qint64(qty.isValid() ? qty.toInt() : 0) * 10 + (key - Qt::Key_0);
        price.SetOrderQty(QVariant(int(std::min<qint64>(next, 999999999))));
        price.SearchText.clear();
        handled = true;
    }
    // A move to another row ends the search, so the next letter starts a new one.
    if (isNavigationKey(key))
        price.SearchText.clear();
    showSearch();
    return handled;
}

// Second stage for a key: a character extends the search, and 13, the code for Enter, switches
// between browsing and quantity entry.
void TPriceForm::Impl::MainDBGridKeyPress(QChar c) {
    // The keys of Ж Э Б Ю reach the search too, for the search in the other layout.
    if (!KeypadDigitTaken && price.BrowseMode &&
        (engine::TPrice::AcceptsSearchChar(c) || engine::IsLayoutOnlyKey(c))) {
        price.SearchByName(c);
        followEngine(model->engineRow());
        MainDBGrid->viewport()->update();
    }
    if (c.unicode() == 13) {
        price.BrowseMode = !price.BrowseMode;
        if (price.BrowseMode) {
            try {
                // A record still being edited is posted on the way back to browsing.
                if (dm.MainTb.state() != table::State::Browse)
                    dm.MainTb.post();
            } catch (const std::exception&) {
            }
            setRowSelect(true);
        } else {
            setRowSelect(false);
            // The cursor stays in its row and moves to the quantity cell, unless that column is
            // hidden.
            const int row = MainDBGrid->currentIndex().row();
            if (row >= 0 && !MainDBGrid->isColumnHidden(Col::Order))
                MainDBGrid->setCurrentIndex(model->index(row, Col::Order));
        }
        price.SearchText.clear();
        showSearch();
        // Comes last, since the mode, the selection behaviour and the current cell must be in
        // place before the editor opens.
        if (!price.BrowseMode && !editorOpen())
            openOrderEditor();
    }
}

// Returns true when the grid must not see the key. Escape, Delete and keypad digits are tried
// first, then row movement is left to the grid, and then typed characters go to the search or to
// the editor.
bool TPriceForm::Impl::gridKey(QKeyEvent* e) {
    if (MainDBGridKeyDown(e) || e->key() == Qt::Key_Escape)
        return true;
    if (isNavigationKey(e->key()))
        return false; // the grid moves; the engine follows the view
    if (const std::optional<QChar> c = typedChar(e)) {
        // In quantity entry a typed character opens the ORDER cell's editor with it.
        if (!price.BrowseMode && c->unicode() != 13 && !editorOpen())
            return false;
        MainDBGridKeyPress(*c);
        return true;
    }
    // Keys that typed nothing are swallowed, so the table view's own shortcuts do not act; the two
    // arrows and F2 are let through.
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_F2:
        return false;
    default:
        return true;
    }
}

// Handles the keys that leave the quantity editor. A result of false leaves the key to the editor
// itself.
bool TPriceForm::Impl::editorKey(QWidget* editor, QKeyEvent* e) {
    const int key = e->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The grid stores the editor's text first; a text that is no whole number stays in
        // the editor to be corrected.
        if (!commitEditor(editor))
            return true;
        // Closed before Enter is handled on, because setRowSelect(true) would otherwise find the
        // editor open and commit it again.
        closeEditor(editor, false);
        KeypadDigitTaken = false;
        // Passing the Enter code on gives the editor the same mode switch as Enter in the grid.
        MainDBGridKeyPress(QChar(13));
        return true;
    }
    if (key == Qt::Key_Escape) {
        // Escape drops the typed text and then does what Escape does in the grid, including the
        // end of a filter.
        closeEditor(editor, false);
        MainDBGridKeyDown(e);
        return true;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
        key == Qt::Key_PageDown) {
        // The quantity must be stored before the row changes, since commitEditor writes to the
        // current row. A refused text keeps the cursor where it is.
        if (!commitEditor(editor))
            return true;
        closeEditor(editor, false);
        MainDBGridKeyDown(e);
        // The grid gets a copy of the key without the keypad modifier, so an arrow on the keypad
        // moves like an ordinary one.
        QKeyEvent copy(e->type(), key, e->modifiers() & ~Qt::KeypadModifier);
        MainDBGrid->baseKeyPress(&copy);
        return true;
    }
    return false;
}

// Stores the editor's text. The result tells the caller whether it may go on with the editor:
// false when the text was refused, and also when the editor was destroyed on the way.
bool TPriceForm::Impl::commitEditor(QWidget* editor) {
    auto* e = qobject_cast<QLineEdit*>(editor);
    if (!e)
        return true;
    // The message box runs its own event loop and writing the model can refresh the grid, so the
    // editor may be gone afterwards. The guarded pointer then becomes null.
    const QPointer<QLineEdit> guard(e);
    QVariant value;
    const QString problem = orderProblem(e->text(), &value);
    // Raised around both the message and the write, during which the editor can lose the focus;
    // each way out has to lower it again.
    delegate->holdEditor = true;
    if (!problem.isEmpty()) {
        // The text stays in the editor to be corrected.
        ui().messageDialog(problem, UserDialogs::Icon::Error);
        delegate->holdEditor = false;
        if (guard)
            guard->setFocus();
        return false;
    }
    const QModelIndex index = MainDBGrid->currentIndex();
    // A text the user did not change is not written. The row comes from the current index, and the
    // column is always the quantity.
    if (e->isModified() && index.isValid()) {
        e->setModified(false);
        model->setData(model->index(index.row(), Col::Order), value, Qt::EditRole);
    }
    delegate->holdEditor = false;
    return guard != nullptr;
}

// Clearing the modified mark drops the text, because commitEditor goes by that mark when it
// decides whether to write.
void TPriceForm::Impl::closeEditor(QWidget* editor, bool commit) {
    if (!commit)
        if (auto* e = qobject_cast<QLineEdit*>(editor))
            e->setModified(false);
    // The delegate's signal makes the view remove the editor, and NoHint keeps it from opening one
    // in a neighbouring cell.
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    MainDBGrid->setFocus();
}

bool TPriceForm::Impl::editorOpen() const {
    return MainDBGrid->editing();
}

void TPriceForm::Impl::openOrderEditor() {
    const QModelIndex cur = MainDBGrid->currentIndex();
    // A hidden quantity column is not typed into.
    if (!cur.isValid() || MainDBGrid->isColumnHidden(Col::Order))
        return;
    const QModelIndex cell = model->index(cur.row(), Col::Order);
    // Made current before editing starts, because commitEditor takes the row to write from the
    // current index.
    MainDBGrid->setCurrentIndex(cell);
    MainDBGrid->edit(cell);
}

void TPriceForm::Impl::setRowSelect(bool on) {
    // Set before anything else because followEngine reads it and can be called while an open
    // editor is being stored below.
    rowSelect = on;
    if (on) {
        // Leaving cell editing ends an open editor; its text is stored when it is a number.
        if (editorOpen())
            if (auto* editor =
                    MainDBGrid->viewport()->findChild<QLineEdit*>(QStringLiteral("OrderEditor"))) {
                commitEditor(editor);
                closeEditor(editor, false);
            }
        MainDBGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
        MainDBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
        MainDBGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    } else {
        MainDBGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
        MainDBGrid->setSelectionMode(QAbstractItemView::SingleSelection);
        // With AnyKeyPressed a typed character opens the editor and becomes its first text; for
        // this gridKey lets such keys through during quantity entry.
        MainDBGrid->setEditTriggers(QAbstractItemView::AnyKeyPressed |
                                    QAbstractItemView::DoubleClicked |
                                    QAbstractItemView::EditKeyPressed);
    }
    // A new selection behaviour does not change what is already selected, so the current cell is
    // selected again, as a whole row or alone.
    const QModelIndex cur = MainDBGrid->currentIndex();
    if (cur.isValid())
        MainDBGrid->selectionModel()->setCurrentIndex(
            cur, QItemSelectionModel::ClearAndSelect |
                     (on ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
    MainDBGrid->viewport()->update();
}

// A click ends the search and brings back whole-row selection, which also stores and closes an
// open editor.
void TPriceForm::Impl::MainDBGridMouseDown() {
    price.SearchText.clear();
    ui().setStatusText(UserDialogs::Panel::Search, QStringLiteral("Поиск : "));
    if (!rowSelect)
        setRowSelect(true);
}

// Only the name and the maker columns have a sort order in the engine; a click on any other title
// changes nothing.
void TPriceForm::Impl::MainDBGridTitleBtnClick(int column) {
    QString key;
    if (column == Col::Name)
        key = QStringLiteral("Name");
    else if (column == Col::Mader)
        key = QStringLiteral("Mader");
    else
        return;
    try {
        price.SetSortIndex(key);
    } catch (const std::exception&) {
        return;
    }
    // Has to be set before the marker moves, since the handler of sortIndicatorChanged puts the
    // marker back on this column.
    sortColumn = column;
    MainDBGrid->horizontalHeader()->setSortIndicator(column, Qt::AscendingOrder);
    followEngine(model->engineRow());
}

// A column that was hidden has no size left, so its last visible width is given back when it is
// shown.
void TPriceForm::Impl::N0Click(int column, bool checked) {
    MainDBGrid->setColumnHidden(column, !checked);
    if (checked)
        MainDBGrid->horizontalHeader()->resizeSection(column, widths[column]);
}

int TPriceForm::Impl::currentColumn() const {
    const QModelIndex cur = MainDBGrid->currentIndex();
    if (cur.isValid())
        return cur.column();
    // Without a current cell the first visible column is taken, walking the titles as they stand
    // on screen, since the user can reorder and hide them. The name column is the answer when all
    // are hidden.
    QHeaderView* h = MainDBGrid->horizontalHeader();
    for (int v = 0; v < h->count(); ++v)
        if (!h->isSectionHidden(h->logicalIndex(v)))
            return h->logicalIndex(v);
    return Col::Name;
}

// Moves the grid to the engine's row. A negative row, a move already under way, or a row that is
// current already only refreshes the info bar, so the grid does not scroll without need.
void TPriceForm::Impl::followEngine(int row) {
    if (row < 0 || syncing) {
        refreshInfoBar();
        return;
    }
    const QModelIndex cur = MainDBGrid->currentIndex();
    if (cur.isValid() && cur.row() == row) {
        refreshInfoBar();
        return;
    }
    syncing = true;
    // In quantity entry the cursor always lands in the quantity column; while browsing it keeps
    // its column.
    const QModelIndex target = model->index(row, rowSelect ? currentColumn() : Col::Order);
    MainDBGrid->selectionModel()->setCurrentIndex(
        target, QItemSelectionModel::ClearAndSelect |
                    (rowSelect ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
    MainDBGrid->scrollTo(target);
    syncing = false;
    refreshInfoBar();
}

void TPriceForm::Impl::viewRowChanged(int row) {
    // The narrow row header is repainted because its marker depends on the current row and nothing
    // in the model has changed.
    MainDBGrid->verticalHeader()->viewport()->update();
    if (!syncing && row >= 0)
        model->setCurrentRow(row);
    refreshInfoBar();
}

// Reads the model's display text, so the bar shows the values formatted as in the grid. Without a
// current row all three fields are emptied.
void TPriceForm::Impl::refreshInfoBar() {
    const int row = MainDBGrid->currentIndex().row();
    auto cell = [this, row](int column) {
        return row < 0 ? QString() : model->index(row, column).data().toString();
    };
    nameValue->setText(cell(Col::Name));
    boxValue->setText(cell(Col::Box));
    bestBeforeValue->setText(cell(Col::BestBefore));
}

void TPriceForm::Impl::saveLayout() {
    QHeaderView* titles = MainDBGrid->horizontalHeader();
    for (int c = 0; c < PriceModel::ColumnCount; ++c) {
        const QString label = PriceModel::fieldLabel(c);
        const bool hidden = titles->isSectionHidden(c);
        // A hidden section has size 0, so its last visible width is stored and comes back when the
        // column is shown again.
        ini().writeInteger(kSection, label, hidden ? widths[c] : titles->sectionSize(c));
        ini().writeBool(kSection, label + QLatin1Char('V'), !hidden);
    }
    // The height is kept between 20 and 80: a panel of 200 pixels is stored as 80, one of 10 as
    // 20. FormCreate applies its own minimum when reading it.
    ini().writeInteger(kSection, QStringLiteral("Текст"),
                       std::clamp(messagePanel->height(), 20, 80));
}

// --- TPriceForm ----------------------------------------------------------------------------

TPriceForm::TPriceForm(MainFrame& frame, QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this, frame)) {
    // The widgets must exist before FormCreate fills them. The row is looked up again after the
    // release, when the grid has the model's final rows.
    d->build();
    d->model->holdResets();
    d->FormCreate();
    d->model->releaseResets();
    d->followEngine(d->model->engineRow());
}

// Defined here because unique_ptr can delete Impl only where the type is complete.
TPriceForm::~TPriceForm() = default;

QString TPriceForm::addressText() const {
    return d->cbAddress->currentText();
}

// One empty line at the end is dropped, the one a final Enter leaves: two lines followed by a line
// break give two entries, not three. Empty lines elsewhere are kept.
QStringList TPriceForm::messageLines() const {
    const QString text = d->Memo->toPlainText();
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

void TPriceForm::detachGrid() {
    d->model->detach();
    d->MainDBGrid->hide();
}

// The engine may have moved while the grid was detached, so the current row is looked up again.
void TPriceForm::attachGrid() {
    d->model->attach();
    d->MainDBGrid->show();
    d->followEngine(d->model->engineRow());
}

// Setting index 0 on a box that is already there emits no signal, so in that case the handler is
// called directly to end the filter.
void TPriceForm::resetGroupBox() {
    d->loadGroups();
    if (d->cbFGroup->currentIndex() != 0)
        d->cbFGroup->setCurrentIndex(0);
    else
        d->cbFGroup1Change();
}

void TPriceForm::RefreshHeader() {
    IniFile& ini = d->ini();
    const int markup = d->dm.CustInfo().GetMarkUp();
    d->model->setTitle(Col::With30, d->markupTitle());
    const QDateTime received =
        parseDateTime(ini.readString(QStringLiteral("Price"), QStringLiteral("Date"), QString()));
    // A missing or unreadable date shows the line without one.
    const QString dateLine = QStringLiteral("      прайс от    ") +
                             (received.isValid() ? formatShortDate(received.date()) : QString());
    d->Label5->setText(dateLine);
    d->ui().setStatusText(UserDialogs::Panel::PriceDate, dateLine);
    d->ui().setStatusText(UserDialogs::Panel::Search, QStringLiteral("Поиск :"));
    // The spin box emits only when the number differs from the one it shows. It then runs
    // MarkUpEditChange, which stores the same mark-up again and refreshes the prices.
    d->MarkUpEdit->setValue(markup);
    d->price.ShowOrderTotal(d->dm.CustInfo());
}

void TPriceForm::FormActivate() {
    if (QAction* a = d->frame.action(MainFrame::Act::ViewOrder))
        a->setEnabled(true);
    if (QAction* a = d->frame.action(MainFrame::Act::SendOrder))
        a->setEnabled(true);
    // The main window's two buttons are shared with the order archive, which binds its own actions
    // to them, so each activation binds them anew.
    d->frame.bindPrintButton(d->frame.action(MainFrame::Act::Print));
    d->frame.bindSendButton(d->frame.action(MainFrame::Act::SendOrder));
    d->MainDBGrid->setFocus();
    RefreshHeader();
}

void TPriceForm::FormDeactivate() {
    if (QAction* a = d->frame.action(MainFrame::Act::ViewOrder))
        a->setEnabled(false);
    if (QAction* a = d->frame.action(MainFrame::Act::SendOrder))
        a->setEnabled(false);
}

void TPriceForm::closeEvent(QCloseEvent* event) {
    // The reminder about an unsent order comes before the layout is saved, and the window closes
    // whatever follows.
    if (d->price.HasOrder())
        d->ui().showUnsentOrderPrompt(UserDialogs::UnsentOrderPrompt::Closing);
    try {
        d->saveLayout();
    } catch (const std::exception&) {
        // A settings file that cannot be written keeps the old layout; the window closes.
    }
    event->accept();
}

} // namespace pharm::ui
