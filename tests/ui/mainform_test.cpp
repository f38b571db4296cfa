// The main window driven as the user drives it: its face (actions, menus, toolbar, firm strip,
// status bar), the filters, the single-instance children and the exit sequence.
#include "exitqform.h"
#include "framefixture.h"
#include "mainform.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/table/table.h"
#include "price/priceform.h"
#include "searchform.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

// Two rows are ordered, so a test can tell clearing the whole order from clearing one row.
std::vector<PriceRow> withOrder() {
    std::vector<PriceRow> rows = sampleRows();
    rows[0].order = 2;
    rows[3].order = 1;
    // A shelf life far ahead: the checks before sending find nothing to show.
    rows[0].bestBefore = rows[3].bestBefore = "12.30";
    return rows;
}

// The log with the reason after "Прайс не получен." left out: it names the test's folder.
QStringList withoutReason(QStringList log) {
    // The expected logs end at the opening bracket too. Each matching entry is cut to this prefix
    // and others pass unchanged; log is a by-value copy, so the script's own log is left as it
    // was.
    const QString notReceived = "Электронный заказ: Прайс не получен.\r\n         : -- (";
    for (QString& entry : log) {
        if (entry.startsWith(notReceived))
            entry = notReceived;
    }
    return log;
}

int priceWindows(ui::TMainForm& f) {
    int n = 0;
    // The object name sits on the widget inside the subwindow, and a subwindow may hold none,
    // hence the null check. Each match adds true, that is 1.
    for (QMdiSubWindow* w : f.mdiArea()->subWindowList())
        n += w->widget() && w->widget()->objectName() == "PriceForm";
    return n;
}

// No settings and no price list: start-up must make its own folders and tables, and do so without
// a single dialog, which the empty log at the end shows.
TEST(MainForm, FirstStartInAnEmptyFolderMakesTheFoldersAndTheEmptyArchive) {
    ClientFolder folder(QString(), {});
    DialogScript script;
    ui::TMainForm& f = folder.start();
    for (const char* name : {"Data", "Data/Download", "Data/news", "Data/Upload"})
        EXPECT_TRUE(QFileInfo(folder.exe() + "/" + name).isDir()) << name;
    for (const char* name :
         {"OrdersH.dbf", "OrdersT.dbf", "OrdersT.cdx", "FGroup.dbf", "FGroup.cdx", "Addresses.dbf"})
        EXPECT_TRUE(QFileInfo::exists(folder.data(name))) << name;
    EXPECT_EQ(f.windowTitle(), "Программа электронного заказа");
    EXPECT_EQ(f.applicationTitle(), "Электронный заказ");
    EXPECT_TRUE(f.isMaximized());
    EXPECT_TRUE(f.mdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(f.priceWindowOpen());
    // The search window is built at start-up and kept hidden; the F7 test relies on finding it
    // there.
    ASSERT_NE(f.searchForm(), nullptr);
    EXPECT_FALSE(f.searchForm()->isVisible());
    EXPECT_TRUE(script.log.isEmpty()) << script.log.join('\n').toStdString();
}

TEST(MainForm, ActionsCarryTheirCaptionsShortcutsAndEnabledRules) {
    ClientFolder folder(QString(), {});
    ui::TMainForm& f = folder.start();
    struct Case {
        Act act;
        QString caption;
        QString shortcut;
        bool enabled;
    };
    // With no price list, and so no price window, just the order view and sending are disabled.
    // They are enabled while a price window is open, as the test of OpenPrice shows.
    const Case cases[] = {
        {Act::GetPrice, "Получить прайс", "F2", true},
        {Act::OpenPrice, "Открыть прайс", "Ctrl+O", true},
        {Act::ViewOrder, "Заказ", "F3", false},
        {Act::SendOrder, "Отправить", "F6", false},
        {Act::Print, "Печать", "F5", true},
        {Act::DelOrder, "Удалить", "Ctrl+Del", true},
        {Act::OldOrders, "Старые", "", true},
        {Act::Search, "Поиск", "F7", true},
        {Act::ShowOptions, "Настройки", "", true},
        {Act::OpenNews, "Новости", "", true},
        {Act::OpenBills, "Счета", "", true},
        {Act::OnlyNew, "Только новые", "Ctrl+N", true},
        {Act::Expiered, "С истекающим сроком годности", "Ctrl+E", true},
        {Act::HelpFile, "Помощь", "F1", true},
        {Act::About, "О программе ...", "", true},
    };
    for (const Case& c : cases) {
        QAction* a = f.action(c.act);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), c.caption);
        // PortableText gives the key names in a fixed English form; the native form differs
        // between platforms.
        EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), c.shortcut)
            << c.caption.toStdString();
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.caption.toStdString();
    }
    struct Window {
        QString name;
        QString caption;
    };
    // The two tile actions carry crossed captions: the one named horizontal reads "По вертикали",
    // the one named vertical "По горизонтали". The test pins the pair as the user reads it.
    for (const Window& w :
         {Window{"WindowCascade", "Каскадом"}, Window{"WindowTileHorizontal", "По вертикали"},
          Window{"WindowTileVertical", "По горизонтали"},
          Window{"WindowMinimizeAll", "Свернуть все"}, Window{"WindowClose", "Закрыть"}}) {
        QAction* a = f.windowAction(w.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), w.caption);
        EXPECT_FALSE(a->isEnabled()) << "no child window yet";
    }
}

