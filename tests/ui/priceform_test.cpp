// The price window through its real widgets, offscreen: keys, clicks, menus, what it draws and
// what reaches price.dbf and Options.ini.
#include "pharm/engine/price.h"
#include "pharm/fieldlist.h"
#include "price/priceform.h"
#include "pricefixture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

using Panel = engine::UserDialogs::Panel;

// Compared character by character with the message box, so the line break has to stay in this
// order, \n before \r.
const QString kShortfall = QStringLiteral("На складе нет нужного\n\rколичества");

// Grid columns in model order. The popup menu lists its actions in the same order, so these values
// also index menu->actions(); a new column has to go to the same place in both.
enum Col {
    Code,
    Name,
    Mader,
    Reestr,
    Price,
    With30,
    Stock,
    Order,
    Sum,
    BestBefore,
    Box,
    Vat,
    Group
};

// Names in name order, with their stock.
std::vector<PriceRow> pharmacy() {
    // The position here is also the record number for setPriceField, counted from 1: АСПИРИН is 5.
    // Only БРОНХОЛИТИН starts with an order, 5 × 80.00 = 400.00. The stock of АСКОРБИНКА is huge
    // so that the column's width, not the stock, limits its quantity.
    return {
        priceRow("5-НОК", "Лек", 40.00, std::nullopt, 100, "Антибиотики"),
        priceRow("АНАЛЬГИН", "Фармстандарт", 10.00, std::nullopt, 50, "Анальгетики"),
        priceRow("АНАПРИЛИН", "Органика", 20.00, std::nullopt, 50, "Кардиология"),
        priceRow("АСКОРБИНКА", "Марбиофарм", 5.00, std::nullopt, 2000000, "Витамины"),
        priceRow("АСПИРИН", "Байер", 12.50, std::nullopt, 300, "Анальгетики"),
        priceRow("БРОНХОЛИТИН", "Софарма", 80.00, 5, 20, "Д'Артаньян и К"),
    };
}

class PriceFormTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, and the window stays unopened until open().
    // Tests that need other table contents change the file in between.
    PriceWindowFixture w{pharmacy()};
    engine::TPrice& price() const { return w.frame().dm().Price(); }
    // Makes the named row current through the grid, as a user would, and lets pending events run
    // before checking. A failed assertion here ends only this helper, not the test that called it.
    void goTo(const QString& name) {
        const int row = w.rowOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        w.grid()->setCurrentIndex(w.grid()->model()->index(row, Name));
        QCoreApplication::processEvents();
        ASSERT_EQ(w.currentName(), name);
    }
    int shownRows() const { return w.grid()->model()->rowCount(); }
};

