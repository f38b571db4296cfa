// The archive window: its views, deleting with both answers, emptying the archive, the layout
// surviving a reopen, the main window's buttons following it, printing, and re-sending two
// selected orders with the real transfer tool to an FTP server on 127.0.0.1.
#include "framefixture.h"
#include "wholesaler.h"

#include "mainform.h"
#include "orders/ordersform.h"
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/inifile.h"
#include "pharm/table/table.h"
#include "report/repform.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace pharm;
using pharm::test::addArchivedOrder;
using pharm::test::ClientFolder;
using pharm::test::DialogScript;
using pharm::ui::TOrdersForm;

namespace {

// Settings text each test here starts its folder with. It ends in a line break because the
// re-sending test appends the FTP settings and an [Order] section straight after it.
const QString kCustomer = QString::fromUtf8("[Settings]\r\nCode=0457\r\nName=Аптека №5\r\n");

// AB123 sent with two lines, AB124 and AB125 put aside (one line, none).
void fillArchive(engine::TDM& dm) {
    // The total is given by hand and has to agree with the lines: 10 × 2 + 5 × 2 = 30. The
    // printing test expects it back as 30,00 with line sums 20,00 and 10,00.
    addArchivedOrder(dm, 1, "AB123", QDate(2026, 3, 5), 30, true,
                     {{QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Фармстандарт"), 10, 2},
                      {QString::fromUtf8("ВАЛИДОЛ"), QString::fromUtf8("Татхимфарм"), 5, 2}},
                     QString::fromUtf8("Срочно"));
    // A price with a fraction, so that the formatting shows: 3.5 comes out as 3,50 and the line
    // sum 3.5 × 2 as 7,00.
    addArchivedOrder(dm, 2, "AB124", QDate(2026, 3, 6), 7, false,
                     {{QString::fromUtf8("БИСЕПТОЛ"), QString::fromUtf8("Польфа"), 3.5, 2}},
                     QString::fromUtf8("ул. Ленина, 1"));
    // An order with neither lines nor memo. It shows whether the line list and the memo are
    // emptied when the current order has nothing to put there.
    addArchivedOrder(dm, 3, "AB125", QDate(2026, 3, 7), 0, false, {});
}

// Reads the cells through the model, so rows scrolled out of sight are included. A model without
// rows gives an empty list, which the tests compare with QStringList{}.
QStringList column(QTableView* view, int c) {
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out << view->model()->index(r, c).data().toString();
    return out;
}

// Items by position: 0 is sent, 1 unsent, 2 all. The window opens on 1, and Qt reports no change
// when the current item is set again, so choosing 1 right after opening leaves the view as it was.
void choose(TOrdersForm& form, int item) {
    form.tree()->setCurrentItem(form.tree()->topLevelItem(item));
}

// The archive window as the user opens it: the toolbar's "Старые" button.
TOrdersForm* openArchive(ui::TMainForm& f) {
    // Goes through the real button, so the main window creates and activates the form itself. The
    // result is null when no archive window is open, which is why callers assert it before use.
    QTest::mouseClick(f.archiveButton(), Qt::LeftButton);
    return test::ordersWindow(f);
}

// Clears once and then adds row by row; selecting with ClearAndSelect in the loop would keep just
// the last row. The current index is not moved, so the selection can differ from the current
// order.
void selectRows(QTableView* view, const std::vector<int>& rows) {
    view->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST(OrdersForm, OpensOnTheUnsentOrdersAndShowsEachView) {
    ClientFolder folder(kCustomer, {});
    ui::TMainForm& f = folder.start();
    fillArchive(f.dm());
    TOrdersForm* opened = openArchive(f);
    ASSERT_NE(opened, nullptr);
    TOrdersForm& form = *opened;
    test::resizeChild(&form, QSize(800, 600));
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("старые заказы"));
    ASSERT_EQ(form.tree()->topLevelItemCount(), 3);
    EXPECT_EQ(form.tree()->currentItem()->text(0), QString::fromUtf8("Неотправленные"));
    EXPECT_EQ(form.orderList()->selectionMode(), QAbstractItemView::ExtendedSelection);
    // firstLines and memo belong to the first order of the view: choosing a view makes that order
    // current, and its lines and memo appear without a click in the list.
    struct Case {
        int item;
        QStringList text, orders, firstLines;
        QString memo;
    } cases[] = {
        {1,
         {QString::fromUtf8("Неотправленные")},
         {"AB124", "AB125"},
         {QString::fromUtf8("БИСЕПТОЛ")},
         QString::fromUtf8("ул. Ленина, 1")},
        {0,
         {QString::fromUtf8("Отправленные")},
         {"AB123"},
         {QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("ВАЛИДОЛ")},
         QString::fromUtf8("Срочно")},
        {2,
         {QString::fromUtf8("Все")},
         {"AB123", "AB124", "AB125"},
         {QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("ВАЛИДОЛ")},
         QString::fromUtf8("Срочно")},
    };
    // Begins with the view the window opened on, then goes to sent and to all. AB123 comes first
    // in both of those, hence the same lines and memo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        choose(form, c.item);
        EXPECT_EQ(form.tree()->currentItem()->text(0), c.text[0]);
        EXPECT_EQ(column(form.orderList(), 0), c.orders);
        EXPECT_EQ(column(form.lineList(), 0), c.firstLines);
        EXPECT_EQ(form.memo()->toPlainText(), c.memo);
    }
    // The window as the pharmacist sees it, kept beside the other screenshots.
    QDir().mkpath(PHARM_ARTIFACTS);
    // Saving a pixmap does not create folders, so the path is made beforehand; mkpath also
    // succeeds when the folder already exists.
    EXPECT_TRUE(form.grab().save(QStringLiteral(PHARM_ARTIFACTS "/archive-window.png")));
    // Choosing another order in the list shows its lines, the sums computed.
    choose(form, 2);
    // Row 1 of the full view is AB124. Moving the list's current row has to move the order table
    // too, since the lines and the memo are taken for the table's current order.
    form.orderList()->setCurrentIndex(form.orderList()->model()->index(1, 0));
    EXPECT_EQ(f.dm().OrdersHTb.text(u"Number"), "AB124");
    EXPECT_EQ(column(form.lineList(), 0), QStringList{QString::fromUtf8("БИСЕПТОЛ")});
    EXPECT_EQ(column(form.lineList(), 2), QStringList{"3,50"});
    EXPECT_EQ(column(form.lineList(), 3), QStringList{"2"});
    EXPECT_EQ(column(form.lineList(), 4), QStringList{"7,00"});
    // AB125 has no lines and no memo, so what AB124 left on show must disappear.
    form.orderList()->setCurrentIndex(form.orderList()->model()->index(2, 0));
    EXPECT_EQ(column(form.lineList(), 0), QStringList{});
    EXPECT_EQ(form.memo()->toPlainText(), QString());
}

// The window opens on the unsent view even when that view is empty and a sent order with a line
// exists. That line must not appear, as no order is current.
TEST(OrdersForm, AnArchiveOfSentOrdersOpensWithBothListsEmpty) {
    ClientFolder folder(kCustomer, {});
    ui::TMainForm& f = folder.start();
    addArchivedOrder(f.dm(), 1, "AB123", QDate(2026, 3, 5), 30, true,
                     {{QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Ф"), 10, 3}});
    TOrdersForm* form = openArchive(f);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(column(form->orderList(), 0), QStringList{});
    EXPECT_EQ(column(form->lineList(), 0), QStringList{});
    // Without a current order the line table is narrowed to a condition that the order added as 1
    // does not meet, so its line stays out of the list.
    EXPECT_EQ(f.dm().OrdersTTb.filter(), "IntNumber<0");
}

// Delete takes the current order of the open view, here AB124 as the first unsent one. Delete all
// is wider than the view: after Yes the sent AB123 is gone as well.
TEST(OrdersForm, DeleteAsksAndDeletesOnlyOnYes) {
    struct Case {
        const char* what;
        bool all;
        bool answer;
        QStringList unsentAfter, allAfter;
        QString question;
    } cases[] = {
        {"No",
         false,
         false,
         {"AB124", "AB125"},
         {"AB123", "AB124", "AB125"},
         QString::fromUtf8("Электронный заказ: Удалить  запись?")},
        {"Yes",
         false,
         true,
         {"AB125"},
         {"AB123", "AB125"},
         QString::fromUtf8("Электронный заказ: Удалить  запись?")},
        {"all, No",
         true,
         false,
         {"AB124", "AB125"},
         {"AB123", "AB124", "AB125"},
         QString::fromUtf8("Электронный заказ: Удалить все записи?")},
        {"all, Yes",
         true,
         true,
         {},
         {},
         QString::fromUtf8("Электронный заказ: Удалить все записи?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder and main window for each case, because a deletion would otherwise change
        // the archive that the next case starts from.
        ClientFolder folder(kCustomer, {});
        ui::TMainForm& f = folder.start();
        fillArchive(f.dm());
        TOrdersForm* opened = openArchive(f);
        ASSERT_NE(opened, nullptr);
        TOrdersForm& form = *opened;
        {
            // The script must exist before the action is triggered, as the question is answered
            // while trigger() runs. Comparing the whole log also proves that exactly one question
            // was asked.
            DialogScript script({c.answer ? "Да" : "Нет"});
            (c.all ? form.deleteAllAction() : form.deleteAction())->trigger();
            EXPECT_EQ(script.log, QStringList{c.question});
        }
        // Both views are read, since the unsent one alone could not show whether AB123 was kept or
        // deleted.
        choose(form, 1);
        EXPECT_EQ(column(form.orderList(), 0), c.unsentAfter);
        choose(form, 2);
        EXPECT_EQ(column(form.orderList(), 0), c.allAfter);
        EXPECT_EQ(form.deleteAction()->text(), QString::fromUtf8("Удалить"));
        EXPECT_EQ(form.deleteAllAction()->text(), QString::fromUtf8("Удалить все"));
    }
}

// The sent view holds AB123 alone. Deleting it leaves no current order, and its two lines have to
// leave the line list together with it.
TEST(OrdersForm, DeletingTheLastOrderOfAViewEmptiesTheLineList) {
    ClientFolder folder(kCustomer, {});
    ui::TMainForm& f = folder.start();
    fillArchive(f.dm());
    TOrdersForm* form = openArchive(f);
    ASSERT_NE(form, nullptr);
    choose(*form, 0);
    ASSERT_EQ(column(form->lineList(), 0).size(), 2);
    DialogScript script({"Да"});
    form->DeleteExecute();
    EXPECT_EQ(script.log, QStringList{QString::fromUtf8("Электронный заказ: Удалить  запись?")});
    EXPECT_EQ(column(form->orderList(), 0), QStringList{});
    EXPECT_EQ(column(form->lineList(), 0), QStringList{});
}

TEST(OrdersForm, LayoutSurvivesClosingAndReopening) {
    ClientFolder folder(kCustomer, {});
    ui::TMainForm& f = folder.start();
    fillArchive(f.dm());
    // Widths of the five line columns, all different, so that a width restored to the wrong column
    // is noticed.
    const int widths[] = {300, 120, 70, 80, 90};
    {
        TOrdersForm* form = openArchive(f);
        ASSERT_NE(form, nullptr);
        // The window gets its size before the splitters are set, because a splitter fits the
        // requested sizes into the room it has: 220 + 680 across 900, 450 + 150 down 600.
        test::resizeChild(form, QSize(900, 600));
        for (int i = 0; i < 5; ++i)
            form->lineList()->horizontalHeader()->resizeSection(i, widths[i]);
        form->orderList()->horizontalHeader()->resizeSection(0, 80);
        form->orderList()->horizontalHeader()->resizeSection(1, 75);
        auto* main = form->findChild<QSplitter*>("MainSplitter");
        auto* right = form->findChild<QSplitter*>("FrameSplitter");
        main->setSizes({220, 680});
        right->setSizes({450, 150});
        // The window's close box.
        form->parentWidget()->close();
        // Closing only schedules the deletion of the window. Delivering the deferred deletes here
        // carries it out at once, without which the lookup below could still find the old form.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(test::ordersWindow(f), nullptr);
    }
    IniFile& ini = f.ini();
    // The layout is written at closing: the left pane's width under OrdersT, the order columns
    // under their titles and the memo's height under its own key.
    EXPECT_EQ(ini.readInteger("OrdersForm", "OrdersT", 0), 220);
    EXPECT_EQ(ini.readInteger("OrdersForm", QString::fromUtf8("Номер"), 0), 80);
    EXPECT_EQ(ini.readInteger("OrdersForm", QString::fromUtf8("Дата"), 0), 75);
    // 150 was requested for the memo, but the splitter's handle shares that space, so a lower
    // bound is checked here and the exact stored value is compared after reopening.
    EXPECT_GT(ini.readInteger("OrdersForm", QString::fromUtf8("Текст"), 0), 100);
    const int memo = ini.readInteger("OrdersForm", QString::fromUtf8("Текст"), 0);
    TOrdersForm* again = openArchive(f);
    ASSERT_NE(again, nullptr);
    // The same size as before closing; with another one the splitters would have different room to
    // share and the sizes could not be compared.
    test::resizeChild(again, QSize(900, 600));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(again->lineList()->horizontalHeader()->sectionSize(i), widths[i]) << i;
    EXPECT_EQ(again->orderList()->horizontalHeader()->sectionSize(0), 80);
    EXPECT_EQ(again->findChild<QSplitter*>("MainSplitter")->sizes().value(0), 220);
    EXPECT_EQ(again->memo()->height(), memo);
}

TEST(OrdersForm, PrintAndSendButtonsFollowTheActiveWindow) {
    ClientFolder folder(kCustomer, {});
    ui::TMainForm& f = folder.start();
    fillArchive(f.dm());
    // Stands for the action of some other window that holds the print button before the archive is
    // opened.
    QAction other;
    f.bindPrintButton(&other);
    // Made, not yet activated: the buttons stay where they were.
    auto* made = new TOrdersForm(f);
    EXPECT_EQ(f.printButtonAction(), &other);
    // Deleted directly, as it was never handed to the main window; the archive opened next must be
    // the only one.
    delete made;
    TOrdersForm* form = openArchive(f);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(f.printButtonAction(), form->printAction());
    EXPECT_EQ(f.sendButtonAction(), form->sendAction());
    // 7,00 is the total of AB124, the current order of the unsent view the window opens on.
    EXPECT_EQ(f.statusText(engine::UserDialogs::Panel::Total), QString::fromUtf8("Сумма : 7,00"));
    // The binding ends with the window's actions.
    form->parentWidget()->close();
    // The form and its actions go away only with this deferred delete, and the buttons lose their
    // binding and become disabled with them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.printButtonAction(), nullptr);
    EXPECT_EQ(f.sendButtonAction(), nullptr);
    EXPECT_FALSE(f.printButton()->isEnabled());
    EXPECT_FALSE(f.sendButton()->isEnabled());
}

TEST(OrdersForm, PrintShowsTheCurrentArchivedOrder) {
    ClientFolder folder(kCustomer, {});
    ui::TMainForm& f = folder.start();
    fillArchive(f.dm());
    TOrdersForm* opened = openArchive(f);
    ASSERT_NE(opened, nullptr);
    TOrdersForm& form = *opened;
    choose(form, 0);
    QStringList seen;
    // Set up before printing is triggered, because trigger() does not return while the report is
    // open. Windows other than the report are declined with false.
    test::ModalAnswerer answer([&](QWidget* w) {
        auto* rep = qobject_cast<ui::TRepForm*>(w);
        if (!rep)
            return false;
        seen << rep->data().headline << rep->data().total;
        for (const auto& r : rep->data().rows)
            seen << r.name + "|" + r.qty + "|" + r.sum;
        // Closes the report so that trigger() can return; what the test needs has been copied into
        // seen before that.
        rep->accept();
        return true;
    });
    form.printAction()->trigger();
    EXPECT_EQ(seen, (QStringList{QString::fromUtf8("Заявка   №  AB123      от    05.03.2026"),
                                 "30,00", QString::fromUtf8("АНАЛЬГИН|2|20,00"),
                                 QString::fromUtf8("ВАЛИДОЛ|2|10,00")}));
    // The archive tables are as they were.
    EXPECT_EQ(f.dm().OrdersHTb.text(u"Number"), "AB123");
}

TEST(OrdersForm, ResendsTwoSelectedOrdersWithTheTransferTool) {
    // One server serves both passes, so the files received in the first have to be removed before
    // the second expects none.
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    for (bool rightPassword : {true, false}) {
        SCOPED_TRACE(rightPassword ? "sent" : "refused");
        ClientFolder folder(kCustomer +
                                test::ftpSettings(server, rightPassword ? server.ftp.password()
                                                                        : QStringLiteral("wrong")) +
                                "[Order]\r\n" + test::kOrderDir,
                            {});
        ASSERT_TRUE(test::installTransferTool(engine::Folders::forProgram(folder.exe())));
        // Must be in place before start(), which already shows a box that has to be answered.
        auto start = std::make_unique<DialogScript>(std::deque<QString>{"OK"});
        ui::TMainForm& f = folder.start();
        // The settings hold a password: the start-up closed the file to other users.
        EXPECT_EQ(start->log.size(), 1);
        EXPECT_TRUE(start->boxTexts.value(0).contains(QString::fromUtf8("хранит пароли")));
        // Ends the start-up script, so that the message after sending is answered and logged by
        // the script made further down.
        start.reset();
        fillArchive(f.dm());
        TOrdersForm* opened = openArchive(f);
        ASSERT_NE(opened, nullptr);
        TOrdersForm& form = *opened;
        ASSERT_EQ(column(form.orderList(), 0), (QStringList{"AB124", "AB125"}));
        // Both orders must be selected explicitly, as sending works on the selection; the
        // assertion on selectedOrders() confirms that the form sees two.
        selectRows(form.orderList(), {0, 1});
        ASSERT_EQ(form.selectedOrders().size(), 2u);
        {
            DialogScript script({"OK"});
            form.sendAction()->trigger();
            EXPECT_EQ(
                script.log,
                QStringList{rightPassword
                                ? QString::fromUtf8("Электронный заказ: Заявки отправлены!")
                                : QString::fromUtf8("Электронный заказ: Заявки не отправлены...")});
        }
        if (rightPassword) {
            // Each order travels as a table and a text file. AB125 gets its text file although its
            // memo is empty.
            EXPECT_EQ(server.received(),
                      (QStringList{"AB124.DBF", "AB124.txt", "AB125.DBF", "AB125.txt"}));
            // The memo arrives in code page 1251 with a closing line break, so it is decoded
            // before comparing.
            EXPECT_EQ(cp1251::decode(server.file("AB124.txt")),
                      QString::fromUtf8("ул. Ленина, 1\r\n"));
            for (const QString& name : server.received())
                QFile::remove(server.path(name));
            // Both are sent now and leave the unsent view.
            EXPECT_EQ(column(form.orderList(), 0), QStringList{});
        } else {
            // With the wrong password nothing arrives, and both orders keep their unsent state so
            // that they can be sent again.
            EXPECT_EQ(server.received(), QStringList{});
            EXPECT_EQ(column(form.orderList(), 0), (QStringList{"AB124", "AB125"}));
        }
        choose(form, 0);
        EXPECT_EQ(column(form.orderList(), 0),
                  rightPassword ? (QStringList{"AB123", "AB124", "AB125"}) : QStringList{"AB123"});
        // The upload folder ends up empty in both passes, also after a refusal, so no prepared
        // files wait there for the next sending.
        EXPECT_EQ(QDir(f.dm().folders().upload()).entryList(QDir::Files), QStringList{});
    }
}