TEST(MainForm, MenuBarToolbarAndStatusBarAsTheUserSeesThem) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    QStringList menus;
    for (QAction* a : f.menuBar()->actions()) {
        if (a->isVisible())
            menus << a->text();
    }
    EXPECT_EQ(menus, QStringList({"Прайс", "Заказы", "Настройки", "Окна", "Помощь", "Выход"}));

    // A menu text may carry a shortcut after a tab; section() keeps the part before it. A
    // separator becomes "-", so its place in the menu is checked as well.
    auto visibleItems = [](QMenu* m) {
        QStringList items;
        for (QAction* a : m->actions()) {
            if (a->isVisible())
                items << (a->isSeparator() ? QString("-") : a->text().section('\t', 0, 0));
        }
        return items;
    };
    // Taken by position among all entries, hidden ones included: a new menu put in front of these
    // two would shift both.
    QMenu* price = f.menuBar()->actions()[0]->menu();
    QMenu* orders = f.menuBar()->actions()[1]->menu();
    EXPECT_EQ(visibleItems(price),
              QStringList({"Получить прайс", "Открыть прайс", "Поиск", "-", "Импорт", "Экспорт"}));
    EXPECT_EQ(visibleItems(orders), QStringList({"Отправить", "Текущий заказ", "Печать", "Новый",
                                                 "Старые (архив)", "-", "Импорт", "Экспорт"}));

    QStringList captions;
    // Qt puts buttons of its own into a tool bar, such as the one for overflowing items, so the
    // object name picks out the program's.
    for (QToolButton* b : f.toolBar()->findChildren<QToolButton*>()) {
        if (b->objectName().startsWith("ToolButton_")) {
            captions << b->text();
            EXPECT_EQ(b->iconSize(), QSize(32, 32));
            EXPECT_FALSE(b->icon().isNull());
        }
    }
    EXPECT_EQ(captions,
              QStringList({"Получить прайс", "Открыть прайс", "   Заказ     ", "Отправить",
                           "    Новый     ", "    Старые    ", "Новости", "Печать", "Настройки"}));

    const QList<QLabel*> panels =
        f.statusBar()->findChildren<QLabel*>(QRegularExpression("^Panel"));
    ASSERT_EQ(panels.size(), 3);
    EXPECT_EQ(panels[0]->width(), 200);
    EXPECT_EQ(panels[1]->width(), 200);
    EXPECT_GT(panels[2]->width(), 200) << "the third panel takes the rest";
    EXPECT_EQ(f.statusText(Panel::Total), "Сумма : 0,00");
}

