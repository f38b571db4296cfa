/*
 * Builds the program's main window and routes its commands: menu items, toolbar buttons and
 * shortcuts lead to shared actions, whose handlers run through guarded() and mostly call the
 * engine's data module. Start-up must go in order, because FormCreate opens the settings that
 * createDataModule hands to the data module, and the handlers dereference that module unchecked.
 * Child windows live in an MDI area, are found by object name and receive their activation calls
 * from childActivated. Closing is a small state machine: exiting_, handlerDepth_ and exitPending_
 * decide when exitSequenceDone is emitted, so that a command still running can finish first.
 */
#include "mainform.h"

#include "childnames.h"

#include "about/aboutform.h"
#include "export/exportform.h"
#include "keyboardlayout.h"
#include "news/newsform.h"
#include "options/optionsform.h"
#include "orders/ordersform.h"
#include "orders/sendcheckform.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/filters.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/orders.h"
#include "pharm/engine/price.h"
#include "pharm/engine/receipt.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "price/priceform.h"
#include "report/repform.h"
#include "searchform.h"
#include "toolicons.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace pharm::ui {

namespace {

// A Windows colour value 0x00BBGGRR.
QColor windowsColour(int value) {
    // Red sits in the lowest byte, the reverse of the usual RRGGBB order. The default 0xE1FFFF
    // used by applyFirmStrip thus gives red 0xFF, green 0xFF and blue 0xE1, that is QColor(255,
    // 255, 225), a pale yellow. The unsigned cast keeps the shifts free of sign bits when the
    // stored number is negative.
    const auto v = static_cast<unsigned>(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

} // namespace

// A toolbar button running an action: its caption (unless it has its own), hint and enabled
// state follow the action; a binding ends when the action is destroyed.
struct TMainForm::Binding {
    // Must be set before bind(): the button is the context object of both connections and sync()
    // writes to it unchecked.
    QToolButton* button = nullptr;
    // Becomes null by itself when the action dies, and does so before destroyed is emitted, so the
    // sync() run by that signal already takes the branch without a target.
    QPointer<QAction> target;
    QString caption; // fixed caption; empty: the action's
    QMetaObject::Connection changed;
    QMetaObject::Connection gone;

    // Both connections capture this, so they have to be cut before the binding's memory goes; the
    // button may outlive it.
    ~Binding() { unbind(); }
    void unbind() {
        QObject::disconnect(changed);
        QObject::disconnect(gone);
    }
    // Drops the old action's connections first, otherwise a change in the previous action would
    // still refresh the button. Null is a valid argument: no connection is made and sync() just
    // disables the button.
    void bind(QAction* action) {
        unbind();
        target = action;
        if (action) {
            changed = QObject::connect(action, &QAction::changed, button, [this] { sync(); });
            gone = QObject::connect(action, &QObject::destroyed, button, [this] { sync(); });
        }
        sync();
    }
    void sync() {
        if (!target) {
            // A button without an action keeps its caption: the toolbar does not shift under
            // the user's hand when a window without, say, a send action comes to the front.
            button->setEnabled(false);
            return;
        }
        // A fixed caption wins over the action's text, so the order button keeps its padded "
        // Заказ     " even if the action is renamed.
        button->setText(caption.isEmpty() ? target->text() : caption);
        button->setEnabled(target->isEnabled());
    }
};

// The date source, the link opener and the import file chooser are held as callable members with
// working defaults, and the handlers go through them instead of calling Qt directly.
TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent)
    , today_([] { return QDate::currentDate(); })
    , openUrl_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Программа электронного заказа"));
    // folders_ is still empty at this point; the lambda reads exePath when it is called, after
    // FormCreate has filled it. A cancelled dialog returns an empty string, which N4Click takes as
    // "do nothing".
    chooseImport_ = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Импорт прайса"), folders_.exePath,
                                            QStringLiteral("Прайс (*.rar);;Все файлы (*)"));
    };

    // The column stacks firm strip, toolbar and MDI area. Only the area gets a stretch factor, so
    // it takes the height left over when the window grows or the strip is hidden.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    firmStrip_ = new QWidget(central);
    firmStrip_->setObjectName(QStringLiteral("FirmPanel"));
    // The colour set by applyFirmStrip goes into the Window role of the palette; a child widget
    // paints that role itself only with this flag on. The label needs it for the same reason.
    firmStrip_->setAutoFillBackground(true);
    auto* stripLayout = new QHBoxLayout(firmStrip_);
    stripLayout->setContentsMargins(4, 1, 4, 1);
    firmLabel_ = new QLabel(firmStrip_);
    firmLabel_->setObjectName(QStringLiteral("FirmLabel"));
    firmLabel_->setAlignment(Qt::AlignCenter);
    firmLabel_->setAutoFillBackground(true);
    QFont firmFont(QStringLiteral("Tahoma"));
    // The second family is the fallback for systems without Tahoma.
    firmFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    firmFont.setPixelSize(19);
    firmLabel_->setFont(firmFont);
    stripLayout->addWidget(firmLabel_);
    column->addWidget(firmStrip_);

    toolBar_ = new QToolBar(central);
    toolBar_->setObjectName(QStringLiteral("ToolBar1"));
    toolBar_->setIconSize(QSize(32, 32));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setMovable(false);
    column->addWidget(toolBar_);

    mdi_ = new QMdiArea(central);
    mdi_->setObjectName(QStringLiteral("MDIArea"));
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(mdi_, 1);
    setCentralWidget(central);

    // Actions come first: the menus and toolbar look them up through action() and windowAction(),
    // which return null for an entry not yet registered, and use the result unchecked.
    buildActions();
    buildMenus();
    buildToolBar();
    buildStatusBar();
    connect(mdi_, &QMdiArea::subWindowActivated, this, &TMainForm::childActivated);
    // With no child window open yet this disables the cascade, tile, minimize and close actions.
    updateWindowActions();
}

