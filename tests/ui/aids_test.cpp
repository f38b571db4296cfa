// The ordering aids through the real main window: the name search in the other keyboard layout
// (the price grid and the search dialog), the changes of a new list ("Изменения" and the status
// bar), reorder from the archive window with its flags, and the checks before sending.
#include "framefixture.h"
#include "mainform.h"
#include "models/archivemodel.h"
#include "models/pricemodel.h"
#include "orders/ordersform.h"
#include "orders/sendcheckform.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/filters.h"
#include "pharm/engine/orders.h"
#include "pharm/engine/price.h"
#include "pharm/rar5writer.h"
#include "pharm/table/table.h"
#include "price/priceform.h"
#include "searchform.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

using ui::PriceModel;

// Finds the grid by its object name, so renaming MainDBGrid in the form breaks every test below.
// Gives null when no price form is open or the form has no such child; currentName and gridColumn
// use the result unchecked, so call them only once the price list is up.
QTableView* priceGrid(ui::TMainForm& f) {
    return f.priceForm() ? f.priceForm()->findChild<QTableView*>(QStringLiteral("MainDBGrid"))
                         : nullptr;
}

// Takes the row from the current index but always the Name column, so it doesn't matter which cell
// the cursor is in. Trimming lets the tests compare with plain literals.
QString currentName(ui::TMainForm& f) {
    QTableView* g = priceGrid(f);
    return g->model()->index(g->currentIndex().row(), PriceModel::Name).data().toString().trimmed();
}

// `column` is a model column, not its position on the screen. Rows come in the order the grid
// shows them, so comparing with a literal list checks sorting as well as content.
QStringList gridColumn(ui::TMainForm& f, int column) {
    QTableView* g = priceGrid(f);
    QStringList out;
    for (int r = 0; r < g->model()->rowCount(); ++r)
        out << g->model()->index(r, column).data().toString().trimmed();
    return out;
}

// The main window started on `rows` (an unsent order in them kept at the start-up prompt).
struct Started {
    // `settings` goes after the lines of todaysPriceIni, so a caller adding keys brings its own
    // "[Settings]" header. The window starts here, in the constructor, once the folder is filled.
    explicit Started(const std::vector<PriceRow>& rows, const QString& settings = {})
        : folder(todaysPriceIni() + settings, rows) {
        // Must stand before folder.start(), because the prompt about an unsent order comes up
        // inside that call. The script lives only to the end of the constructor, so each test can
        // set up its own afterwards.
        DialogScript start({"Работать с ним"});
        form = &folder.start();
        activate(*form);
    }
    ui::TMainForm& f() const { return *form; }
    engine::TDM& dm() const { return form->dm(); }
    // Installs `rows` as a new list through the local import.
    void install(const std::vector<PriceRow>& rows) {
        // Holds both the table and the archive, and has to outlive the import, which reads the
        // archive from it.
        TempDir tmp;
        writePriceTable(tmp.file("price.dbf"), rows);
        rar5::Writer w(tmp.file("price.rar"));
        // A failed ASSERT leaves only this function, not the test that called it, so a broken
        // import also shows up as later mismatches in the caller.
        ASSERT_TRUE(w.add({.name = "price.dbf", .sourceFile = tmp.file("price.dbf")}));
        ASSERT_TRUE(w.finish()) << w.error().toStdString();
        ASSERT_TRUE(dm().Price().ImportPrice(tmp.file("price.rar")));
        // Lets queued updates reach the grid and the status bar before the caller looks at them.
        QCoreApplication::processEvents();
    }
    // Set up before the window and kept as long as the tests use it; `form` merely points at the
    // window that start() returned.
    ClientFolder folder;
    ui::TMainForm* form = nullptr;
};

// Maker and group are the same for every row, so the rows of a test differ only in code, name,
// price, stock and ordered quantity. An empty `order` means nothing is ordered, which is not the
// same argument as 0.
PriceRow row(const QString& code, const QString& name, double price, double stock,
             std::optional<int> order = {}) {
    PriceRow r = priceRow(name, "Фарм", price, order, stock, "Группа", code);
    // A date that raises no shelf-life flag in the send checks; the test of that flag overwrites
    // it.
    r.bestBefore = "12.30";
    return r;
}