TEST_F(PriceFormTest, OpensWithTheDesignedColumnsTitlesAndHeader) {
    w.open();
    QTableView* g = w.grid();
    QAbstractItemModel* m = g->model();
    ASSERT_EQ(m->columnCount(), 13);
    const QStringList titles{"Код",       "Наименование", "Производитель", "Реестр", "Цена",
                             "Цена+30",   "Остаток",      "Заказ",         "Сумма",  "Срок годн.",
                             "В коробке", "НДС",          "Группа"};
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(m->headerData(c, Qt::Horizontal).toString(), titles[c]) << c;
    // Hidden at first are the code, the best-before date, the box size and the VAT. The check
    // marks of the popup menu mirror this: action 0 is unchecked, action 1 checked.
    const bool hidden[13] = {true,  false, false, false, false, false, false,
                             false, false, true,  true,  true,  false};
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(g->isColumnHidden(c), hidden[c]) << c;
    EXPECT_EQ(g->columnWidth(Name), 262);
    EXPECT_EQ(g->columnWidth(Order), 52);
    EXPECT_EQ(g->horizontalHeader()->sortIndicatorSection(), int(Name));
    EXPECT_EQ(g->verticalHeader()->defaultSectionSize(), 17);
    EXPECT_EQ(shownRows(), 6);
    EXPECT_EQ(w.currentName(), "5-НОК");

    auto* menu = w.form()->findChild<QMenu*>("PopupMenu");
    ASSERT_NE(menu, nullptr);
    QStringList captions;
    for (QAction* a : menu->actions())
        captions << a->text();
    // The menu has its own captions, not the grid's titles. The markup column is titled with the
    // present percentage in the grid but has a fixed caption here.
    EXPECT_EQ(captions, (QStringList{"Код", "Наименование", "Производитель", "Реестр", "Цена",
                                     "Цена + Наценка", "Остаток", "Заказ", "Сумма", "Срок годности",
                                     "В коробке", "Ставка НДС", "Группа"}));
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    EXPECT_TRUE(menu->actions()[1]->isChecked());

    // One and the same line goes to the window's label and to the main window's status bar.
    const QString dateLine =
        "      прайс от    " + QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    EXPECT_EQ(w.form()->findChild<QLabel*>("Label5")->text(), dateLine);
    EXPECT_EQ(w.frame().statusText(Panel::PriceDate), dateLine);
    EXPECT_EQ(w.frame().statusText(Panel::Search), "Поиск :");
    // Already at opening the total counts the quantity stored in the file: 5 × 80.00.
    EXPECT_EQ(w.frame().statusText(Panel::Total), "Сумма : 400,00");
    EXPECT_EQ(w.form()->findChild<QSpinBox*>("MarkUpEdit")->value(), 30);
    // The first opening writes the markup it shows.
    EXPECT_EQ(w.frame().ini().readString("Settings", "MarkUp", "none"), "30");
    // Activation: the order actions and the toolbar's buttons are the price window's.
    EXPECT_TRUE(w.frame().action(ui::MainFrame::Act::ViewOrder)->isEnabled());
    EXPECT_TRUE(w.frame().action(ui::MainFrame::Act::SendOrder)->isEnabled());
    EXPECT_EQ(w.frame().printButtonAction(), w.frame().action(ui::MainFrame::Act::Print));
    EXPECT_EQ(w.frame().sendButtonAction(), w.frame().action(ui::MainFrame::Act::SendOrder));
    // Another child window active: the order actions are off until the price window is back.
    auto* other = w.frame().mdiArea()->addSubWindow(new QWidget);
    other->show();
    w.frame().mdiArea()->setActiveSubWindow(other);
    EXPECT_FALSE(w.frame().action(ui::MainFrame::Act::ViewOrder)->isEnabled());
    EXPECT_FALSE(w.frame().action(ui::MainFrame::Act::SendOrder)->isEnabled());
    // subWindowList() gives the windows in order of creation by default, so the first one is the
    // price window.
    w.frame().mdiArea()->setActiveSubWindow(w.frame().mdiArea()->subWindowList().front());
    EXPECT_TRUE(w.frame().action(ui::MainFrame::Act::ViewOrder)->isEnabled());
    // The info bar follows the current row.
    EXPECT_EQ(w.form()->findChild<QLabel*>("NameValue")->text(), "5-НОК");
    EXPECT_EQ(w.form()->findChild<QLabel*>("BoxValue")->text(), "10");
}

// One key press and the state after it. The cases build on each other, since a digit is appended
// to the quantity already there.
struct KeypadCase {
    int digit;
    int quantity;   // ORDER after the digit
    bool shortfall; // the stock message came
};

TEST_F(PriceFormTest, KeypadDigitsPostAtOnceAndTheStockCutsTheQuantity) {
    w.open();
    goTo("АНАЛЬГИН"); // stock 50, price 10.00
    // With a stock of 50: 1 gives 1, then 2 gives 12, then 3 would give 123 and is cut to 50. The
    // 4 would make 504 and is cut again, with a second message.
    const KeypadCase cases[] = {{1, 1, false}, {2, 12, false}, {3, 50, true}, {4, 50, true}};
    int messages = 0;
    for (const KeypadCase& c : cases) {
        SCOPED_TRACE(c.digit);
        w.keypad(c.digit);
        EXPECT_EQ(price().GetOrderQty().toInt(), c.quantity);
        EXPECT_EQ(w.cell(w.currentRow(), Order), QString::number(c.quantity));
        if (c.shortfall)
            ++messages;
        // The running count catches a message that came too early as well as a missing one. It is
        // an assertion because back() below needs a non-empty list.
        ASSERT_EQ(w.messages().size(), messages);
        if (c.shortfall) {
            EXPECT_EQ(w.messages().back(), kShortfall);
        }
        // Keypad digits never search and never move.
        EXPECT_EQ(w.currentName(), "АНАЛЬГИН");
        EXPECT_EQ(price().SearchText, "");
        EXPECT_EQ(w.frame().statusText(Panel::Search), "Поиск : ");
    }
    // 50 × 10.00 and the 5 × 80.00 of the list.
    EXPECT_EQ(w.frame().statusText(Panel::Total), "Сумма : 900,00");
    EXPECT_EQ(w.cell(w.currentRow(), Sum), "500,00");
    // The window is closed before the file is read, so that the comparison is with what was
    // finally left in price.dbf.
    w.close();
    EXPECT_EQ(w.folder.orders().at("АНАЛЬГИН"), 50);
    const std::map<QString, int> orders = ordersByDbfread(w.price());
    EXPECT_EQ(orders.at("АНАЛЬГИН"), 50);
    EXPECT_EQ(orders.at("БРОНХОЛИТИН"), 5);
    // A row without an order reads as 0 from the file, while the window shows an empty cell for
    // it.
    EXPECT_EQ(orders.at("АСПИРИН"), 0);
}