TMainForm::~TMainForm() {
    // These lambdas use actions_ and other members when a child dies. They are cut before the
    // deletions below, which would otherwise call back into a window half taken apart.
    for (const QMetaObject::Connection& c : std::as_const(childConnections_))
        disconnect(c);
    // Deleting the active child can make the area activate another one; without this,
    // childActivated would run form code during destruction.
    disconnect(mdi_, nullptr, this, nullptr);
    // Child windows go without their close handling, before the data module they look at.
    for (QMdiSubWindow* w : mdi_->subWindowList())
        delete w;
    // The search form is also a Qt child of this window, but Qt would delete it only in the base
    // destructor, after the data module is gone.
    delete searchForm_;
    searchForm_ = nullptr;
    // The data module was constructed with a reference to *ini_, so it has to go before the
    // settings.
    dm_.reset();
    ini_.reset();
}

// --- Start-up ---------------------------------------------------------------------------------

void TMainForm::startUp(const QString& exePath) {
    // The order is fixed: createDataModule dereferences ini_ and uses folders_, both set by
    // FormCreate.
    FormCreate(exePath);
    createDataModule();
    createSearchForm();
}

void TMainForm::FormCreate(const QString& exePath) {
    // The trailing slash is part of the stored value; HelpFileExecute appends a relative path to
    // it directly.
    exePath_ = QDir(exePath).absolutePath() + QLatin1Char('/');
    folders_ = engine::Folders::forProgram(QDir(exePath).absolutePath());
    folders_.createWorkingFolders();
    // The folders just made may be spelled differently on disk.
    folders_ = engine::Folders::forProgram(folders_.exePath);
    const QString settings = folders_.inProgram(QStringLiteral("Options.ini"));
    title_ = IniFile::readTitle(settings);
    ini_ = std::make_unique<IniFile>(settings);
    applyFirmStrip();
    // Only a layout that is not installed is reported. The box is modal, and start-up goes on once
    // it is closed.
    if (activateRussianLayout() == LayoutSwitch::NotInstalled) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка!!!"),
                        QStringLiteral("Установите в системе русскую раскладку клавиатуры "
                                       "\n\rЧерез Control Panel"),
                        QMessageBox::Ok, this);
        box.exec();
    }
}

// Reads visibility, colour and text of the firm strip from the settings. With no entries the strip
// is shown in the default colour with an empty label. Needs ini_, so it can run only after
// FormCreate has created it.
void TMainForm::applyFirmStrip() {
    const QString section = QStringLiteral("MainForm");
    firmStrip_->setVisible(
        ini_->readBool(section, QStringLiteral("Показывать название фирмы"), true));
    const QColor colour =
        windowsColour(ini_->readInteger(section, QStringLiteral("Цвет"), 0xE1FFFF));
    // The cast gives both list elements one type, which the braced list needs. Each widget's own
    // palette is copied and only its Window colour replaced.
    for (QWidget* w : {firmStrip_, static_cast<QWidget*>(firmLabel_)}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, colour);
        w->setPalette(pal);
    }
    firmLabel_->setText(ini_->readString(section, QStringLiteral("Название фирмы"), QString()));
}

void TMainForm::createDataModule() {
    // The whole screen also where no window manager maximizes.
    if (QScreen* s = screen())
        setGeometry(s->availableGeometry());
    // Maximizing is requested before show(), so the window does not first appear at its normal
    // size.
    setWindowState(windowState() | Qt::WindowMaximized);
    show();
    // Construction and opening are two steps. dm() has nothing to return until this assignment is
    // done, whereas DataModuleCreate below runs with dm_ set and may call back into this window.
    dm_ = std::make_unique<engine::TDM>(*ini_, folders_, *this);
    // A table that cannot be opened is reported like any command's error; the window stays.
    engine::RunCommand(*this, [this] { dm_->DataModuleCreate(); });
}

void TMainForm::createSearchForm() {
    // A repeated call keeps the existing form. It is created after the data module and deleted
    // before it in the destructor.
    if (!searchForm_)
        searchForm_ = new TSearchForm(*this, this);
}