TEST(MainForm, FirmStripFromTheSettings) {
    struct Case {
        QString ini;
        bool shown;
        QColor colour;
        QString text;
    };
    // The colour is a decimal number with red in the lowest byte: 255 is 0x0000FF and gives pure
    // red, 16711680 is 0xFF0000 and gives pure blue. A missing value, or one that is no number,
    // gives the pale yellow default.
    const Case cases[] = {
        {"", true, QColor(0xFF, 0xFF, 0xE1), ""},
        {"[MainForm]\r\nЦвет=abc\r\n", true, QColor(0xFF, 0xFF, 0xE1), ""},
        {"[MainForm]\r\nЦвет=255\r\nНазвание фирмы=ООО \"Фарма\"\r\n", true, QColor(255, 0, 0),
         "ООО \"Фарма\""},
        {"[MainForm]\r\nЦвет=16711680\r\n", true, QColor(0, 0, 255), ""},
        {"[MainForm]\r\nПоказывать название фирмы=0\r\n", false, QColor(0xFF, 0xFF, 0xE1), ""},
    };
    for (const Case& c : cases) {
        ClientFolder folder(c.ini, {});
        ui::TMainForm& f = folder.start();
        EXPECT_EQ(f.firmStrip()->isVisible(), c.shown) << c.ini.toStdString();
        EXPECT_EQ(f.firmStrip()->palette().color(QPalette::Window), c.colour)
            << c.ini.toStdString();
        EXPECT_EQ(f.firmLabel()->palette().color(QPalette::Window), c.colour);
        EXPECT_EQ(f.firmLabel()->text(), c.text);
        EXPECT_EQ(f.firmLabel()->font().pixelSize(), 19);
        EXPECT_EQ(f.firmLabel()->alignment(), Qt::AlignCenter);
    }
}