TEST_F(PriceFormTest, DeleteEmptiesTheQuantityAndItsCells) {
    w.open();
    goTo("БРОНХОЛИТИН");
    const int row = w.currentRow();
    QAbstractItemModel* m = w.grid()->model();
    w.key(Qt::Key_Up); // off the row, so that its own background shows
    // The tint of a row that has an order. The model gives it as background data, and it must be
    // gone once the order is deleted.
    EXPECT_EQ(m->index(row, Name).data(Qt::BackgroundRole).value<QColor>(), QColor(217, 255, 255));
    goTo("БРОНХОЛИТИН");
    EXPECT_EQ(w.cell(row, Order), "5");
    EXPECT_EQ(w.cell(row, Sum), "400,00");
    w.key(Qt::Key_Delete);
    // Deleting leaves no value at all, not a zero, which is why both the quantity and the sum cell
    // are blank instead of showing 0.
    EXPECT_FALSE(price().GetOrderQty().isValid());
    EXPECT_EQ(w.cell(row, Order), "");
    EXPECT_EQ(w.cell(row, Sum), "");
    EXPECT_FALSE(m->index(row, Name).data(Qt::BackgroundRole).isValid());
    // The only order of the list is gone, so the total falls from 400,00 to zero.
    EXPECT_EQ(w.frame().statusText(Panel::Total), "Сумма : 0,00");
    w.close();
    EXPECT_EQ(w.folder.orders().at("БРОНХОЛИТИН"), 0);
}

// What is typed into the cell editor for one row and what should come of it. In typed, "\b" stands
// for pressing Backspace.
struct EditorCase {
    const char* name;
    QString typed;
    int stored;      // ORDER afterwards, in the window and in price.dbf
    QString message; // the message box that came, empty for none
    bool refused;    // the text stays in the editor to be corrected
};

// The wholesaler's layout with an ORDER column of `width` digits.
QStringList fieldsWithOrderWidth(int width) {
    // A field is described as name, type, width and decimals, so a width of 6 gives ORDER;N;6;0, a
    // whole number up to 999999.
    return fixture::withField(priceFieldList(), QStringLiteral("ORDER;N;%1;0").arg(width));
}

TEST(PriceFormEditor, TheCellEditorStoresWholeNumbersAndRefusesOtherText) {
    PriceWindowFixture w(pharmacy());
    // Rewrites the table before the window opens. With the usual five-digit column, 123456 would
    // be refused for its width and could not show that a large quantity is stored.
    writePriceTable(w.price(), pharmacy(), fieldsWithOrderWidth(6));
    auto price = [&w]() -> engine::TPrice& { return w.frame().dm().Price(); };
    auto goTo = [&w](const QString& name) {
        w.grid()->setCurrentIndex(w.grid()->model()->index(w.rowOf(name), Name));
        QCoreApplication::processEvents();
    };
    // 1234567 is first taken as 999999 and then cut to the stock of 50, with the stock message.
    // 123456 fits both the six digits and the stock of АСКОРБИНКА, so it is stored silently.
    const EditorCase cases[] = {
        // Seven digits stand for 999999, which the stock then cuts.
        {"АНАПРИЛИН", "1234567", 50, kShortfall, false},
        {"АСКОРБИНКА", "123456", 123456, {}, false},
        {"АСПИРИН", "12а", 0, "«12а» — не целое число.", true},
        {"БРОНХОЛИТИН", "\b", 0, {}, false}, // the selected 5 erased: empty
    };
    w.open();
    for (const EditorCase& c : cases) {
        SCOPED_TRACE(c.name);
        goTo(c.name);
        const int row = w.currentRow();
        // Messages pile up over all cases, so each case compares with the count it started from.
        const int before = int(w.messages().size());
        w.key(Qt::Key_Return); // browse -> quantity entry, the editor opens on ORDER
        EXPECT_FALSE(price().BrowseMode);
        // The editor is found through the focus: if Enter had not opened one, the cast would give
        // null and the assertion would stop the test.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(w.grid()->currentIndex().column(), int(Order));
        // The editor opens with its text selected, so a single Backspace erases the whole
        // quantity.
        if (c.typed == "\b")
            w.key(Qt::Key_Backspace);
        else
            w.type(c.typed);
        // The Enter that finishes the entry. An accepted text is stored and the window returns to
        // browse mode; a refused one leaves the editor open.
        w.key(Qt::Key_Return);
        if (c.message.isEmpty()) {
            EXPECT_EQ(w.messages().size(), before);
        } else {
            ASSERT_EQ(w.messages().size(), before + 1);
            EXPECT_EQ(w.messages().back(), c.message);
        }
        if (c.refused) {
            // Makes the window active again after the message, because a focus widget can only be
            // found in the active window.
            w.activate();
            EXPECT_FALSE(price().BrowseMode);
            ASSERT_EQ(QApplication::focusWidget(), editor);
            EXPECT_EQ(editor->text(), c.typed);
            w.key(Qt::Key_Escape); // cancels the text, back in browse mode
            // After Escape the editor may already be deleted, so the pointer is only compared here
            // and not followed.
            EXPECT_NE(QApplication::focusWidget(), editor);
        }
        EXPECT_TRUE(price().BrowseMode);
        EXPECT_EQ(w.currentRow(), row);
        // A stored 0 is expected as an empty cell, not as the digit 0.
        EXPECT_EQ(w.cell(row, Order), c.stored ? QString::number(c.stored) : QString());
    }
    w.close();
    const std::map<QString, int> orders = ordersByDbfread(w.price());
    // The file is checked for all rows together after closing, so a later case that damaged an
    // earlier row's quantity would show up.
    for (const EditorCase& c : cases) {
        EXPECT_EQ(w.folder.orders().at(c.name), c.stored) << c.name;
        EXPECT_EQ(orders.at(c.name), c.stored) << c.name;
    }
}