// The names are chosen to collide: two begin with "АС", so only the third letter decides, and "ЕЖ"
// and "ЖЕ" are the same letters in the other order. One Latin name lets the mapping be tried in
// both directions.
std::vector<PriceRow> searchRows() {
    // Upper case, as wholesalers write their lists: the name search compares letter for letter.
    return {priceRow("АСПИРИН УПСА", "Упса", 10.5, {}, 20, "Анальгетики", "0001"),
            priceRow("АСКОРБИНОВАЯ КИСЛОТА", "Марбиофарм", 2.2, {}, 100, "Витамины", "0002"),
            priceRow("ЛИЗИНОПРИЛ", "Акрихин", 50, {}, 0, "Сердечные", "0003"),
            priceRow("ГЛИЦИН", "Биотики", 4.4, {}, 30, "Неврология", "0006"),
            priceRow("NUROFEN", "Reckitt", 150, {}, 10, "Анальгетики", "0007"),
            priceRow("ЕЖЕВИКА ЛИСТ", "Эвалар", 60, {}, 10, "Сборы", "0008"),
            priceRow("ЖЕНЬ-ШЕНЬ", "Эвалар", 80, {}, 10, "Сборы", "0009")};
}

} // namespace

// Each case gets a fresh window, so neither the search text nor the current row carries over. Keys
// are mapped by their place on the keyboard: f, c, g give А, С, П, and т, г, к give N, U, R. With
// the mapping off, "fcg" finds nothing and the cursor stays on the first row, NUROFEN, while "тгк"
// keeps only Г, since no name begins with Т or with ГК.
TEST(LayoutSearch, TheGridTakesTextTypedInTheOtherLayout) {
    struct Case {
        const char* settings;
        QString keys;
        QString status; // the search panel after the keys
        QString row;
    } cases[] = {
        {"", "fcg", "Поиск : АСП", "АСПИРИН УПСА"},
        {"", "FcGb", "Поиск : АСПИ", "АСПИРИН УПСА"},
        {"", "kbp", "Поиск : ЛИЗ", "ЛИЗИНОПРИЛ"},
        {"", ";tym", "Поиск : ЖЕНЬ", "ЖЕНЬ-ШЕНЬ"},
        {"", "`;", "Поиск : ЕЖ", "ЕЖЕВИКА ЛИСТ"}, // Ё read as Е
        {"", "тгк", "Поиск : NUR", "NUROFEN"},
        {"", "ТгКщ", "Поиск : NURO", "NUROFEN"},
        {"", "fcgz", "Поиск : АСП", "АСПИРИН УПСА"}, // "Я" continues nothing: dropped
        {"LayoutSearch=0\r\n", "fcg", "Поиск : ", "NUROFEN"},
        // Off: the keys go as they always did, each kept only when a name continues with it.
        {"LayoutSearch=0\r\n", "тгк", "Поиск : Г", "ГЛИЦИН"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QString(c.settings) + c.keys).toStdString());
        Started s(searchRows(), QString("[Settings]\r\n") + c.settings);
        QTableView* g = priceGrid(s.f());
        ASSERT_NE(g, nullptr);
        g->setFocus();
        typeText(g, c.keys);
        EXPECT_EQ(s.f().statusText(Panel::Search), c.status);
        EXPECT_EQ(currentName(s.f()), c.row);
        // "Поиск : " is eight characters long, so mid(8) leaves the bare search text: "АСП" in the
        // first case, an empty string when every key was dropped.
        EXPECT_EQ(s.dm().Price().SearchText, c.status.mid(8));
    }
}