TEST(MainForm, ExitSequence) {
    struct Case {
        const char* what;
        bool order;
        std::deque<QString> answers;
        QStringList log;
        // False just for "Нет": a failed send still lets the program close, with the order left in
        // place.
        bool closed;
        int orderLeft; // ORDER of the first row afterwards
        QStringList archive;
    };
    const QString exitQ = "Вопрос: Вы действительно хотите выйти из программы?";
    // The answers are used in the order the dialogs appear, and the log lists them in that order.
    // Without an order "Да" is enough; with one, the prompt follows the exit question, and a
    // failed send adds a message. A refused exit question ends the sequence before the prompt.
    const Case cases[] = {
        {"no order: only the exit question", false, {"Да"}, {exitQ}, true, 0, {}},
        {"No keeps everything open", true, {"Нет"}, {exitQ}, false, 2, {}},
        {"order kept", true, {"Да", "Сохранить"}, {exitQ, "prompt: Сохранить"}, true, 2, {}},
        {"order deleted", true, {"Да", "Удалить"}, {exitQ, "prompt: Сохранить"}, true, 0, {}},
        {"order put aside",
         true,
         {"Да", "Поместить в неотрпавленные"},
         {exitQ, "prompt: Сохранить"},
         true,
         0,
         {"a unsent"}},
        {"order sent, the transfer fails",
         true,
         {"Да", "Отправить", "OK"},
         {exitQ, "prompt: Сохранить", "Электронный заказ: Заявка не отправлена..."},
         true,
         2,
         {}},
        {"close box of the prompt keeps",
         true,
         {"Да", "<close>"},
         {exitQ, "prompt: Сохранить"},
         true,
         2,
         {}},
        {"Escape in the prompt keeps",
         true,
         {"Да", "<escape>"},
         {exitQ, "prompt: Сохранить"},
         true,
         2,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientFolder folder(todaysPriceIni(), c.order ? withOrder() : sampleRows());
        std::unique_ptr<DialogScript> startScript;
        // The start-up prompt comes when an order is waiting, so without one no script is needed
        // here.
        if (c.order)
            startScript = std::make_unique<DialogScript>(std::deque<QString>{"Работать с ним"});
        ui::TMainForm& f = folder.start();
        startScript.reset();
        ASSERT_TRUE(f.priceWindowOpen());
        bool done = false;
        QObject::connect(&f, &ui::TMainForm::exitSequenceDone, [&done] { done = true; });
        // The exit from another place than the price window: the send must still work.
        f.action(Act::SendOrder)->setEnabled(false);
        DialogScript script(c.answers);
        script.onDialog = [&](QWidget* w) {
            if (qobject_cast<ui::TExitQForm*>(w)) {
                EXPECT_TRUE(static_cast<ui::TExitQForm*>(w)->sendButton()->isEnabled());
                EXPECT_EQ(static_cast<ui::TExitQForm*>(w)->sendButton()->text(), "Отправить");
            }
        };
        // The whole sequence runs inside close(): the dialogs are answered and exitSequenceDone
        // has been emitted by the time it returns. A "Нет" makes it return false.
        const bool closed = f.close();
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(done, c.closed);
        EXPECT_EQ(script.log, c.log);
        EXPECT_EQ(f.priceWindowOpen(), !c.closed);
        EXPECT_EQ(f.isVisible(), !c.closed);
        // The order number is letters and the customer code (empty here): "A".
        EXPECT_EQ(folder.archive(), c.archive);
        // The program is stopped before the table is read, so the value checked is what remains
        // after the program has ended. f is not touched from here on.
        folder.stop();
        EXPECT_EQ(folder.orders().at("Аспирин упса"), c.orderLeft);
    }
}

TEST(MainForm, AClosePromptedWithinACommandEndsTheProgramOnlyAfterTheCommand) {
    // As the program update does in the middle of the price fetch.
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    bool done = false;
    // Starts as true, so the test fails if the timer's code does not run at all.
    bool doneWithinCommand = true;
    QObject::connect(&f, &ui::TMainForm::exitSequenceDone, [&done] { done = true; });
    DialogScript script({"OK", "Да"});
    bool asked = false;
    script.onDialog = [&](QWidget*) {
        // The exit question comes through this callback too; without the flag it would post a
        // second close.
        if (asked)
            return;
        asked = true; // the first box is the fetch's message: close from within the command
        // closeMainWindow raises the exit question, so it is not run inside the callback. The zero
        // timer hands it to the event loop that turns while the fetch command is still on the
        // stack.
        QTimer::singleShot(0, &f, [&] {
            f.closeMainWindow();
            doneWithinCommand = done;
        });
    };
    // The key press returns after the fetch command has unwound. The window has been closed by
    // then, and exitSequenceDone, held back while the command ran, has been emitted.
    QTest::keyClick(&f, Qt::Key_F2);
    EXPECT_EQ(withoutReason(script.log),
              QStringList({"Электронный заказ: Прайс не получен.\r\n         : -- (",
                           "Вопрос: Вы действительно хотите выйти из программы?"}));
    EXPECT_FALSE(doneWithinCommand);
    EXPECT_TRUE(done);
    EXPECT_FALSE(f.isVisible());
}

TEST(MainForm, ExitMenuItemRunsTheExitSequence) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    DialogScript script({"Нет"});
    f.exitItem()->trigger();
    EXPECT_EQ(script.log, QStringList{"Вопрос: Вы действительно хотите выйти из программы?"});
    EXPECT_TRUE(f.isVisible());
}

TEST(MainForm, SearchKeyOpensTheSearchDialogOnlyOverAPriceWindow) {
    for (const bool withPrice : {false, true}) {
        // An empty row list starts the program without a price window.
        ClientFolder folder(todaysPriceIni(), withPrice ? sampleRows() : std::vector<PriceRow>{});
        ui::TMainForm& f = folder.start();
        EXPECT_EQ(f.priceWindowOpen(), withPrice);
        // A leftover search text, so that the check below shows that opening the dialog clears it.
        if (withPrice)
            f.dm().Price().SearchText = "АСП";
        QTest::keyClick(&f, Qt::Key_F7);
        EXPECT_EQ(f.searchForm()->isVisible(), withPrice);
        if (withPrice) {
            EXPECT_EQ(f.dm().Price().SearchText, "");
        }
    }
}