void TMainForm::raiseFromSecondStart() {
    // Before the window is first shown (a start-up question is open) there is nothing to raise.
    if (!isVisible())
        return;
    // A minimized window returns to maximized only if stateBeforeMinimize_ has that flag; its
    // other flags are masked out. A window that is not minimized keeps its state and is just
    // brought forward.
    Qt::WindowStates state = windowState();
    if (state & Qt::WindowMinimized)
        state = (state & ~Qt::WindowMinimized) | (stateBeforeMinimize_ & Qt::WindowMaximized);
    setWindowState(state | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// --- Actions, menus, toolbar, status bar --------------------------------------------------------

void TMainForm::buildActions() {
    struct Def {
        Act act;
        const char* name;
        QString caption;
        QKeySequence shortcut;
        void (TMainForm::*handler)();
    };
    // One row per command: key, object name, caption, shortcut and handler. The object name also
    // forms the name of the toolbar button, "ToolButton_" plus this name.
    const Def defs[] = {
        {Act::GetPrice, "GetPrice", QStringLiteral("Получить прайс"), QKeySequence(Qt::Key_F2),
         &TMainForm::GetPriceExecute},
        {Act::OpenPrice, "OpenPrice", QStringLiteral("Открыть прайс"),
         QKeySequence(Qt::CTRL | Qt::Key_O), &TMainForm::OpenPriceExecute},
        {Act::ViewOrder, "ViewOrder", QStringLiteral("Заказ"), QKeySequence(Qt::Key_F3),
         &TMainForm::ViewOrderExecute},
        {Act::SendOrder, "SendOrder", QStringLiteral("Отправить"), QKeySequence(Qt::Key_F6),
         &TMainForm::SendOrderExecute},
        {Act::Print, "Print", QStringLiteral("Печать"), QKeySequence(Qt::Key_F5),
         &TMainForm::PrintExecute},
        {Act::DelOrder, "DelOrder", QStringLiteral("Удалить"),
         QKeySequence(Qt::CTRL | Qt::Key_Delete), &TMainForm::DelOrderExecute},
        {Act::OldOrders, "OldOrders", QStringLiteral("Старые"), QKeySequence(),
         &TMainForm::OldOrdersExecute},
        {Act::Search, "Search", QStringLiteral("Поиск"), QKeySequence(Qt::Key_F7),
         &TMainForm::SearchExecute},
        {Act::ShowOptions, "ShowOptions", QStringLiteral("Настройки"), QKeySequence(),
         &TMainForm::ShowOptionsExecute},
        {Act::OpenNews, "OpenNews", QStringLiteral("Новости"), QKeySequence(),
         &TMainForm::OpenNewsExecute},
        {Act::OpenBills, "OpenBills", QStringLiteral("Счета"), QKeySequence(),
         &TMainForm::OpenBillsExecute},
        {Act::OnlyNew, "OnlyNew", QStringLiteral("Только новые"),
         QKeySequence(Qt::CTRL | Qt::Key_N), &TMainForm::OnlyNewExecute},
        {Act::Expiered, "Expiered", QStringLiteral("С истекающим сроком годности"),
         QKeySequence(Qt::CTRL | Qt::Key_E), &TMainForm::ExpieredExecute},
        {Act::HelpFile, "HelpFile", QStringLiteral("Помощь"), QKeySequence(Qt::Key_F1),
         &TMainForm::HelpFileExecute},
        {Act::About, "About", QStringLiteral("О программе ..."), QKeySequence(),
         &TMainForm::AboutExecute},
    };
    for (const Def& def : defs) {
        auto* a = new QAction(def.caption, this);
        a->setObjectName(QString::fromLatin1(def.name));
        if (!def.shortcut.isEmpty())
            a->setShortcut(def.shortcut);
        // The pointer is copied because defs is a local array: the lambda runs long after
        // buildActions has returned. Going through guarded() gives each of these commands the
        // error box and the depth count the exit sequence relies on.
        const auto handler = def.handler;
        connect(a, &QAction::triggered, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
        // On the window itself, so that shortcuts work also where the menu item is hidden.
        addAction(a);
        actions_[def.act] = a;
    }
    // There is no price window at the start. The same two actions are set again when the price
    // form is destroyed, see addChild.
    action(Act::ViewOrder)->setEnabled(false);
    action(Act::SendOrder)->setEnabled(false);
    action(Act::ViewOrder)->setToolTip(QStringLiteral("Показать только\r\nвыбранные позиции"));
    action(Act::SendOrder)->setToolTip(QStringLiteral("Отправить текущий заказ"));
    action(Act::DelOrder)
        ->setToolTip(QStringLiteral("Начать новый заказ\r\nили\r\nудалить текущий"));
    action(Act::OldOrders)->setToolTip(QStringLiteral("Старые заказы\r\nили\r\nАрхив"));

    // At most one of the two filters is checked, and checking one unchecks the other. The optional
    // policy also lets a checked one be switched off, which a plain exclusive group would refuse.
    auto* filters = new QActionGroup(this);
    filters->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (Act act : {Act::OnlyNew, Act::Expiered}) {
        action(act)->setCheckable(true);
        filters->addAction(action(act));
    }

    struct WindowDef {
        const char* name;
        QString caption;
        std::function<void()> run;
    };
    const WindowDef windowDefs[] = {
        {"WindowCascade", QStringLiteral("Каскадом"), [this] { mdi_->cascadeSubWindows(); }},
        {"WindowTileHorizontal", QStringLiteral("По вертикали"), [this] { tileStrips(true); }},
        {"WindowTileVertical", QStringLiteral("По горизонтали"), [this] { tileStrips(false); }},
        {"WindowMinimizeAll", QStringLiteral("Свернуть все"),
         [this] {
             for (QMdiSubWindow* w : mdi_->subWindowList())
                 w->showMinimized();
         }},
        {"WindowClose", QStringLiteral("Закрыть"), [this] { mdi_->closeActiveSubWindow(); }},
    };
    for (const WindowDef& def : windowDefs) {
        auto* a = new QAction(def.caption, this);
        a->setObjectName(QString::fromLatin1(def.name));
        // def.run is copied into the lambda, since windowDefs ends with this function.
        connect(a, &QAction::triggered, this, [this, run = def.run] { guarded(run); });
        addAction(a);
        // buildMenus finds the action again by this same name, so the two lists of names have to
        // agree.
        windowActions_[a->objectName()] = a;
    }
}

QAction* TMainForm::action(Act act) const {
    const auto it = actions_.find(act);
    return it == actions_.end() ? nullptr : it->second;
}

QAction* TMainForm::windowAction(const QString& name) const {
    const auto it = windowActions_.find(name);
    return it == windowActions_.end() ? nullptr : it->second;
}

namespace {
// A menu item with its own caption that runs an action and follows its enabled state; the
// shortcut is shown, but it is the action's.
QAction* itemFor(QAction* target, const QString& caption, QObject* parent) {
    // The tab makes the menu draw the shortcut in its right-hand column as mere text. Setting it
    // as a real shortcut on a second action would make the key ambiguous, and Qt would then
    // trigger neither normally. The text is composed once and does not follow later changes of the
    // target.
    QString text = caption;
    if (!target->shortcut().isEmpty())
        text += QLatin1Char('\t') + target->shortcut().toString(QKeySequence::NativeText);
    auto* item = new QAction(text, parent);
    item->setEnabled(target->isEnabled());
    item->setCheckable(target->isCheckable());
    // The item is the context object, so the connection ends with it. Enabled and checked state
    // flow from target to item; a click goes the other way through trigger(), so the handler runs
    // once, on the target.
    QObject::connect(target, &QAction::changed, item, [item, target] {
        item->setEnabled(target->isEnabled());
        item->setChecked(target->isChecked());
    });
    QObject::connect(item, &QAction::triggered, target, [target] { target->trigger(); });
    return item;
}
} // namespace

void TMainForm::buildMenus() {
    QMenuBar* bar = menuBar();

    QMenu* priceMenu = bar->addMenu(QStringLiteral("Прайс"));
    priceMenu->addAction(action(Act::GetPrice));
    priceMenu->addAction(action(Act::OpenPrice));
    priceMenu->addAction(action(Act::Search));
    priceMenu->addSeparator();
    importItem_ = priceMenu->addAction(QStringLiteral("Импорт"));
    importItem_->setObjectName(QStringLiteral("N4"));
    // This command has no entry in actions_, so it is wrapped in guarded() here; export and Arc do
    // the same.
    connect(importItem_, &QAction::triggered, this, [this] { guarded([this] { N4Click(); }); });
    exportItem_ = priceMenu->addAction(QStringLiteral("Экспорт"));
    exportItem_->setObjectName(QStringLiteral("ExportItem"));
    connect(exportItem_, &QAction::triggered, this, [this] { guarded([this] { ExportClick(); }); });
    QAction* filterSeparator = priceMenu->addSeparator();
    filterSeparator->setVisible(false);
    QAction* filterTitle = priceMenu->addAction(QStringLiteral("ФИЛЬТРЫ :"));
    QFont bold = filterTitle->font();
    bold.setBold(true);
    filterTitle->setFont(bold);
    filterTitle->setVisible(false);
    // These two items are hidden, but the filters still work by Ctrl+N and Ctrl+E because their
    // actions are added to the window itself.
    for (Act act : {Act::OnlyNew, Act::Expiered}) {
        QAction* item = itemFor(action(act), action(act)->text(), priceMenu);
        item->setVisible(false);
        priceMenu->addAction(item);
    }

    QMenu* ordersMenu = bar->addMenu(QStringLiteral("Заказы"));
    ordersMenu->addAction(action(Act::SendOrder));
    ordersMenu->addAction(
        itemFor(action(Act::ViewOrder), QStringLiteral("Текущий заказ"), ordersMenu));
    ordersMenu->addAction(action(Act::Print));
    ordersMenu->addAction(itemFor(action(Act::DelOrder), QStringLiteral("Новый"), ordersMenu));
    ordersMenu->addAction(
        itemFor(action(Act::OldOrders), QStringLiteral("Старые (архив)"), ordersMenu));
    ordersMenu->addSeparator();
    ordersMenu->addAction(QStringLiteral("Импорт"))->setObjectName(QStringLiteral("OrdersImport"));
    ordersMenu->addAction(QStringLiteral("Экспорт"))->setObjectName(QStringLiteral("OrdersExport"));

    bar->addAction(action(Act::ShowOptions));

    QMenu* testMenu = bar->addMenu(QStringLiteral("Test"));
    testMenu->addAction(action(Act::OpenNews));
    testMenu->addAction(action(Act::OpenBills));
    QAction* arc = testMenu->addAction(QStringLiteral("Arc"));
    arc->setObjectName(QStringLiteral("Arc1"));
    connect(arc, &QAction::triggered, this, [this] { guarded([this] { Arc1Click(); }); });
    // Hiding the menu's own action hides the whole submenu; the news command stays reachable from
    // its toolbar button.
    testMenu->menuAction()->setVisible(false);

    windowMenu_ = bar->addMenu(QStringLiteral("Окна"));
    // The names are keys into windowActions_ and must match the object names given in
    // buildActions.
    for (const char* name : {"WindowCascade", "WindowTileHorizontal", "WindowTileVertical",
                             "WindowMinimizeAll", "WindowClose"})
        windowMenu_->addAction(windowAction(QString::fromLatin1(name)));
    windowListSeparator_ = windowMenu_->addSeparator();
    connect(windowMenu_, &QMenu::aboutToShow, this, &TMainForm::fillWindowMenu);

    QMenu* helpMenu = bar->addMenu(QStringLiteral("Помощь"));
    helpMenu->addAction(action(Act::HelpFile));
    helpMenu->addAction(action(Act::About));

    exitItem_ = bar->addAction(QStringLiteral("Выход"));
    exitItem_->setObjectName(QStringLiteral("ExitItem"));
    // Calls close() without guarded(), so from the event loop handlerDepth_ is 0 in closeEvent and
    // the end of the sequence is announced at once.
    connect(exitItem_, &QAction::triggered, this, [this] { close(); });
}

void TMainForm::fillWindowMenu() {
    // The automatic list of open child windows after the separator.
    const QList<QAction*> items = windowMenu_->actions();
    // Entries up to the separator are permanent, those after it were added by the previous
    // opening. With five window commands the separator has index 5, so removal starts at 6. items
    // is a copy of the list, so removing from the menu does not disturb the loop.
    const qsizetype from = items.indexOf(windowListSeparator_) + 1;
    for (qsizetype i = from; i < items.size(); ++i) {
        windowMenu_->removeAction(items[i]);
        delete items[i];
    }
    int n = 0;
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        // The number becomes the mnemonic: the first window shows as "1 title" with 1 underlined.
        // From the tenth on only the first digit is the mnemonic, as in "&10". The title is
        // inserted last, so a percent sign in it is not taken for a placeholder.
        QAction* item =
            windowMenu_->addAction(QStringLiteral("&%1 %2").arg(++n).arg(w->windowTitle()));
        item->setCheckable(true);
        item->setChecked(w == mdi_->activeSubWindow());
        // The item stays in the menu until the next opening, and its window may be closed before
        // that; the guarded pointer then turns the click into nothing.
        connect(item, &QAction::triggered, this, [this, w = QPointer<QMdiSubWindow>(w)] {
            if (w) {
                w->showNormal();
                w->showMaximized();
                mdi_->setActiveSubWindow(w);
            }
        });
    }
    windowListSeparator_->setVisible(n > 0);
}

// Splits the area among the windows that are not minimized: full-width strips from top to bottom
// if horizontal is true, otherwise full-height strips from left to right. Minimized windows stay
// as they are.
void TMainForm::tileStrips(bool horizontal) {
    QList<QMdiSubWindow*> shown;
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        if (!w->isMinimized())
            shown << w;
    }
    if (shown.isEmpty())
        return;
    const QRect area = mdi_->viewport()->rect();
    const int n = int(shown.size());
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* w = shown[i];
        // Leaves the maximized state first, so that the geometry set below applies to a normal
        // window.
        w->showNormal();
        if (horizontal) {
            // Integer division loses a remainder, which the last strip takes up. With height 605
            // and three windows h is 201, the strips start at 0, 201 and 402, and the last is 605
            // - 402 = 203 high. Widths work the same way. n is at least 1 here because of the
            // early return.
            const int h = area.height() / n;
            w->setGeometry(0, i * h, area.width(), i == n - 1 ? area.height() - i * h : h);
        } else {
            const int wd = area.width() / n;
            w->setGeometry(i * wd, 0, i == n - 1 ? area.width() - i * wd : wd, area.height());
        }
    }
}