// Unlike the grid, the dialog looks for the fragment anywhere in the name: "cg" becomes "СП" and
// finds АСПИРИН in its middle. Text that matches in neither layout, such as "qqq", stays as typed
// but in upper case and leaves the list empty instead of losing its letters.
TEST(LayoutSearch, TheSearchDialogTakesTheMappedFragment) {
    struct Case {
        const char* settings;
        QString typed;
        QString edit;
        QStringList shown;
    } cases[] = {
        {"", "cg", "СП", {"АСПИРИН УПСА"}},     {"", "BwB", "ИЦИ", {"ГЛИЦИН"}},
        {"", "ЩАУТ", "OFEN", {"NUROFEN"}},      {"", "qqq", "QQQ", {}},
        {"LayoutSearch=0\r\n", "cg", "CG", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((QString(c.settings) + c.typed).toStdString());
        Started s(searchRows(), QString("[Settings]\r\n") + c.settings);
        s.dm().MainTb.setIndex(QString());
        QTest::keyClick(&s.f(), Qt::Key_F7);
        ui::TSearchForm* search = s.f().searchForm();
        ASSERT_TRUE(search->isVisible());
        typeText(search->fragmentEdit(), c.typed);
        EXPECT_EQ(search->fragmentEdit()->text(), c.edit);
        EXPECT_EQ(shownNames(s.dm().MainTb), c.shown);
        QTest::keyClick(search, Qt::Key_Escape);
    }
}

TEST(PriceChanges, TheChangesFilterShowsWhatTheNewListChanged) {
    // Code 0002 stays the same in both lists, as the control: it must appear in neither the counts
    // nor the filter. Each of the other five codes changes in exactly one way, and 0007 comes only
    // with the second list.
    Started s({row("0001", "Аспирин упса", 10.5, 20), row("0002", "Аскорбиновая кислота", 2.2, 100),
               row("0003", "Лизиноприл", 50, 0), row("0004", "Парацетамол", 3.1, 15),
               row("0005", "Диспирин", 7.75, 4), row("0006", "Глицин", 4.4, 30)});
    auto* changes = s.f().priceForm()->findChild<QToolButton*>("ChangesButton");
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(changes->text(), "Изменения");
    auto* panel = s.f().statusBar()->findChild<QLabel*>("ChangesPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible()) << "nothing installed yet";
    EXPECT_FALSE(changes->isEnabled()) << "no changes to show";

    s.install({row("0001", "Аспирин упса", 12, 20), row("0002", "Аскорбиновая кислота", 2.2, 100),
               row("0003", "Лизиноприл", 50, 5), row("0004", "Парацетамол", 3.1, 0),
               row("0006", "Глицин", 4, 30), row("0007", "Nurofen", 150, 10)});
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(changes->isEnabled());
    // Six changes: 0007 is new, 0005 is gone, 0001 went from 10.5 to 12, 0006 from 4.4 to 4, 0003
    // from no stock to 5, and 0004 from 15 to none.
    EXPECT_EQ(panel->text(), "Изменений в прайсе: 6");
    EXPECT_EQ(panel->toolTip(), "новых 1, нет в прайсе 1, дороже 1, дешевле 1, снова в наличии 1, "
                                "нет в наличии 1");
    QTableView* g = priceGrid(s.f());
    // The change column isn't part of the plain list; the model adds it only while the filter is
    // on.
    EXPECT_EQ(g->model()->columnCount(), int(PriceModel::ColumnCount));

    changes->click();
    QCoreApplication::processEvents();
    // Five rows for six changes: Диспирин is no longer in the list, so it is counted but has no
    // row to show.
    EXPECT_EQ(gridColumn(s.f(), PriceModel::Name),
              (QStringList{"Nurofen", "Аспирин упса", "Глицин", "Лизиноприл", "Парацетамол"}));
    // Fatal on purpose, since the checks below address the extra column by its index.
    ASSERT_EQ(g->model()->columnCount(), int(PriceModel::ColumnCount) + 1);
    EXPECT_EQ(g->model()->headerData(PriceModel::Change, Qt::Horizontal).toString(), "Изменение");
    EXPECT_FALSE(g->isColumnHidden(PriceModel::Change));
    EXPECT_EQ(g->horizontalHeader()->visualIndex(PriceModel::Change),
              g->horizontalHeader()->visualIndex(PriceModel::Name) + 1)
        << "beside the name, where it is seen";
    // In the same order as the names above: 12 - 10.5 gives "+1,50" and 4 - 4.4 gives "-0,40".
    EXPECT_EQ(
        gridColumn(s.f(), PriceModel::Change),
        (QStringList{"новый", "цена +1,50", "цена -0,40", "снова в наличии", "нет в наличии"}));
    s.f().resize(1000, 600);
    saveArtifact(&s.f(), "price-changes.png");

    // Escape shows the whole list again, as after any filter.
    g->setFocus();
    QTest::keyClick(g, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(changes->isChecked());
    EXPECT_EQ(g->model()->columnCount(), int(PriceModel::ColumnCount));
    EXPECT_EQ(g->model()->rowCount(), 6);
    // A group chosen ends it too; the button off again shows every row.
    changes->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(g->model()->rowCount(), 5);
    changes->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(g->model()->rowCount(), 6);
    // Asks the table itself, as the row count of the grid alone wouldn't tell a lifted filter from
    // one that happens to pass every row.
    EXPECT_FALSE(s.dm().MainTb.filtered());
}

// Each ordered item meets a different fate in the second list: 100001 costs 12 instead of 10,
// 100002 is gone, 100003 has no stock, and 100004 has 3 left of the 5 ordered. The test follows
// them through the archive flags, the report and the resulting order.
TEST(Reorder, TheArchiveWindowFlagsAndReordersAnOrderWhoseItemsVanishedOrGotDearer) {
    Started s({row("100001", "Аспирин упса", 10, 20, 2), row("100002", "Диспирин", 7, 10, 3),
               row("100003", "Парацетамол", 3, 15, 1), row("100004", "Глицин", 4.4, 30, 5)});
    // Comes before the new list is installed, so the archived order keeps the old prices and
    // quantities that the reorder is compared with.
    engine::UnsentOrderPutAside(s.dm());
    ASSERT_FALSE(s.dm().Price().HasOrder());
    s.install({row("100001", "Аспирин упса", 12, 20), row("100003", "Парацетамол", 3, 0),
               row("100004", "Глицин", 4, 3), row("100005", "Nurofen", 150, 10)});

    s.f().action(Act::OldOrders)->trigger();
    auto* orders = s.f().findChild<ui::TOrdersForm*>();
    ASSERT_NE(orders, nullptr);
    QCoreApplication::processEvents();
    QTableView* list = orders->orderList();
    ASSERT_EQ(list->model()->rowCount(), 1);
    // The flags count only dearer and vanished items. The empty stock of Парацетамол and the short
    // stock of Глицин appear first in the report after reordering.
    EXPECT_EQ(list->model()->index(0, 0).data(ui::ArchiveListModel::FlagRole).toString(),
              "Подорожало позиций: 1, нет в прайсе: 1");
    EXPECT_EQ(list->model()->index(0, 1).data(Qt::ToolTipRole).toString(),
              "Подорожало позиций: 1, нет в прайсе: 1");
    s.f().resize(1000, 600);
    saveArtifact(&s.f(), "archive-flags.png");

    // The text before the first space of the archive entry is the order number, which both
    // messages below quote.
    const QString number = s.folder.archive().value(0).section(' ', 0, 0);
    // Rows without an order count as 0, so this also proves that nothing was ordered by mistake.
    // Диспирин has no entry because the new list has no such row.
    std::map<QString, int> want{
        {"Аспирин упса", 2}, {"Парацетамол", 0}, {"Глицин", 3}, {"Nurofen", 0}};
    {
        // The block ends this script before the next one is made. A single "OK" is enough: the
        // list holds no order yet, so no question comes before the report.
        DialogScript script({"OK"});
        script.onDialog = [](QWidget* w) { saveArtifact(w->window(), "reorder-result.png"); };
        orders->reorderAction()->trigger();
        // "2 из 4" counts the items that got a quantity, Аспирин and the reduced Глицин. An item
        // can be both ordered and reported, as Аспирин is under the dearer ones.
        EXPECT_EQ(script.log,
                  QStringList{"Электронный заказ: Заказ " + number +
                              " перенесён в прайс-лист: позиций 2 из 4.\n\n"
                              "Нет в прайс-листе:\n  Диспирин (Фарм)\n\n"
                              "Нет на складе:\n  Парацетамол (Фарм)\n\n"
                              "Заказано меньше (остаток на складе):\n  Глицин (Фарм): 3 из 5\n\n"
                              "Подорожало:\n  Аспирин упса (Фарм): было 10,00, стало 12,00"});
        EXPECT_EQ(s.folder.orders(), want);
        // Calculated at the new prices: 2 * 12 + 3 * 4 = 36.
        EXPECT_EQ(s.f().statusText(Panel::Total), engine::OrderTotalText(2 * 12 + 3 * 4));
        QMdiArea* mdi = s.f().findChild<QMdiArea*>();
        ASSERT_TRUE(mdi && mdi->activeSubWindow());
        EXPECT_EQ(mdi->activeSubWindow()->widget(), s.f().priceForm()) << "the list is shown";
    }

    // With an order in the list the user is asked first; No changes nothing.
    activate(s.f());
    DialogScript no({"Нет"});
    orders->reorderAction()->trigger();
    EXPECT_EQ(no.log, QStringList{"Электронный заказ: В прайс-листе уже есть заказ.\nДобавить к "
                                  "нему заказ " +
                                  number + "?"});
    EXPECT_EQ(s.folder.orders(), want);
}

TEST(SendChecks, ThePreSendDialogListsTheFlagsAndItsButtonsDecide) {
    const QDate today = QDate::currentDate();
    // Gives a date as the engine's day number in text form. The remark in the dialog repeats the
    // stored text unchanged, so the expected flag is built with the same call.
    const auto day = [&today](int days) {
        return QString::number(engine::DayNumber(today.addDays(days)));
    };
    struct Case {
        const char* what;
        QString settings;
        QString shelfLife; // of "Парацетамол"
        bool repeat;       // "Аспирин упса" was in a sent order three days ago
        QString answer;    // empty: no dialog expected
        QStringList flags; // "check | name | remark"
        QString current;   // the current row afterwards
    } cases[] = {
        {"nothing flagged: no dialog", "", "12.30", false, "", {}, ""},
        {"shelf life, back",
         "",
         day(30),
         false,
         "Вернуться",
         {"Срок годности | Парацетамол | годен до " + day(30)},
         "Парацетамол"},
        {"shelf life off", "ShelfDays=0\r\n", day(30), false, "", {}, ""},
        {"quantity, send",
         "MaxQty=1\r\n",
         "12.30",
         false,
         "Отправить",
         {"Количество | Аспирин упса | заказано 2 (больше 1)"},
         ""},
        {"ordered again, back",
         "",
         "12.30",
         true,
         "Вернуться",
         {"Повторный заказ | Аспирин упса | уже заказан за последние 7 дн."},
         "Аспирин упса"},
        {"minimum sum, back",
         "MinSum=100\r\n",
         "12.30",
         false,
         "Вернуться",
         {"Сумма заказа |  | сумма заказа 24,10 меньше минимальной 100,00"},
         "Глицин"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PriceRow> rows{row("100001", "Аспирин упса", 10.5, 20, 2),
                                   row("100002", "Глицин", 4.4, 30),
                                   row("100003", "Парацетамол", 3.1, 15, 1)};
        rows[2].bestBefore = c.shelfLife;
        Started s(rows, "[Settings]\r\n" + c.settings);
        // Writes the earlier order straight into the archive tables: a header marked as sent and
        // one line, tied together by IntNumber 1. Three days back lies within the seven days that
        // the remark names.
        if (c.repeat) {
            table::Table& h = s.dm().OrdersHTb;
            h.append();
            h.setInteger(u"IntNumber", 1);
            h.setText(u"Number", "a1");
            h.setDate(u"Date", today.addDays(-3));
            h.setBoolean(u"Sent", true);
            h.post();
            table::Table& l = s.dm().OrdersTTb;
            l.append();
            l.setInteger(u"IntNumber", 1);
            l.setText(u"MedicCode", "100001");
            l.setText(u"Name", "Аспирин упса");
            l.setText(u"Mader", "Фарм");
            l.post();
        }
        // The grid stands on another row, so going back visibly moves it.
        QTableView* g = priceGrid(s.f());
        // Row 1 is Глицин, which has no quantity and so can't be flagged as an item. That is why
        // the minimum-sum case expects it to stay current: that flag belongs to the whole order
        // and has no row to go to.
        g->setCurrentIndex(g->model()->index(1, PriceModel::Name));
        QCoreApplication::processEvents();
        ASSERT_EQ(currentName(s.f()), "Глицин");

        QStringList seen;
        // The last "OK" is for the message that nothing was sent. After "Вернуться" that message
        // never comes and the answer stays unused.
        DialogScript script(c.answer.isEmpty() ? std::deque<QString>{"OK"}
                                               : std::deque<QString>{c.answer, "OK"});
        // Called for every dialog, including the closing message, so anything but the check form
        // is passed over. If the form never appears, `seen` stays empty, just what the unflagged
        // cases expect.
        script.onDialog = [&](QWidget* w) {
            auto* form = qobject_cast<ui::TSendCheckForm*>(w);
            if (!form)
                return;
            QTableWidget* list = form->list();
            for (int r = 0; r < list->rowCount(); ++r)
                seen << list->item(r, 0)->text() + " | " + list->item(r, 1)->text() + " | " +
                            list->item(r, 2)->text();
            EXPECT_EQ(form->sendButton()->text(), "Отправить");
            EXPECT_EQ(form->backButton()->text(), "Вернуться");
            if (c.repeat)
                saveArtifact(form, "send-checks.png");
        };
        s.f().action(Act::SendOrder)->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(seen, c.flags);
        // In this setup an attempt to send ends with this message, so its presence shows that
        // sending went ahead, and its absence after "Вернуться" shows that it stopped at the
        // dialog.
        const QString notSent = "Электронный заказ: Заявка не отправлена...";
        if (c.answer.isEmpty())
            EXPECT_EQ(script.log, QStringList{notSent});
        else if (c.answer == "Отправить")
            EXPECT_EQ(script.log, (QStringList{"dialog: Проверка заказа", notSent}));
        else
            EXPECT_EQ(script.log, QStringList{"dialog: Проверка заказа"});
        if (c.answer == "Вернуться") {
            // Going back puts the cursor on the flagged item, so the user can correct it at once.
            EXPECT_EQ(currentName(s.f()), c.current);
            EXPECT_TRUE(QDir(s.folder.data("Upload")).entryList(QDir::Files).isEmpty())
                << "nothing written";
        }
        EXPECT_EQ(s.folder.orders().at("Аспирин упса"), 2) << "the order stays in every case";
    }
}

} // namespace pharm::test