TEST(MainForm, ExpiryFilterShowsItsTextBeforeFiltering) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    // The clock is replaced so that the day number is fixed: days are counted from 30.12.1899,
    // today is 40000, and the filter's limit lies 3000 days on, at 43000.
    f.setToday([] { return QDate(1899, 12, 30).addDays(40000); });
    table::Table& t = f.dm().MainTb;
    // At the message the filter text is already set but not yet switched on. This is caught in the
    // callback, since both are in force once the key press returns. The flag starts as true so
    // that a missed callback fails the test.
    bool filteredAtMessage = true;
    QString filterAtMessage;
    DialogScript script({"OK"});
    script.onDialog = [&](QWidget*) {
        filteredAtMessage = t.filtered();
        filterAtMessage = t.filter();
    };
    QTest::keyClick(&f, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(script.log, QStringList{"Информация: (BestBefore > 43000)"});
    EXPECT_FALSE(filteredAtMessage);
    EXPECT_EQ(filterAtMessage, "(BestBefore > 43000)");
    EXPECT_TRUE(t.filtered());
    EXPECT_EQ(t.filter(), "(BestBefore > 43000)");
    // Every row of the sample expires on day 45000.
    EXPECT_EQ(shownNames(t).size(), 6);
    EXPECT_TRUE(f.action(Act::Expiered)->isChecked());
    EXPECT_FALSE(f.action(Act::OnlyNew)->isChecked());
}

TEST(MainForm, ExpiryFilterKeepsTheRowsThatOutliveTheNextThreeThousandDays) {
    std::vector<PriceRow> rows = sampleRows();
    // Today will be day 41000, so the limit is 44000 and the comparison is strict: 44001 stays,
    // 44000 and 43000 go, and a blank counts as 0 and goes. Rows 4 and 5 keep the sample's day
    // 45000 and stay.
    rows[0].bestBefore = "44001";
    rows[1].bestBefore = "44000"; // exactly the limit: not after it
    rows[2].bestBefore = "43000";
    rows[3].bestBefore = "";
    rows[5].isNew = true;
    ClientFolder folder(todaysPriceIni(), rows);
    ui::TMainForm& f = folder.start();
    f.setToday([] { return QDate(1899, 12, 30).addDays(41000); });
    DialogScript script({"OK"});
    f.action(Act::Expiered)->trigger();
    EXPECT_EQ(script.log, QStringList{"Информация: (BestBefore > 44000)"});
    // In name order; a blank shelf life reads as 0.
    EXPECT_EQ(shownNames(f.dm().MainTb), QStringList({"Аспирин упса", "Глицин", "Диспирин"}));
    // Row 5 is the one new row and also outlives the limit, so it would be left whether the second
    // filter replaces the first or joins it.
    f.action(Act::OnlyNew)->trigger();
    EXPECT_EQ(shownNames(f.dm().MainTb), QStringList({"Глицин"}));
}