void TMainForm::buildToolBar() {
    struct Def {
        Act act;
        ToolIcon icon;
        QString caption;
        // Optional outputs: where to store the button, and below where to store its binding, for
        // those that other methods address later. Null means nobody needs them.
        QToolButton** keep;
        Binding** binding;
    };
    const Def defs[] = {
        {Act::GetPrice, ToolIcon::GetPrice, {}, nullptr, nullptr},
        {Act::OpenPrice, ToolIcon::OpenPrice, {}, nullptr, nullptr},
        {Act::ViewOrder, ToolIcon::ViewOrder, QStringLiteral("   Заказ     "), nullptr, nullptr},
        {Act::SendOrder, ToolIcon::SendOrder, {}, &sendButton_, &sendBinding_},
        {Act::DelOrder, ToolIcon::DelOrder, QStringLiteral("    Новый     "), nullptr, nullptr},
        {Act::OldOrders, ToolIcon::OldOrders, QStringLiteral("    Старые    "), &archiveButton_,
         nullptr},
        {Act::OpenNews, ToolIcon::OpenNews, {}, &newsButton_, nullptr},
        {Act::Print, ToolIcon::Print, {}, &printButton_, &printBinding_},
        {Act::ShowOptions, ToolIcon::ShowOptions, {}, nullptr, nullptr},
    };
    for (const Def& def : defs) {
        if (def.act == Act::ViewOrder || def.act == Act::OpenNews || def.act == Act::Print ||
            def.act == Act::ShowOptions)
            toolBar_->addSeparator();
        auto* b = new QToolButton(toolBar_);
        b->setObjectName(QStringLiteral("ToolButton_") + action(def.act)->objectName());
        b->setIcon(toolIcon(def.icon));
        b->setIconSize(QSize(32, 32));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        // Needed for the pressed look of the archive and news buttons. A click would toggle any
        // checkable button, which is why the click handler resets it at once.
        b->setCheckable(true);
        // The hint is taken over here once; Binding::sync() later refreshes only caption and
        // enabled state.
        b->setToolTip(action(def.act)->toolTip());
        toolBar_->addWidget(b);
        toolButtons_ << b;
        auto binding = std::make_unique<Binding>();
        binding->button = b;
        binding->caption = def.caption;
        // The binding is allocated on its own and only its owner moves into bindings_, so this
        // pointer stays valid when the vector grows. The click lambda and the kept pointers rely
        // on that.
        Binding* raw = binding.get();
        connect(b, &QToolButton::clicked, this, [b, raw] {
            // Pressed only when the command says so (the archive and news buttons).
            b->setChecked(false);
            // Runs after the button has been released, so a handler such as OldOrdersExecute can
            // press it again. The target is looked up at the click, so a rebound button runs its
            // current action.
            if (raw->target)
                raw->target->trigger();
        });
        raw->bind(action(def.act));
        if (def.keep)
            *def.keep = b;
        if (def.binding)
            *def.binding = raw;
        bindings_.push_back(std::move(binding));
    }
}