TEST_F(PriceFormTest, AQuantityTooWideForTheFilesColumnIsRefusedWithAMessage) {
    w.open(); // ORDER is 5 digits wide here
    goTo("АСКОРБИНКА");
    w.key(Qt::Key_Return);
    // The stock would allow this quantity; it is the five-digit column that cannot hold it. Unlike
    // a shortfall, this is not cut to the limit but refused, and the editor stays open.
    w.type("123456");
    w.key(Qt::Key_Return);
    ASSERT_EQ(w.messages().size(), 1);
    EXPECT_EQ(w.messages().back(), "Количество не может быть больше 99999.");
    EXPECT_FALSE(price().BrowseMode);
    w.key(Qt::Key_Escape);
    EXPECT_EQ(w.cell(w.currentRow(), Order), "");
    // Up in an open editor stores the quantity and moves.
    w.key(Qt::Key_Return);
    // 99999 is the largest number five digits can hold, so it passes without a message.
    w.type("99999");
    w.key(Qt::Key_Up);
    // АНАПРИЛИН is the row above in name order, so Up both stored the quantity and moved one row.
    EXPECT_EQ(w.currentName(), "АНАПРИЛИН");
    EXPECT_EQ(w.cell(w.rowOf("АСКОРБИНКА"), Order), "99999");
    EXPECT_TRUE(w.messages().size() == 1);
    // Still in quantity entry: a typed digit opens the editor with it.
    EXPECT_FALSE(price().BrowseMode);
    // In browse mode the same key would start a name search; in quantity entry it becomes the
    // first character of the new quantity.
    w.type("7");
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "7");
    w.key(Qt::Key_Return);
    EXPECT_TRUE(price().BrowseMode);
    EXPECT_EQ(w.currentName(), "АНАПРИЛИН");
    EXPECT_EQ(w.cell(w.currentRow(), Order), "7");
}