TEST(MainForm, OnlyNewThenExpieredLeavesOnlyTheExpiryFilter) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    table::Table& t = f.dm().MainTb;
    f.setToday([] { return QDate(1899, 12, 30).addDays(43000); }); // 46000: past every row
    QTest::keyClick(&f, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(t.filtered());
    EXPECT_EQ(t.filter(), "New=.T.");
    EXPECT_TRUE(shownNames(t).isEmpty()) << "no row is new";
    EXPECT_TRUE(f.action(Act::OnlyNew)->isChecked());
    // The filter for new rows came on without a message; the expiry filter shows one, so the
    // script is needed from here.
    DialogScript script({"OK"});
    QTest::keyClick(&f, Qt::Key_E, Qt::ControlModifier);
    // The text is replaced, not joined to "New=.T.", and the check moves from one action to the
    // other.
    EXPECT_EQ(t.filter(), "(BestBefore > 46000)");
    EXPECT_TRUE(f.action(Act::Expiered)->isChecked());
    EXPECT_FALSE(f.action(Act::OnlyNew)->isChecked());
    // OpenPrice takes both checks and the filter away.
    activate(f);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(t.filtered());
    EXPECT_FALSE(f.action(Act::Expiered)->isChecked());
    EXPECT_EQ(shownNames(t).size(), 6);
}

TEST(MainForm, OpenPriceTwiceGivesOnePriceWindow) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    ASSERT_EQ(priceWindows(f), 1);
    // Kept for the comparison below: opening again must bring back the same window, not a fresh
    // one in place of a closed one.
    QMdiSubWindow* first = f.mdiChild(f.FindMDIChild("PriceForm"));
    EXPECT_TRUE(first->isMaximized());
    EXPECT_EQ(first->windowTitle(), "прайс лист");
    // A filter is put on so that opening the price list has one to take off.
    f.dm().MainTb.setFilter("Q > 0");
    f.dm().MainTb.setFiltered(true);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(priceWindows(f), 1);
    EXPECT_EQ(f.mdiChild(f.FindMDIChild("PriceForm")), first);
    EXPECT_FALSE(f.dm().MainTb.filtered());
    // The result is an index into the children, -1 when there is none. 0 is a valid find, so it
    // cannot be tested as a truth value.
    EXPECT_EQ(f.FindMDIChild("PriceForm"), 0);
    EXPECT_EQ(f.FindMDIChild("priceform"), -1) << "names compare with letter case";
    EXPECT_EQ(f.FindMDIChild("OrdersForm"), -1);
    // The window actions follow the children.
    EXPECT_TRUE(f.windowAction("WindowClose")->isEnabled());
    EXPECT_TRUE(f.action(Act::ViewOrder)->isEnabled());
    EXPECT_TRUE(f.action(Act::SendOrder)->isEnabled());
    f.windowAction("WindowClose")->trigger();
    // The closed window may leave the list in a later turn of the event loop, and the actions
    // follow the list, so these checks poll.
    QTRY_COMPARE(f.mdiArea()->subWindowList().size(), 0);
    QTRY_VERIFY(!f.windowAction("WindowClose")->isEnabled());
    QTRY_VERIFY(!f.action(Act::ViewOrder)->isEnabled());
    EXPECT_FALSE(f.action(Act::SendOrder)->isEnabled());
    // After a real close the same key has to build the window anew.
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(priceWindows(f), 1);
}