// Lets the button run another action than the main window's own, for instance one of a child
// window. The binding copes with that action being destroyed, and null leaves the button disabled
// with its last caption.
void TMainForm::bindPrintButton(QAction* a) {
    printBinding_->bind(a);
}

void TMainForm::bindSendButton(QAction* a) {
    sendBinding_->bind(a);
}

QAction* TMainForm::printButtonAction() const {
    return printBinding_->target;
}

QAction* TMainForm::sendButtonAction() const {
    return sendBinding_->target;
}

// Unpresses the whole row. Handlers that press a button call this first, which keeps at most that
// one pressed.
void TMainForm::ReleaseToolButtons() {
    for (QToolButton* b : toolButtons_)
        b->setChecked(false);
}

void TMainForm::buildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    // The first two panels are 200 pixels wide and do not stretch; the third takes the remaining
    // width but at least 50.
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel(bar);
        panels_[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        panels_[i]->setFrameShape(QFrame::Panel);
        panels_[i]->setFrameShadow(QFrame::Sunken);
        if (i < 2)
            panels_[i]->setFixedWidth(200);
        else
            panels_[i]->setMinimumWidth(50);
        bar->addWidget(panels_[i], i < 2 ? 0 : 1);
    }
    changesPanel_ = new QLabel(bar);
    changesPanel_->setObjectName(QStringLiteral("ChangesPanel"));
    changesPanel_->setFrameShape(QFrame::Panel);
    changesPanel_->setFrameShadow(QFrame::Sunken);
    changesPanel_->hide();
    // Permanent widgets sit at the right end and are not covered by temporary status messages. The
    // panel stays hidden until showPriceChanges gives it text.
    bar->addPermanentWidget(changesPanel_);
}