TEST_F(PriceFormTest, TypingSearchesByNameAndNavigationClearsTheSearch) {
    w.open();
    struct Step {
        QString typed;
        QString search;  // SearchText afterwards
        QString current; // the current row's name
    };
    // Each step starts from the previous one's search. АС finds the first such name, АСКОРБИНКА,
    // and П narrows it to АСПИРИН. Backspace shortens the text and searches again, so the row goes
    // back to АСКОРБИНКА. Typed small letters are kept as capitals.
    const Step steps[] = {
        {"а", "А", "АНАЛЬГИН"},     {"с", "АС", "АСКОРБИНКА"}, {"п", "АСП", "АСПИРИН"},
        {"ы", "АСП", "АСПИРИН"}, // no name continues: dropped, the row stays
        {"\b", "АС", "АСКОРБИНКА"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed.toStdString());
        if (s.typed == "\b")
            w.key(Qt::Key_Backspace);
        else
            w.type(s.typed);
        EXPECT_EQ(price().SearchText, s.search);
        EXPECT_EQ(w.currentName(), s.current);
        EXPECT_EQ(w.frame().statusText(Panel::Search), "Поиск : " + s.search);
    }
    // Enter keeps the row whatever the search; so does the second Enter.
    w.key(Qt::Key_Return);
    EXPECT_EQ(w.currentName(), "АСКОРБИНКА");
    w.key(Qt::Key_Return);
    EXPECT_EQ(w.currentName(), "АСКОРБИНКА");
    EXPECT_TRUE(price().BrowseMode);
    w.type("ас");
    // Moving by key ends the search and goes to the next row, from АСКОРБИНКА to АСПИРИН, so the
    // next letter begins a new search.
    w.key(Qt::Key_Down);
    EXPECT_EQ(price().SearchText, "");
    EXPECT_EQ(w.frame().statusText(Panel::Search), "Поиск : ");
    EXPECT_EQ(w.currentName(), "АСПИРИН");
    // A top-row digit searches; the engine's current record follows the grid and back.
    w.type("5");
    EXPECT_EQ(w.currentName(), "5-НОК");
    // The grid's row and the engine's current record have to agree, because quantities are posted
    // to the engine's record.
    EXPECT_EQ(price().MainTb.text(u"NAME"), "5-НОК");
    // A click ends the search.
    w.key(Qt::Key_Home);
    EXPECT_EQ(w.currentName(), "5-НОК");
    // This finds БРОНХОЛИТИН only because Home ended the search before it; after a remaining 5 the
    // letter would have been dropped, since no name continues that way.
    w.type("б");
    EXPECT_EQ(w.currentName(), "БРОНХОЛИТИН");
    // visualRect() is in viewport coordinates, so the click is sent to the viewport and not to the
    // grid itself.
    const QRect r = w.grid()->visualRect(w.grid()->model()->index(w.rowOf("АНАЛЬГИН"), Mader));
    QTest::mouseClick(w.grid()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(price().SearchText, "");
    EXPECT_EQ(w.frame().statusText(Panel::Search), "Поиск : ");
    EXPECT_EQ(w.currentName(), "АНАЛЬГИН");
}

TEST_F(PriceFormTest, ARowWithColour9IsRedAlsoWhenSelected) {
    // Records are counted from 1 in the order of pharmacy(), and the colours are written before
    // the window opens.
    setPriceField(w.price(), 5, "COLOR", 9);  // АСПИРИН
    setPriceField(w.price(), 2, "COLOR", 40); // past the table: the default colour
    w.open();
    QAbstractItemModel* m = w.grid()->model();
    const int red = w.rowOf("АСПИРИН");
    // The colour applies to the whole row, so the model must give it for each column, the hidden
    // ones included.
    for (int c = 0; c < 13; ++c)
        EXPECT_EQ(m->index(red, c).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_FALSE(m->index(w.rowOf("АНАЛЬГИН"), Name).data(Qt::ForegroundRole).isValid());
    // Makes the red row the selected one. A selection may be painted with its own text colour
    // whatever the model says, so the picture is examined next.
    goTo("АСПИРИН");
    const QImage image = w.grid()->viewport()->grab().toImage();
    // Cell rectangles are in logical pixels and the image in device pixels, so the coordinates are
    // multiplied by this ratio on scaled screens.
    const qreal dpr = image.devicePixelRatio();
    // Counts clearly red pixels within one cell. The limits leave room for the softened edges of
    // the letters, and the callers ask only for more than none, as the exact number depends on the
    // font.
    auto redPixels = [&](int column) {
        const QRect cell = w.grid()->visualRect(m->index(red, column));
        int n = 0;
        for (int y = int(cell.top() * dpr); y < int(cell.bottom() * dpr); ++y)
            for (int x = int(cell.left() * dpr); x < int(cell.right() * dpr); ++x) {
                const QColor p = image.pixelColor(x, y);
                n += p.red() > 200 && p.green() < 90 && p.blue() < 90;
            }
        return n;
    };
    EXPECT_GT(redPixels(Mader), 0);
    EXPECT_GT(redPixels(Price), 0);
}

TEST_F(PriceFormTest, AGroupShowsItsRowsAllShowsEverythingAndEscapeUnfilters) {
    w.open();
    // The groups are rebuilt from the list first and the box is filled from them afterwards; in
    // the other order the box would miss the new groups.
    price().RebuildGroups();
    w.form()->resetGroupBox();
    auto* groups = w.form()->findChild<QComboBox*>("cbFGroup");
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(groups->itemText(0), "<ВСЕ>");
    struct Step {
        QString group;
        int rows;
    };
    // The full list comes between two groups to show that a filter is lifted and set again. The
    // last name contains an apostrophe, which must not upset the filter made from it.
    const Step steps[] = {{"Анальгетики", 2}, {"<ВСЕ>", 6}, {"Д'Артаньян и К", 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.group.toStdString());
        const int at = groups->findText(s.group);
        ASSERT_GE(at, 0);
        groups->setCurrentIndex(at);
        QCoreApplication::processEvents();
        EXPECT_EQ(shownRows(), s.rows);
        EXPECT_EQ(w.form()->toolTip(), s.group);
        // Some row must stay current after each change of group, although the previous one may
        // have been filtered out.
        EXPECT_GE(w.currentRow(), 0);
    }
    EXPECT_EQ(w.currentName(), "БРОНХОЛИТИН");
    groups->setCurrentIndex(groups->findText("Анальгетики"));
    // The box had been used last, so the focus is put on the grid, where Escape is meant to
    // arrive.
    w.grid()->setFocus();
    w.frame().action(ui::MainFrame::Act::OnlyNew)->setChecked(true);
    w.key(Qt::Key_Escape);
    EXPECT_EQ(shownRows(), 6);
    // Escape shows all rows again but leaves the box on the chosen group, so the box's text does
    // not tell whether the filter is on. The mark of the new-items filter is cleared.
    EXPECT_EQ(groups->currentText(), "Анальгетики");
    EXPECT_FALSE(w.frame().action(ui::MainFrame::Act::OnlyNew)->isChecked());
    EXPECT_TRUE(price().BrowseMode);
}

TEST_F(PriceFormTest, TheMarkupRetitlesAndRecalculatesItsColumn) {
    w.open();
    auto* markup = w.form()->findChild<QSpinBox*>("MarkUpEdit");
    QAbstractItemModel* m = w.grid()->model();
    const int row = w.rowOf("АНАЛЬГИН"); // 10.00
    // The markup starts at 30 percent: 10.00 × 1.30 = 13.00.
    EXPECT_EQ(w.cell(row, With30), "13,00");
    struct Case {
        int markup;
        QString title;
        QString with;
    };
    // Two significant digits: from 100 on the title is in exponent form.
    const Case cases[] = {{25, "Цена+25", "12,50"},
                          {100, "Цена+1E2", "20,00"},
                          {125, "Цена+1,3E2", "22,50"},
                          {30, "Цена+30", "13,00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markup);
        // The change takes effect with the value itself: title, prices and the stored setting are
        // all checked without leaving the field.
        markup->setValue(c.markup);
        EXPECT_EQ(m->headerData(With30, Qt::Horizontal).toString(), c.title);
        EXPECT_EQ(w.cell(w.rowOf("АНАЛЬГИН"), With30), c.with);
        EXPECT_EQ(w.frame().ini().readInteger("Settings", "MarkUp", -1), c.markup);
    }
}

TEST_F(PriceFormTest, TitleClicksSortByNameOrManufacturer) {
    w.open();
    QHeaderView* h = w.grid()->horizontalHeader();
    auto clickTitle = [&](int column) {
        // Aims at the middle of the title, as pressing near an edge would start resizing the
        // column instead of sorting.
        const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
        QCoreApplication::processEvents();
    };
    clickTitle(Mader);
    // The index name is compared in small letters, so its spelling in the table does not matter.
    // The sort mark in the header has to follow the index.
    EXPECT_EQ(price().MainTb.index().toLower(), "mader");
    EXPECT_EQ(h->sortIndicatorSection(), int(Mader));
    EXPECT_EQ(w.cell(0, Mader), "Байер");
    clickTitle(Mader); // a second click keeps the ascending order
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(w.cell(0, Mader), "Байер");
    clickTitle(Price); // no effect
    EXPECT_EQ(price().MainTb.index().toLower(), "mader");
    EXPECT_EQ(h->sortIndicatorSection(), int(Mader));
    clickTitle(Name);
    EXPECT_EQ(price().MainTb.index().toLower(), "name");
    EXPECT_EQ(h->sortIndicatorSection(), int(Name));
    EXPECT_EQ(w.cell(0, Name), "5-НОК");
}

TEST_F(PriceFormTest, TheColumnLayoutAndPanelHeightAreKeptForTheNextOpening) {
    w.open();
    auto* menu = w.form()->findChild<QMenu*>("PopupMenu");
    // Each action toggles the column of the same number: the manufacturer gets hidden and the code
    // shown, the reverse of how the window opens.
    menu->actions()[Mader]->trigger();
    menu->actions()[Code]->trigger();
    EXPECT_TRUE(w.grid()->isColumnHidden(Mader));
    EXPECT_FALSE(w.grid()->isColumnHidden(Code));
    w.grid()->horizontalHeader()->resizeSection(Name, 300);
    // The layout is written when the window closes, so nothing is read from the settings before
    // this.
    w.closePriceWindow();
    QCoreApplication::processEvents();
    IniFile& ini = w.frame().ini();
    // Two keys per column: the title holds the width, and the title with a V whether the column is
    // visible.
    EXPECT_FALSE(ini.readBool("PriceForm", "ПроизводительV", true));
    // The width is kept although the column is hidden. Qt reports a hidden section as 0 wide, and
    // storing that would bring the column back without any width.
    EXPECT_EQ(ini.readInteger("PriceForm", "Производитель", 0), 137);
    EXPECT_TRUE(ini.readBool("PriceForm", "КодV", false));
    EXPECT_EQ(ini.readInteger("PriceForm", "Наименование", 0), 300);
    // Saved within 20..80, so the panel opens at its minimum next time.
    const int panel = ini.readInteger("PriceForm", "Текст", 0);
    EXPECT_GE(panel, 20);
    EXPECT_LE(panel, 80);

    // Opens the window again in the same main window, so the layout can only come from the
    // settings written at closing.
    w.frame().action(ui::MainFrame::Act::OpenPrice)->trigger();
    ASSERT_NE(w.form(), nullptr);
    EXPECT_TRUE(w.grid()->isColumnHidden(Mader));
    EXPECT_FALSE(w.grid()->isColumnHidden(Code));
    EXPECT_EQ(w.grid()->columnWidth(Name), 300);
    EXPECT_FALSE(w.form()->findChild<QMenu*>("PopupMenu")->actions()[Mader]->isChecked());
    // The stored height is at most 80, below this minimum of 100.
    EXPECT_EQ(w.form()->findChild<QWidget*>("MessagePanel")->minimumHeight(), 100);
}

TEST_F(PriceFormTest, ClosingWithAnOrderAsksAboutIt) {
    w.open();
    w.closePriceWindow();
    QCoreApplication::processEvents();
    // БРОНХОЛИТИН is ordered: the start-up asked too.
    EXPECT_EQ(w.dialogLog(), (QStringList{"prompt: Работать с ним", "prompt: Сохранить"}));
}

TEST_F(PriceFormTest, TheOrderViewShowsOrderedRowsOnTheirNormalBackground) {
    w.open();
    w.frame().action(ui::MainFrame::Act::ViewOrder)->trigger();
    QCoreApplication::processEvents();
    // Only БРОНХОЛИТИН is ordered. The tint sets ordered rows apart from the others, and in this
    // view there are no others, so it is left off.
    ASSERT_EQ(shownRows(), 1);
    EXPECT_FALSE(w.grid()->model()->index(0, Name).data(Qt::BackgroundRole).isValid());
    w.key(Qt::Key_Escape);
    EXPECT_EQ(shownRows(), 6);
}

TEST_F(PriceFormTest, TheMessageAndAddressTravelWithTheOrder) {
    // A window of its own with its own folder; the fixture's w is never opened in this test.
    PriceWindowFixture f(pharmacy());
    // As the settings dialog stores it.
    IniFile(f.folder.exe() + "/Options.ini")
        .writeString("Settings", "Message",
                     encodeFieldList({"Доставка до 12:00", "звонить, ждать"}));
    f.open();
    EXPECT_EQ(f.form()->messageLines(), (QStringList{"Доставка до 12:00", "звонить, ждать"}));
    EXPECT_EQ(f.form()->addressText(), "");
    auto* memo = f.form()->findChild<QPlainTextEdit*>("Memo");
    // The closing line break must not produce a second, empty line in what goes with the order.
    memo->setPlainText("Одна строка\n");
    EXPECT_EQ(f.frame().priceWindowMessageLines(), QStringList{"Одна строка"});
}

TEST_F(PriceFormTest, ACutCellShowsItsTextAsATooltip) {
    // One row with a name far wider than its column and a manufacturer short enough to fit, so one
    // cell is cut and the other is not.
    PriceWindowFixture f(
        {priceRow("НАФТИЗИН КАПЛИ НАЗАЛЬНЫЕ 0,1% 15 МЛ ФЛАКОН-КАПЕЛЬНИЦА ОЧЕНЬ ДЛИННОЕ", "Сын", 1.0,
                  std::nullopt, 1, "Г")});
    f.open();
    QTableView* g = f.grid();
    auto tipAt = [&](int column) {
        const QRect r = g->visualRect(g->model()->index(0, column));
        // The tooltip event is sent to the viewport directly, with no waiting for the mouse to
        // rest. Position and global position mean the same point, the middle of the cell.
        QHelpEvent e(QEvent::ToolTip, r.center(), g->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(g->viewport(), &e);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The cell that fits is asked first, while no tooltip is up; after the long name, the old tip
    // could still be visible.
    EXPECT_EQ(tipAt(Mader), "");
    EXPECT_EQ(tipAt(Name), f.cell(0, Name));
    tipAt(Mader);
    // Qt hides a tooltip with a short delay, so its disappearance is waited for, up to two
    // seconds, instead of being checked at once.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
}

TEST_F(PriceFormTest, ADetachedGridShowsNothingUntilAttached) {
    w.open();
    w.frame().detachPriceGrid();
    // While detached the grid has no rows and is hidden, so the engine can walk through the table
    // without the grid following each step.
    EXPECT_EQ(shownRows(), 0);
    EXPECT_FALSE(w.grid()->isVisible());
    price().MainTb.last(); // the engine walks; the grid does not follow
    w.frame().attachPriceGrid();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownRows(), 6);
    EXPECT_TRUE(w.grid()->isVisible());
    // After attaching, the grid takes over the engine's record: the last one in name order, where
    // last() had left it.
    EXPECT_EQ(w.currentName(), "БРОНХОЛИТИН");
}

} // namespace
} // namespace pharm::test

namespace pharm::test {
namespace {

// A picture of the window for people to look at: build/artifacts/priceform.png.
TEST(PriceFormPicture, TheWindowIsRenderedWithItsCyrillicList) {
    // The known rows stay in front, so the record numbers 5 and 3 coloured below still mean
    // АСПИРИН and АНАПРИЛИН.
    std::vector<PriceRow> list = pharmacy();
    // Every seventh added row has an order: i = 0, 7, 14 and so on give quantities 1, 8, 15. The
    // picture thus shows tinted and plain rows.
    for (int i = 0; i < 40; ++i)
        list.push_back(priceRow(QStringLiteral("ТРАВЫ СБОР ЖЕЛУДОЧНЫЙ №%1 ПАЧКА 50 Г").arg(i + 1),
                                "Красногорсклексредства", 30.0 + i,
                                i % 7 == 0 ? std::optional<int>(i + 1) : std::nullopt, 500,
                                "Фитопрепараты"));
    PriceWindowFixture w(list);
    setPriceField(w.price(), 5, "COLOR", 9);
    setPriceField(w.price(), 3, "COLOR", 2);
    w.open();
    // PHARM_UI_HOLD_MS keeps the window up that long, for a look or keys from outside (Xvfb).
    if (const int hold = qEnvironmentVariableIntValue("PHARM_UI_HOLD_MS"); hold > 0)
        QTest::qWait(hold);
    else
        w.type("ас");
    const QImage shot = w.frame().grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // Goes to the artifacts folder beside the one with the programs; it is created first, because
    // saving an image does not make folders.
    const QString dir = binDir() + "/../artifacts";
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + "/priceform.png"));
}

} // namespace
} // namespace pharm::test