TEST(MainForm, NewOrderAsksWhetherToPutTheOrderAside) {
    struct Case {
        const char* what;
        bool order;
        std::deque<QString> answers;
        QStringList log;
        int orderLeft;
        int archived;
    };
    const QString q = "Вопрос: Поместить в неотправленные?";
    // "Да" and "Нет" both clear the order in the end and leave 0 in the price list; the difference
    // is one archive entry.
    const Case cases[] = {
        {"no order: nothing asked", false, {}, {}, 0, 0},
        {"Yes: archived as unsent", true, {"Да"}, {q}, 0, 1},
        {"No: only cleared", true, {"Нет"}, {q}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientFolder folder(todaysPriceIni(), c.order ? withOrder() : sampleRows());
        auto start = std::make_unique<DialogScript>(std::deque<QString>{"Работать с ним"});
        ui::TMainForm& f = folder.start();
        start.reset();
        DialogScript script(c.answers);
        QTest::keyClick(&f, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(script.log, c.log);
        EXPECT_EQ(folder.archive().size(), c.archived);
        if (c.archived && !folder.archive().isEmpty()) {
            EXPECT_TRUE(folder.archive()[0].endsWith(" unsent"));
        }
        EXPECT_EQ(f.statusText(Panel::Total), "Сумма : 0,00");
        EXPECT_FALSE(f.dm().Price().HasOrder());
        folder.stop();
        EXPECT_EQ(folder.orders().at("Аспирин упса"), c.orderLeft);
        EXPECT_EQ(folder.orders().at("Парацетамол"), c.orderLeft);
    }
}

TEST(MainForm, GetPriceAsksAboutAnUnsentOrderFirst) {
    struct Case {
        const char* what;
        bool order;
        std::deque<QString> answers;
        QStringList log;
    };
    const QString q = "Информация: Имеется неотправленный заказ.\n\rОтправить?";
    const QString notReceived = "Электронный заказ: Прайс не получен.\r\n         : -- (";
    // With "Да" the order is sent instead of the fetch, so the log has no "Прайс не получен.";
    // with "Нет" the fetch runs at once. The last "OK" in each queue closes the failure message.
    const Case cases[] = {
        {"no order: the fetch runs (no transfer tool here)", false, {"OK"}, {notReceived}},
        {"Yes sends instead of fetching",
         true,
         {"Да", "OK"},
         {q, "Электронный заказ: Заявка не отправлена..."}},
        {"No fetches", true, {"Нет", "OK"}, {q, notReceived}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientFolder folder(todaysPriceIni(), c.order ? withOrder() : sampleRows());
        auto start = std::make_unique<DialogScript>(std::deque<QString>{"Работать с ним"});
        ui::TMainForm& f = folder.start();
        start.reset();
        DialogScript script(c.answers);
        QTest::keyClick(&f, Qt::Key_F2);
        EXPECT_EQ(withoutReason(script.log), c.log);
        EXPECT_TRUE(f.priceWindowOpen()) << "the installed list stays";
    }
}

TEST(MainForm, HelpFileOpensOnlyANamedFile) {
    struct Case {
        QString ini;
        QString opened;
    };
    // A value of blanks counts as no name. A relative name is taken from the program folder and
    // its backslash becomes a slash, so the last case opens "/help/manual.html" under that folder.
    const Case cases[] = {
        {"", ""},
        {"[Help]\r\nFile=   \r\n", ""},
        {"[Help]\r\nFile=help\\manual.html\r\n", "/help/manual.html"},
    };
    for (const Case& c : cases) {
        ClientFolder folder(c.ini, {});
        ui::TMainForm& f = folder.start();
        QString opened;
        f.setUrlOpener([&opened](const QUrl& url) {
            opened = url.toLocalFile();
            return false; // a failure is not reported
        });
        DialogScript script;
        QTest::keyClick(&f, Qt::Key_F1);
        EXPECT_EQ(opened, c.opened.isEmpty() ? QString() : folder.exe() + c.opened);
        EXPECT_TRUE(script.log.isEmpty());
    }
}

TEST(MainForm, PrintAndSendButtonsFollowTheChildActivatedLast) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    int printed = 0;
    // Owned here, so the test can destroy the action while the button is still bound to it, as
    // happens when a child window closes.
    auto other = std::make_unique<QAction>("Печать архива");
    QObject::connect(other.get(), &QAction::triggered, [&printed] { ++printed; });
    f.bindPrintButton(other.get());
    EXPECT_EQ(f.printButton()->text(), "Печать архива");
    QTest::mouseClick(f.printButton(), Qt::LeftButton);
    EXPECT_EQ(printed, 1);
    other.reset(); // the child window and its action are gone
    // The button must notice that its action is gone: it is disabled, keeps its caption and
    // ignores the click.
    EXPECT_FALSE(f.printButton()->isEnabled());
    QTest::mouseClick(f.printButton(), Qt::LeftButton);
    EXPECT_EQ(printed, 1);
    // The archive button stands behind the send button in the tool bar, so a change in the send
    // button's width would move it.
    const QRect archiveAt = f.archiveButton()->geometry();
    f.bindSendButton(nullptr);
    EXPECT_FALSE(f.sendButton()->isEnabled());
    // Without an action (the news window has no send action) the buttons stay where they were.
    EXPECT_EQ(f.sendButton()->text(), "Отправить");
    EXPECT_EQ(f.printButton()->text(), "Печать архива");
    // Lets a pending layout run first; otherwise the check could compare the old geometry with
    // itself.
    QApplication::processEvents();
    EXPECT_EQ(f.archiveButton()->geometry(), archiveAt);
    // Activating the price window binds both back to the main window's actions.
    f.priceForm()->FormActivate();
    EXPECT_EQ(f.printButton()->text(), "Печать");
    EXPECT_TRUE(f.printButton()->isEnabled());
    EXPECT_EQ(f.sendButton()->text(), "Отправить");
    EXPECT_TRUE(f.sendButton()->isEnabled());
}

TEST(MainForm, ImportTakesTheChosenFileAndPassesOverOneWithoutAPriceList) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    int asked = 0;
    QString chosen;
    // The chooser reads chosen by reference at each call: the first call returns an empty name,
    // which counts as cancelled, the second the path set in between.
    f.setImportFileChooser([&] {
        ++asked;
        return chosen;
    });
    DialogScript script;
    f.importItem()->trigger(); // cancelled
    // A file that is no archive is passed over without a message, and the price window and the six
    // installed rows stay.
    writeFile(folder.exe() + "/junk.rar", "not an archive");
    chosen = folder.exe() + "/junk.rar";
    f.importItem()->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(script.log.isEmpty()) << script.log.join('\n').toStdString();
    EXPECT_TRUE(f.priceWindowOpen());
    EXPECT_EQ(folder.orders().size(), 6u) << "the installed list stays";
}

TEST(MainForm, WindowMenuListsTheChildrenAndTilesThem) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    QMenu* windows = nullptr;
    for (QAction* a : f.menuBar()->actions()) {
        if (a->text() == "Окна")
            windows = a->menu();
    }
    ASSERT_NE(windows, nullptr);
    // The test does not open the menu, so it sends the signal by hand; the entry for the child
    // window is expected after it.
    emit windows->aboutToShow();
    QStringList items;
    for (QAction* a : windows->actions()) {
        if (a->isVisible())
            items << (a->isSeparator() ? QString("-") : a->text());
    }
    EXPECT_EQ(items, QStringList({"Каскадом", "По вертикали", "По горизонтали", "Свернуть все",
                                  "Закрыть", "-", "&1 прайс лист"}));
    QMdiSubWindow* price = f.mdiChild(0);
    // The price window starts maximised and has to be restored before it can be tiled; a single
    // child then fills the whole viewport.
    f.windowAction("WindowTileHorizontal")->trigger();
    EXPECT_FALSE(price->isMaximized());
    EXPECT_EQ(price->geometry(), f.mdiArea()->viewport()->rect());
    f.windowAction("WindowMinimizeAll")->trigger();
    EXPECT_TRUE(price->isMinimized());
}

TEST(MainForm, StatusPanelsAndReleasedToolButtons) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    f.setStatusText(Panel::PriceDate, "      прайс от    01.02.2024");
    f.setStatusText(Panel::Search, "Поиск : АС");
    EXPECT_EQ(f.statusText(Panel::PriceDate), "      прайс от    01.02.2024");
    EXPECT_EQ(f.statusText(Panel::Search), "Поиск : АС");
    f.archiveButton()->setChecked(true);
    f.ReleaseToolButtons();
    EXPECT_FALSE(f.archiveButton()->isChecked());
    // Opening the archive window presses its button again.
    f.action(Act::OldOrders)->trigger();
    // Index 1, as the price window opened at start-up holds index 0.
    EXPECT_EQ(f.FindMDIChild("OrdersForm"), 1);
    EXPECT_TRUE(f.archiveButton()->isChecked());
}

} // namespace
} // namespace pharm::test