void TMainForm::showPriceChanges(const QString& summary, const QString& details) {
    changesPanel_->setText(summary);
    changesPanel_->setToolTip(details);
    changesPanel_->show();
}

bool TMainForm::reviewOrder(const std::vector<engine::SendFlag>& flags) {
    // Without a visible main window the dialog gets no parent, so it does not depend on a hidden
    // one. The call blocks until the user answers, and anything but acceptance counts as a
    // refusal.
    TSendCheckForm form(flags, isVisible() ? this : nullptr);
    return form.exec() == QDialog::Accepted;
}

QString TMainForm::statusText(Panel panel) const {
    return panels_[int(panel)]->text();
}

// --- Child windows ------------------------------------------------------------------------------

int TMainForm::FindMDIChild(const QString& name) const {
    const QList<QMdiSubWindow*> list = mdi_->subWindowList();
    for (int i = 0; i < list.size(); ++i) {
        if (QWidget* w = list[i]->widget(); w && w->objectName() == name)
            return i;
    }
    return -1;
}

QMdiSubWindow* TMainForm::mdiChild(int index) const {
    const QList<QMdiSubWindow*> list = mdi_->subWindowList();
    return index >= 0 && index < list.size() ? list[index] : nullptr;
}

TPriceForm* TMainForm::priceForm() const {
    QMdiSubWindow* w = mdiChild(FindMDIChild(kPriceForm));
    return w ? qobject_cast<TPriceForm*>(w->widget()) : nullptr;
}

QMdiSubWindow* TMainForm::addChild(QWidget* form) {
    QMdiSubWindow* sub = mdi_->addSubWindow(form);
    // Closing a child destroys it together with its form; the two destroyed handlers below depend
    // on that to update the actions.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowTitle(form->windowTitle());
    sub->setWindowIcon(form->windowIcon());
    childConnections_ << connect(sub, &QObject::destroyed, this, [this] {
        // The window is gone from the list only after this; look again once it is.
        QMetaObject::invokeMethod(this, &TMainForm::updateWindowActions, Qt::QueuedConnection);
    });
    // The name is copied now, because when destroyed is emitted the form is no longer a TPriceForm
    // and cannot be cast to one. It must therefore be set before addChild is called, as
    // showSingleChild does.
    childConnections_ << connect(form, &QObject::destroyed, this,
                                 [this, name = form->objectName()] {
                                     if (name == kPriceForm) {
                                         action(Act::ViewOrder)->setEnabled(false);
                                         // Normally sending ends with the price window. During
                                         // exit it stays enabled: closeEvent switches it on for
                                         // the unsent-order prompt and then closes this very
                                         // window, which would otherwise switch it off again.
                                         action(Act::SendOrder)->setEnabled(exiting_);
                                     }
                                 });
    sub->showMaximized();
    mdi_->setActiveSubWindow(sub);
    // Activation is reported only for a window the area has taken as active.
    if (activeChild_ != sub)
        childActivated(sub);
    updateWindowActions();
    return sub;
}