namespace pharm::test {
namespace {

TEST(PriceFormEditorFocus, AnEditorLeftByAClickOrForAnotherControlStoresItsQuantity) {
    PriceWindowFixture w(pharmacy());
    w.open();
    auto goTo = [&w](const QString& name) {
        w.grid()->setCurrentIndex(w.grid()->model()->index(w.rowOf(name), Name));
        QCoreApplication::processEvents();
    };
    // A click on another row: the quantity is stored, the grid is back in row selection.
    goTo("АНАЛЬГИН");
    w.key(Qt::Key_Return);
    w.type("8");
    const QRect r = w.grid()->visualRect(w.grid()->model()->index(w.rowOf("АСПИРИН"), Mader));
    QTest::mouseClick(w.grid()->viewport(), Qt::LeftButton, {}, r.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(w.cell(w.rowOf("АНАЛЬГИН"), Order), "8");
    EXPECT_EQ(w.currentName(), "АСПИРИН");
    EXPECT_EQ(w.grid()->selectionBehavior(), QAbstractItemView::SelectRows);
    // A click leaves quantity entry on: Enter goes back to browse mode, the next one edits.
    EXPECT_FALSE(w.frame().dm().Price().BrowseMode);
    // Quantity entry is on but no editor is open, so this Enter only ends the mode. The next one
    // starts a new entry, now on АСПИРИН.
    w.key(Qt::Key_Return);
    EXPECT_TRUE(w.frame().dm().Price().BrowseMode);
    w.key(Qt::Key_Return);
    ASSERT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
    // The focus going to the message box: stored too.
    w.type("9");
    // Here the focus leaves the grid altogether while the current row stays, so storing cannot
    // depend on a change of row.
    w.form()->findChild<QPlainTextEdit*>("Memo")->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.cell(w.rowOf("АСПИРИН"), Order), "9");
    // Closing before the check shows that both quantities reached the file, not just the cells.
    w.close();
    EXPECT_EQ(w.folder.orders().at("АНАЛЬГИН"), 8);
    EXPECT_EQ(w.folder.orders().at("АСПИРИН"), 9);
}

} // namespace
} // namespace pharm::test

namespace pharm::test {
namespace {

TEST(PriceFormHeader, AnUnreadablePriceDateShowsTheLineWithoutADate) {
    PriceWindowFixture w(pharmacy());
    w.open();
    // Replaces the stored date with a word that cannot be read as one, after the window has
    // already shown a good date.
    w.frame().ini().writeString("Price", "Date", "вчера");
    // Reads the date again and rewrites the label and the status bar; the good date shown at
    // opening must not remain.
    w.form()->RefreshHeader();
    EXPECT_EQ(w.form()->findChild<QLabel*>("Label5")->text(), "      прайс от    ");
    EXPECT_EQ(w.frame().statusText(engine::UserDialogs::Panel::PriceDate), "      прайс от    ");
    // The header also puts the search panel back to its opening text, without the space that
    // follows the colon once a search has been made.
    EXPECT_EQ(w.frame().statusText(engine::UserDialogs::Panel::Search), "Поиск :");
}

} // namespace
} // namespace pharm::test