void TMainForm::childActivated(QMdiSubWindow* window) {
    // The area reports no active child while another top-level window (a dialog, the search
    // dialog) has the focus; for the children nothing changed then.
    if (!window || window == activeChild_)
        return;
    // The price form is told that it loses the front before the next form is activated. The
    // pointer is null if the previous child has been destroyed, and then there is nobody to tell.
    if (activeChild_) {
        if (auto* price = qobject_cast<TPriceForm*>(activeChild_->widget()))
            price->FormDeactivate();
    }
    // Set before the form's activation code runs, so a repeated report for the same window during
    // that code returns at the top instead of activating twice.
    activeChild_ = window;
    QWidget* form = window->widget();
    // The engine's errors in an activation end it with the error box, as in a command.
    engine::RunCommand(*this, [form] {
        if (auto* price = qobject_cast<TPriceForm*>(form))
            price->FormActivate();
        else if (auto* orders = qobject_cast<TOrdersForm*>(form))
            orders->FormActivate();
        else if (auto* news = qobject_cast<TNewsForm*>(form))
            news->FormActivate();
        else if (auto* bills = qobject_cast<TBillsForm*>(form))
            bills->FormActivate();
    });
    updateWindowActions();
}

// The four arranging commands and the close command make sense only with at least one child open,
// minimized ones included.
void TMainForm::updateWindowActions() {
    const bool any = !mdi_->subWindowList().isEmpty();
    for (auto& [name, a] : windowActions_)
        a->setEnabled(any);
}

// Keeps one window per name: an existing one is restored if minimized and brought forward,
// otherwise create() supplies a new form. Returns false only when create() gives null, so callers
// can hold back the pressed look of their button.
bool TMainForm::showSingleChild(const QString& name, const std::function<QWidget*()>& create) {
    if (QMdiSubWindow* w = mdiChild(FindMDIChild(name))) {
        if (w->isMinimized())
            w->showMaximized();
        w->raise();
        mdi_->setActiveSubWindow(w);
        return true;
    }
    QWidget* form = create();
    if (!form)
        return false;
    // Has to precede addChild, which copies the name, and is what lets the next FindMDIChild find
    // this window.
    form->setObjectName(name);
    addChild(form);
    return true;
}

// The windows of the later parts: each is created here.
QWidget* TMainForm::createOrdersForm() {
    return new TOrdersForm(*this);
}
QWidget* TMainForm::createNewsForm() {
    // FormCreate reads the news kind and sets it back to 0.
    return new TNewsForm(*this, newsKind_);
}
QWidget* TMainForm::createBillsForm() {
    return new TBillsForm(*this);
}
void TMainForm::runOptionsDialog() {
    ShowOptionsDialog(*this);
}
void TMainForm::runExportDialog(bool automatic) {
    ShowExportDialog(*this, automatic);
}
void TMainForm::runAboutBox() {
    ShowAboutBox(*this);
}
void TMainForm::runPrintOrder() {
    PrintOrder(*this);
}

// --- Handlers -----------------------------------------------------------------------------------

void TMainForm::guarded(const std::function<void()>& handler) {
    // Handlers can nest, for instance when one triggers another action, so a counter is used
    // rather than a flag. If the window is closed inside a command at depth 1, closeEvent only
    // sets exitPending_; the command finishes, the depth falls to 0 and the signal is emitted
    // below.
    ++handlerDepth_;
    try {
        // The engine's errors end the command with the Russian error box; whatever else comes
        // through is still shown rather than left to unwind through the event loop.
        engine::RunCommand(*this, handler);
    } catch (const std::exception& e) {
        messageDialog(QString::fromStdString(e.what()), Icon::Error);
    }
    --handlerDepth_;
    if (handlerDepth_ == 0 && exitPending_) {
        // Cleared before the signal, so a command started by a receiver does not announce the exit
        // a second time.
        exitPending_ = false;
        emit exitSequenceDone();
    }
}

void TMainForm::GetPriceExecute() {
    // The engine asks about an unsent order first and sends it instead when the user says so.
    engine::GetPrice(dm());
}

void TMainForm::OpenPriceExecute() {
    engine::TPrice& price = dm().Price();
    // Shows the price before the order total is written, then releases the buttons, so that the
    // archive or news button no longer looks pressed.
    price.ShowPrice();
    price.ShowOrderTotal(dm().CustInfo());
    ReleaseToolButtons();
}

void TMainForm::ViewOrderExecute() {
    dm().Price().SetOrderView(true);
}

void TMainForm::SendOrderExecute() {
    dm().Price().SendCurrentOrder();
}

void TMainForm::PrintExecute() {
    runPrintOrder();
}

void TMainForm::DelOrderExecute() {
    engine::TPrice& price = dm().Price();
    // With an order present the question decides its fate: yes puts it among the unsent ones, no
    // deletes it. There is no third answer that keeps it. Without an order only the total is shown
    // afresh.
    if (price.HasOrder()) {
        if (question(QStringLiteral("Поместить в неотправленные?")))
            engine::UnsentOrderPutAside(dm());
        else
            engine::UnsentOrderDelete(dm());
        return;
    }
    price.ShowOrderTotal(dm().CustInfo());
}

void TMainForm::OldOrdersExecute() {
    if (showSingleChild(kOrdersForm, [this] { return createOrdersForm(); })) {
        // Release first, then press: the other way round the archive button would be released
        // again. Neither happens if no window could be shown.
        ReleaseToolButtons();
        archiveButton_->setChecked(true);
    }
}

void TMainForm::SearchExecute() {
    // The search works on the price window, so without one the command does nothing and leaves the
    // previous search text untouched.
    if (!priceWindowOpen() || !searchForm_)
        return;
    dm().Price().SearchText.clear();
    dm().Price().SetChangesView(false);
    searchForm_->show();
    searchForm_->raise();
    searchForm_->activateWindow();
}

void TMainForm::ShowOptionsExecute() {
    runOptionsDialog();
}

void TMainForm::OpenNewsExecute() {
    if (showSingleChild(kNewsForm, [this] { return createNewsForm(); })) {
        ReleaseToolButtons();
        newsButton_->setChecked(true);
    }
}

void TMainForm::OpenBillsExecute() {
    // No toolbar button belongs to the bills window, so the result is not needed and the pressed
    // buttons stay as they are.
    showSingleChild(kBillsForm, [this] { return createBillsForm(); });
}

void TMainForm::OnlyNewExecute() {
    dm().Price().SetChangesView(false);
    table::Table& t = dm().MainTb;
    // The filter text is set before filtering is switched on, so the table is not filtered by the
    // previous expression in between.
    t.setFilter(engine::OnlyNewFilter());
    t.setFiltered(true);
    // Triggering a checkable action toggles it before the handler runs. A second call would leave
    // it unchecked while the filter is on; this puts the mark back in step with the table.
    action(Act::OnlyNew)->setChecked(true);
}

void TMainForm::ExpieredExecute() {
    dm().Price().SetChangesView(false);
    table::Table& t = dm().MainTb;
    // The expression depends on the current day, so it is built anew at each call through the
    // replaceable date source.
    const QString filter = engine::ExpiryFilter(today_());
    t.setFilter(filter);
    messageDialog(filter, Icon::Information);
    t.setFiltered(true);
    action(Act::Expiered)->setChecked(true);
}

void TMainForm::HelpFileExecute() {
    const QString file =
        ini().readString(QStringLiteral("Help"), QStringLiteral("File"), QString());
    // An entry that is missing, empty or just blanks means that no help is configured, and the
    // command ends silently.
    if (file.trimmed().isEmpty())
        return;
    // The setting may use Windows separators: "Help\index.htm" becomes "Help/index.htm" and is
    // appended to exePath_, which already ends in a slash.
    QString relative = file;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A failure of the desktop's handler is not reported.
    openUrl_(QUrl::fromLocalFile(paths::resolve(exePath_ + relative)));
}

void TMainForm::AboutExecute() {
    runAboutBox();
}

void TMainForm::N4Click() {
    const QString file = chooseImport_();
    if (file.isEmpty())
        return;
    dm().Price().ImportPrice(file);
}

void TMainForm::ExportClick() {
    // The dialog detaches the price window's grid while it is open.
    runExportDialog(false);
}

void TMainForm::Arc1Click() {
    dm().Price().RebuildGroups();
}

// --- MainFrame ----------------------------------------------------------------------------------

engine::TDM& TMainForm::dm() const {
    return *dm_;
}

IniFile& TMainForm::ini() const {
    return *ini_;
}

void TMainForm::activateMainWindow() {
    activateWindow();
    raise();
    // While a dialog has the focus the area can report no active child; the last one remembered by
    // childActivated is used instead, so the keyboard focus returns to the form the user was
    // working in.
    if (QMdiSubWindow* w =
            mdi_->activeSubWindow() ? mdi_->activeSubWindow() : activeChild_.data()) {
        if (QWidget* form = w->widget())
            form->setFocus();
    }
}

// --- Exit sequence ------------------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
    // A further close after the user has agreed passes without asking again.
    if (exiting_) {
        event->accept();
        return;
    }
    if (!question(QStringLiteral("Вы действительно хотите выйти из программы?"))) {
        event->ignore();
        return;
    }
    // Set before the price window is closed below, since the destroyed handler in addChild reads
    // it to decide whether sending stays enabled.
    exiting_ = true;
    // The unsent-order prompt can send whichever child window was active.
    action(Act::SendOrder)->setEnabled(true);
    if (QMdiSubWindow* w = mdiChild(FindMDIChild(kPriceForm)))
        w->close(); // the price window's close handling runs now
    if (searchForm_)
        searchForm_->close();
    event->accept();
    // Within a command (the update road closes the window) its remaining steps run first.
    if (handlerDepth_ > 0)
        exitPending_ = true;
    else
        emit exitSequenceDone();
}

} // namespace pharm::ui
