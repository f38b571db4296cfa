// The ordering aids over a started program: the name search in the other keyboard layout, the
// changes between two price lists, reordering from the archive, the flags on unsent archived
// orders and the checks before sending.
#include "enginefixture.h"
#include "pharm/engine/filters.h"
#include "pharm/engine/layoutsearch.h"
#include "pharm/engine/orderaids.h"
#include "pharm/engine/price.h"
#include "pharm/engine/pricechanges.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::PriceRow;
using pharm::test::priceRow;
using pharm::test::Program;

namespace {

using table::Table;

// A program started on a chosen list, with optional settings text added after the price date. Its
// helpers read and change the same tables the engine works on, so they share the list's current
// row with it.
struct AidProgram : Program {
    explicit AidProgram(const std::vector<PriceRow>& rows, const QString& settings = {})
        : Program(test::priceDateLine(QDate::currentDate()) + settings) {
        // The expected texts depend on this locale: amounts appear with a decimal comma, as in
        // "+2,50".
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        folders.createWorkingFolders();
        // The folders and the list have to be in place before start(), since the tests use the
        // open list right after construction.
        test::writePriceTable(data("price.dbf"), rows);
        start();
        // Drops what the start itself logged, so a test sees the entries of its own calls.
        ui.log.clear();
    }
    Table& main() const { return dm().MainTb; }
    QString current() const { return main().text(u"NAME").trimmed(); }
    // Replaces the installed list by `rows` as the installation leaves it: indexes built, the
    // price window shown on the whole list.
    void replaceList(const std::vector<PriceRow>& rows) {
        // The order matters: the table is closed before its file is written over, and opened again
        // before the indexes are built from the new rows.
        price().ClosePrice();
        test::writePriceTable(data("price.dbf"), rows);
        price().OpenPriceView();
        price().BuildPriceIndexes();
        price().ShowPrice();
    }
    void order(const QString& name, int qty) {
        // A failed ASSERT leaves this helper only; the calling test goes on with the failure
        // recorded. SetOrderQty works on the current row, which is why the name is located first.
        ASSERT_TRUE(main().locate(u"NAME", name)) << name.toStdString();
        price().SetOrderQty(qty);
    }
    // Gives -1 for a name the list does not have, as distinct from 0 for a row without an order.
    // It moves the current row, so check current() before calling it.
    int ordered(const QString& name) const {
        if (!main().locate(u"NAME", name))
            return -1;
        return int(main().integer(u"ORDER"));
    }
    // The braces in the tests fill these fields by position: code, name, manufacturer, price,
    // quantity.
    struct Line {
        QString code, name, mader;
        double price, q;
    };
    // An archived order written straight into the archive tables.
    void archive(int intNumber, const QDate& date, bool sent, const std::vector<Line>& lines) {
        TDM& d = dm();
        d.OrdersHTb.setFiltered(false);
        d.OrdersHTb.append();
        // IntNumber is the link between the order and its lines: the same value goes into each
        // line below.
        d.OrdersHTb.setInteger(u"IntNumber", intNumber);
        // The number the user sees: order 1 is called a1 in the messages checked below.
        d.OrdersHTb.setText(u"Number", QString("a%1").arg(intNumber));
        d.OrdersHTb.setDate(u"Date", date);
        d.OrdersHTb.setBoolean(u"Sent", sent);
        d.OrdersHTb.post();
        for (const Line& l : lines) {
            d.OrdersTTb.setFiltered(false);
            d.OrdersTTb.append();
            d.OrdersTTb.setInteger(u"IntNumber", intNumber);
            d.OrdersTTb.setText(u"MedicCode", l.code);
            d.OrdersTTb.setText(u"Name", l.name);
            d.OrdersTTb.setText(u"Mader", l.mader);
            d.OrdersTTb.setNumber(u"Price", l.price);
            d.OrdersTTb.setNumber(u"Q", l.q);
            d.OrdersTTb.post();
        }
    }
};

// The first letters matter. ЁЛКА and ЕЖЕВИКА tell "Ё" from "Е", ЖЕНЬШЕНЬ and ХОНДРОКСИД begin on
// punctuation keys, and NUROFEN is the one Latin name.
std::vector<PriceRow> searchRows() {
    return {priceRow("АСПИРИН", "БАЙЕР", 1, {}, 10, "A", "1"),
            priceRow("ЁЛКА ИГРУШКА", "ФАБРИКА", 1, {}, 10, "A", "2"),
            priceRow("ЖЕНЬШЕНЬ", "ЭВАЛАР", 1, {}, 10, "A", "3"),
            priceRow("ЕЖЕВИКА", "ЭВАЛАР", 1, {}, 10, "A", "4"),
            priceRow("NUROFEN", "RECKITT", 1, {}, 10, "A", "5"),
            priceRow("ХОНДРОКСИД", "НИЖФАРМ", 1, {}, 10, "A", "6")};
}

} // namespace

// Tests the mapping alone, without a list or a program, so the locale is set here. Each pair is
// checked in both directions; the last one shows that a space and a digit stay as they are.
TEST(LayoutMap, MapsTheKeysOfARussianKeyboardBothWays) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    struct Case {
        const char16_t* latin;
        const char16_t* cyrillic;
    } cases[] = {
        {u"FCGBHBY", u"АСПИРИН"},
        {u"[JYLHJRCBL", u"ХОНДРОКСИД"},
        {u";TYMITYM", u"ЖЕНЬШЕНЬ"},
        {u"`KRF", u"ЁЛКА"},
        {u"'DFKFH", u"ЭВАЛАР"},
        {u",B.", u"БИЮ"},
        {u"Q]", u"ЙЪ"},
        {u"N 5", u"Т 5"},
    };
    for (const Case& c : cases) {
        const QString latin = QString::fromUtf16(c.latin),
                      cyrillic = QString::fromUtf16(c.cyrillic);
        EXPECT_EQ(ToCyrillicLayout(latin), cyrillic) << latin.toStdString();
        EXPECT_EQ(ToLatinLayout(cyrillic), latin) << cyrillic.toStdString();
    }
    // Either case and the shifted keys give the same letters; the way back gives the keys.
    EXPECT_EQ(ToCyrillicLayout("fCgBhBy"), "АСПИРИН");
    // ":" is the shifted ";" and gives the same "Ж". The shift is lost on the way back, which
    // returns plain keys, as "ёжэ" shows below.
    EXPECT_EQ(ToCyrillicLayout(":\"<>~{}"), "ЖЭБЮЁХЪ");
    EXPECT_EQ(ToLatinLayout("аспирин"), "FCGBHBY");
    EXPECT_EQ(ToLatinLayout("ёжэ"), "`;'");
    // The alternatives: the other side first, then "Ё" read as "Е".
    EXPECT_EQ(LayoutAlternatives("`F"), (QStringList{"ЁА", "ЕА"}));
    // A text without "Ё" has a single alternative, the other layout; the reading with "Е" is added
    // only when there is an "Ё" to replace.
    EXPECT_EQ(LayoutAlternatives("ТГКЩ"), (QStringList{"NURO"}));
    EXPECT_EQ(LayoutAlternatives("ЁЖ"), (QStringList{"`;", "ЕЖ"}));
}

// Feeds the keys one at a time, because each may be taken as typed, taken in another reading or
// dropped, and the next key builds on the text that is left.
TEST(LayoutSearch, TypedInTheWrongLayoutTheGridSearchTakesTheMappedText) {
    // Keys typed one after another in the name search, the search text and the row after them.
    struct Case {
        const char16_t* settings;
        const char16_t* keys;
        const char16_t* text;
        const char16_t* row;
    } cases[] = {
        {u"", u"fcg", u"АСП", u"АСПИРИН"},
        {u"", u"FcG", u"АСП", u"АСПИРИН"},
        {u"", u"[jy", u"ХОН", u"ХОНДРОКСИД"},
        {u"", u";tym", u"ЖЕНЬ", u"ЖЕНЬШЕНЬ"}, // ";" reaches the search only for this aid
        {u"", u"`kr", u"ЁЛК", u"ЁЛКА ИГРУШКА"},
        {u"", u"тгкщ", u"NURO", u"NUROFEN"},
        {u"", u"ЁЖ", u"ЕЖ", u"ЕЖЕВИКА"},    // "Ё" typed matches the "Е" of the name
        {u"", u"fcgq", u"АСП", u"АСПИРИН"}, // "Й" continues no name: dropped, as always
        {u"", u"zzz", u"", u"NUROFEN"},     // no "Я..." either: every key dropped
        {u"LayoutSearch=0", u"fcg", u"", u"NUROFEN"},
        {u"LayoutSearch=0", u";", u"", u"NUROFEN"},
    };
    // The whole text is read anew, not just the last key. "Ё" alone finds ЁЛКА ИГРУШКА; "ЁЖ" then
    // fits no name, nor does "`;", so the text becomes "ЕЖ" and the row ЕЖЕВИКА.
    for (const Case& c : cases) {
        const QString settings = QString::fromUtf16(c.settings);
        // Without a settings section the aid is on, which the cases with empty settings rely on;
        // LayoutSearch=0 turns it off.
        AidProgram p(searchRows(),
                     settings.isEmpty() ? QString() : "[Settings]\r\n" + settings + "\r\n");
        // NUROFEN stands first in the list, so it is the row expected wherever every key is
        // dropped.
        p.main().first();
        for (QChar k : QString::fromUtf16(c.keys))
            p.price().SearchByName(k);
        const QString what = settings + " " + QString::fromUtf16(c.keys);
        EXPECT_EQ(p.price().SearchText, QString::fromUtf16(c.text)) << what.toStdString();
        EXPECT_EQ(p.current(), QString::fromUtf16(c.row)) << what.toStdString();
        if (!p.price().SearchText.isEmpty()) {
            EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Search),
                      "Поиск : " + p.price().SearchText);
        }
    }
}

// Compares two small lists in which each code stands for one kind of change or for a reason to
// report none, then saves the result and reads it back.
TEST(PriceChangesCompare, FindsEveryKindOfChangeByCode) {
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    test::TempDir tmp;
    // Puts the code first and fixes manufacturer and group, leaving what the cases vary: code,
    // name, price and stock.
    const auto row = [](const QString& code, const QString& name, double price, double q) {
        return priceRow(name, "М", price, {}, q, "G", code);
    };
    test::writePriceTable(tmp.file("old.dbf"),
                          {row("1", "ОСТАЛСЯ", 10, 5), row("2", "ДОРОЖЕ", 10, 5),
                           row("3", "ДЕШЕВЛЕ", 10, 5), row("4", "ПРИШЁЛ", 10, 0),
                           row("5", "КОНЧИЛСЯ", 10, 5), row("6", "УШЁЛ", 7.5, 5),
                           row("7", "ДОРОЖЕ И КОНЧИЛСЯ", 10, 5), row("", "БЕЗ КОДА", 1, 1),
                           row("8", "ДВАЖДЫ", 10, 5), row("8", "ДВАЖДЫ ВТОРОЙ", 99, 0),
                           row("9", "КОПЕЙКИ", 10.001, 5), row("11", "ПОЛКОПЕЙКИ", 10.125, 5),
                           row("12", "ВВЕРХ", 10.135, 5), row("13", "УДАЛЁН", 10, 5)});
    // Prices are compared after rounding to hundredths. Code 9 goes from 10.001 to 10.004, both
    // 10.00; code 11 from 10.125, rounded to 10.12, to 10.12: no change. Code 12 goes from 10.135,
    // rounded to 10.14, to 10.13 and counts as cheaper.
    test::writePriceTable(tmp.file("new.dbf"),
                          {row("10", "НОВЫЙ", 3, 1), row("2", "ДОРОЖЕ", 12.5, 5),
                           row("1", "ОСТАЛСЯ", 10, 7), row("3", "ДЕШЕВЛЕ", 9, 5),
                           row("4", "ПРИШЁЛ", 10, 2), row("5", "КОНЧИЛСЯ", 10, 0),
                           row("7", "ДОРОЖЕ И КОНЧИЛСЯ", 11, 0), row("", "БЕЗ КОДА", 2, 0),
                           row("8", "ДВАЖДЫ", 10, 5), row("9", "КОПЕЙКИ", 10.004, 5),
                           // Hundredths as the list shows them, a half to the even one.
                           row("11", "ПОЛКОПЕЙКИ", 10.12, 5), row("12", "ВВЕРХ", 10.13, 5),
                           // Listed twice in the new list, an old item and a new one.
                           row("2", "ДОРОЖЕ ВТОРОЙ", 99, 0), row("10", "НОВЫЙ ВТОРОЙ", 5, 0),
                           row("14", "УДАЛЁН", 10, 5)});
    // Deleted rows are no rows: the last of each list.
    for (const char* file : {"old.dbf", "new.dbf"}) {
        table::Table t;
        t.open(tmp.file(file));
        // The last rows are code 13 in the old list and 14 in the new one. If deleted rows were
        // counted, 13 would appear as gone and 14 as new.
        t.last();
        t.deleteRecord();
    }
    const PriceChanges c = PriceChanges::Compare(tmp.file("old.dbf"), tmp.file("new.dbf"));
    using K = PriceChange::Kind;
    using S = PriceChange::Stock;
    // The order of the cases is part of the expectation. A price of 0 stands for the list that
    // lacks the item. Stock counts only when it starts or ends: 5 to 7 for code 1 is no change.
    struct Case {
        const char* code;
        K kind;
        S stock;
        double oldPrice, newPrice;
        const char16_t* text;
    } cases[] = {
        {"10", K::New, S::Same, 0, 3, u"новый"},
        {"2", K::Up, S::Same, 10, 12.5, u"цена +2,50"},
        {"3", K::Down, S::Same, 10, 9, u"цена -1,00"},
        {"4", K::None, S::In, 10, 10, u"снова в наличии"},
        {"5", K::None, S::Out, 10, 10, u"нет в наличии"},
        {"7", K::Up, S::Out, 10, 11, u"цена +1,00, нет в наличии"},
        {"12", K::Down, S::Same, 10.14, 10.13, u"цена -0,01"},
        {"6", K::Gone, S::Same, 7.5, 0, u"нет в прайсе"},
    };
    ASSERT_EQ(c.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        // find() returns a pointer into items(), so the position can be checked by comparing
        // addresses; the pointer is good only as long as `c` is.
        const PriceChange* f = c.find(QString(k.code));
        ASSERT_NE(f, nullptr) << k.code;
        EXPECT_EQ(&c.items()[i], f) << "new list's order, then the items gone: " << k.code;
        EXPECT_EQ(f->kind, k.kind) << k.code;
        EXPECT_EQ(f->stock, k.stock) << k.code;
        EXPECT_DOUBLE_EQ(double(f->oldPrice), k.oldPrice) << k.code;
        EXPECT_DOUBLE_EQ(double(f->newPrice), k.newPrice) << k.code;
        EXPECT_EQ(f->text(), QString::fromUtf16(k.text)) << k.code;
    }
    // An item that is gone can have its name from the old list only. The next two names belong to
    // codes listed twice and come from the first row.
    EXPECT_EQ(c.find(QString("6"))->name, "УШЁЛ");
    EXPECT_EQ(c.find(QString("2"))->name, "ДОРОЖЕ");
    EXPECT_EQ(c.find(QString("10"))->name, "НОВЫЙ");
    // Unchanged, a code listed twice (the first row counts), no code, a change under a kopeck.
    for (const char* code : {"1", "8", "", "9", "11", "13", "14"})
        EXPECT_EQ(c.find(QString(code)), nullptr) << code;
    EXPECT_EQ(c.summary(), "Изменений в прайсе: 8");
    // The numbers add up to 9 although 8 items changed: code 7 is both dearer and out of stock and
    // is counted under each.
    EXPECT_EQ(c.details(),
              "новых 1, нет в прайсе 1, дороже 2, дешевле 2, снова в наличии 1, нет в наличии 2");

    // The table beside the list reads back the same; a missing or broken one reads as none.
    c.Save(tmp.file("Changes.dbf"));
    const PriceChanges back = PriceChanges::Load(tmp.file("Changes.dbf"));
    ASSERT_EQ(back.size(), c.size());
    for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_EQ(back.items()[i].code, c.items()[i].code);
        // text() is made from the kind, the price difference and the stock, so comparing it covers
        // those as well.
        EXPECT_EQ(back.items()[i].text(), c.items()[i].text());
        EXPECT_EQ(back.items()[i].name, c.items()[i].name);
    }
    EXPECT_TRUE(PriceChanges::Load(tmp.file("none.dbf")).isEmpty());
    QFile junk(tmp.file("junk.dbf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a table");
    // Closing flushes the bytes to disk, so that Load really meets a file with wrong content and
    // not an empty one.
    junk.close();
    EXPECT_TRUE(PriceChanges::Load(tmp.file("junk.dbf")).isEmpty());
    EXPECT_EQ(PriceChanges().summary(), "Изменений в прайсе нет");
}

// In this list "А" has become cheaper, from 2 to 1, "Б" is new and "В" is unchanged, so the view
// has two rows to show.
TEST(PriceChangesView, ShowsOnlyTheChangedItemsUntilAnotherFilterTakesOver) {
    AidProgram p({priceRow("А", "М", 1, {}, 5, "G", "1"), priceRow("Б", "М", 1, {}, 5, "H", "2"),
                  priceRow("В", "М", 1, {}, 5, "G", "3")});
    test::TempDir tmp;
    test::writePriceTable(tmp.file("old.dbf"), {priceRow("А", "М", 2, {}, 5, "G", "1"),
                                                priceRow("В", "М", 1, {}, 5, "G", "3")});
    p.price().SetChanges(PriceChanges::Compare(tmp.file("old.dbf"), p.data("price.dbf")));
    // Walks the rows the current filter lets through and leaves the list at its end.
    const auto names = [&p] {
        QStringList out;
        for (p.main().first(); !p.main().eof(); p.main().next())
            out << p.current();
        return out;
    };
    p.price().SetChangesView(true);
    EXPECT_EQ(names(), (QStringList{"А", "Б"}));
    p.price().SetOrderView(true); // any other filter ends it
    EXPECT_FALSE(p.price().ChangesView);
    // Switching the other filter off brings back the whole list, not the view of the changes that
    // it replaced.
    p.price().SetOrderView(false);
    EXPECT_EQ(names(), (QStringList{"А", "Б", "В"}));
    p.price().SetChangesView(true);
    p.price().SetChangesView(false);
    // Leaving the view must switch the filter off altogether, not just widen it.
    EXPECT_FALSE(p.main().filtered());
    EXPECT_EQ(names().size(), 3);
}

namespace {

std::vector<PriceRow> reorderRows() {
    // The list now: ANALGIN dearer, NOSHPA with 3 left, VALIDOL out of stock, ASPIRIN under a
    // new code but the same name and manufacturer; CITRAMON is gone.
    return {priceRow("АНАЛЬГИН", "ФАРМ", 12, {}, 100, "G", "100001"),
            priceRow("НО-ШПА", "ХИНОИН", 50, {}, 3, "G", "100002"),
            priceRow("ВАЛИДОЛ", "ФАРМ", 8, {}, 0, "G", "100003"),
            priceRow("АСПИРИН", "БАЙЕР", 5, {}, 40, "G", "200009"),
            priceRow("БИНТ", "ФАРМ", 20, {}, 10, "G", "100005")};
}

// Prices and quantities at the time of the order. Against the list above, АНАЛЬГИН went from 10 to
// 12 and НО-ШПА asks for 5 where 3 are left. АСПИРИН has another code now and can be found by name
// and manufacturer only.
std::vector<AidProgram::Line> archivedLines() {
    return {{"100001", "АНАЛЬГИН", "ФАРМ", 10, 2},
            {"100002", "НО-ШПА", "ХИНОИН", 50, 5},
            {"100003", "ВАЛИДОЛ", "ФАРМ", 8, 1},
            {"100004", "АСПИРИН", "БАЙЕР", 5, 4},
            {"100006", "ЦИТРАМОН", "ФАРМ", 3, 10}};
}

} // namespace

TEST(Reorder, PutsTheArchivedQuantitiesIntoTheListAndSaysWhatCouldNotBeOrdered) {
    AidProgram p(reorderRows());
    p.archive(1, QDate::currentDate().addDays(-30), true, archivedLines());
    // ReorderArchived is given no order number: it takes the order that is current in the archive
    // table.
    p.dm().OrdersHTb.first();
    const ReorderResult r = ReorderArchived(p.dm());
    ASSERT_TRUE(r.done);
    using O = ReorderLine::Outcome;
    // One case for each archived line, in the archive's order. The -1 for ЦИТРАМОН is what
    // ordered() gives for a name not in the list.
    struct Case {
        const char16_t* name;
        O outcome;
        int ordered;
        bool dearer;
    } cases[] = {
        {u"АНАЛЬГИН", O::Ordered, 2, true},   {u"НО-ШПА", O::Cut, 3, false},
        {u"ВАЛИДОЛ", O::NoStock, 0, false},   {u"АСПИРИН", O::Ordered, 4, false},
        {u"ЦИТРАМОН", O::Missing, -1, false},
    };
    ASSERT_EQ(r.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const QString name = QString::fromUtf16(cases[i].name);
        EXPECT_EQ(r.lines[i].name, name);
        EXPECT_EQ(r.lines[i].outcome, cases[i].outcome) << name.toStdString();
        EXPECT_EQ(r.lines[i].dearer, cases[i].dearer) << name.toStdString();
        EXPECT_EQ(p.ordered(name), cases[i].ordered) << name.toStdString();
    }
    // БИНТ is in the list but not in the archived order, so it must stay without a quantity.
    EXPECT_EQ(p.ordered("БИНТ"), 0);
    // The 3 of 5 counts the two lines ordered in full and the one that was cut. АНАЛЬГИН is
    // ordered and still reported, since its price rose.
    EXPECT_EQ(p.ui.log.last(), "message: Заказ a1 перенесён в прайс-лист: позиций 3 из 5.\n\n"
                               "Нет в прайс-листе:\n  ЦИТРАМОН (ФАРМ)\n\n"
                               "Нет на складе:\n  ВАЛИДОЛ (ФАРМ)\n\n"
                               "Заказано меньше (остаток на складе):\n  НО-ШПА (ХИНОИН): 3 из 5\n\n"
                               "Подорожало:\n  АНАЛЬГИН (ФАРМ): было 10,00, стало 12,00");
    // The total uses the prices of the present list, 12 and not the archived 10: 24 + 150 + 20 =
    // 194.
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), OrderTotalText(2 * 12 + 3 * 50 + 4 * 5));
}

TEST(Reorder, AsksBeforeAddingToAnOrderAlreadyTyped) {
    // Each answer gets a program of its own, so the quantities added after Yes cannot mix with the
    // other run.
    for (const bool yes : {false, true}) {
        AidProgram p(reorderRows());
        p.archive(1, QDate::currentDate(), false, {{"100005", "БИНТ", "ФАРМ", 20, 4}});
        p.order("БИНТ", 3);
        p.order("АНАЛЬГИН", 1);
        p.ui.log.clear();
        p.ui.answers = {yes};
        p.dm().OrdersHTb.first();
        EXPECT_EQ(ReorderArchived(p.dm()).done, yes);
        // The question has to be the first entry, before any other message about the order.
        EXPECT_EQ(p.ui.log.first(),
                  "confirm: В прайс-листе уже есть заказ.\nДобавить к нему заказ a1?");
        // Nothing typed is lost: No changes nothing, Yes adds (cut to the stock of 10).
        EXPECT_EQ(p.ordered("БИНТ"), yes ? 7 : 3);
        // АНАЛЬГИН is not in the archived order, so its typed quantity stays the same with either
        // answer.
        EXPECT_EQ(p.ordered("АНАЛЬГИН"), 1);
    }
}

TEST(ArchiveFlags, MarkOnlyUnsentOrdersWithDearerOrVanishedItems) {
    AidProgram p(reorderRows());
    p.archive(1, QDate::currentDate(), false, archivedLines()); // 1 dearer, 1 gone
    p.archive(2, QDate::currentDate(), true, archivedLines());  // sent: never flagged
    p.archive(3, QDate::currentDate(), false, {{"100005", "БИНТ", "ФАРМ", 20, 1}});
    p.archive(4, QDate::currentDate(), false,
              {{"100002", "НО-ШПА", "ХИНОИН", 51, 1}, {"", "ВАТА", "ФАРМ", 1, 1}});
    // The result is keyed by IntNumber. Order 3 gets no entry, because БИНТ still costs 20.
    const auto flags = FlagUnsentOrders(p.dm());
    ASSERT_EQ(flags.size(), 2);
    // АНАЛЬГИН is the dearer one and ЦИТРАМОН the missing one. ВАЛИДОЛ, out of stock, and АСПИРИН,
    // found by name under its new code, add to neither count.
    EXPECT_EQ(flags.value(1).dearer, 1);
    EXPECT_EQ(flags.value(1).missing, 1);
    EXPECT_EQ(flags.value(1).text(), "Подорожало позиций: 1, нет в прайсе: 1");
    // The item missing here is ВАТА, which has no code and no such name in the list. A count of
    // zero is left out of the text.
    EXPECT_EQ(flags.value(4).text(), "Нет в прайсе: 1"); // cheaper now is no flag
}

TEST(SendChecks, FlagWhatDeservesASecondLook) {
    // A fixed day, also handed to the check below, keeps cases such as "06.26" from depending on
    // when the test runs.
    const QDate today(2026, 6, 15);
    // Writes a date as a day number, one of the two spellings a list may use; the cases with
    // "06.26" use the month and year.
    const auto shelf = [](int days) {
        return QString::number(DayNumber(QDate(2026, 6, 15).addDays(days)));
    };
    // The quantities ordered are 5, 0 and 40, a sum of 10 * 5 + 5 * 40 = 250: under MinSum=500 and
    // over MinSum=200. The 40 is what exceeds MaxQty=30.
    auto rows = [&](const QString& aLife, const QString& bLife) {
        std::vector<PriceRow> r{priceRow("АНАЛЬГИН", "ФАРМ", 10, 5, 100, "G", "100001"),
                                priceRow("БИНТ", "ФАРМ", 20, 0, 100, "G", "100002"),
                                priceRow("ВАТА", "ФАРМ", 5, 40, 100, "G", "100003")};
        r[0].bestBefore = aLife;
        r[1].bestBefore = bLife;
        r[2].bestBefore = "12.30";
        return r;
    };
    // By default a shelf life of 180 days is flagged and one of 181 is not. "06.26" ends 15 days
    // after the fixed date, "07.27" more than a year after it.
    struct Case {
        const char16_t* settings;
        QString aLife;
        bool repeat;
        std::vector<std::pair<SendFlag::Kind, QString>> flags;
    } cases[] = {
        {u"", shelf(181), false, {}},
        {u"", shelf(180), false, {{SendFlag::Kind::ShelfLife, "АНАЛЬГИН"}}},
        {u"", "06.26", false, {{SendFlag::Kind::ShelfLife, "АНАЛЬГИН"}}},
        {u"", "07.27", false, {}},
        {u"ShelfDays=0", shelf(-5), false, {}},
        {u"MaxQty=30", "07.27", false, {{SendFlag::Kind::Quantity, "ВАТА"}}},
        {u"", "07.27", true, {{SendFlag::Kind::Repeated, "АНАЛЬГИН"}}},
        {u"RepeatDays=0", "07.27", true, {}},
        {u"MinSum=500", "07.27", false, {{SendFlag::Kind::MinSum, ""}}},
        {u"MinSum=200", "07.27", false, {}},
    };
    for (const Case& c : cases) {
        const QString settings = QString::fromUtf16(c.settings);
        // БИНТ has one day left in every case but is not ordered, so it must never be flagged.
        AidProgram p(rows(c.aLife, shelf(1)), "[Settings]\r\n" + settings + "\r\n");
        if (c.repeat) {
            // Of the three orders only this one counts as a repeat: it was sent and is 7 days old.
            // The next is 8 days old and the last was not sent, so ВАТА gets no flag.
            p.archive(1, today.addDays(-7), true, {{"100001", "АНАЛЬГИН", "ФАРМ", 10, 1}});
            p.archive(2, today.addDays(-8), true, {{"100003", "ВАТА", "ФАРМ", 5, 1}});
            p.archive(3, today, false, {{"100003", "ВАТА", "ФАРМ", 5, 1}});
        }
        const std::vector<SendFlag> flags = CheckOrderBeforeSend(p.dm(), today);
        const std::string what = (settings + " " + c.aLife).toStdString();
        ASSERT_EQ(flags.size(), c.flags.size()) << what;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            EXPECT_EQ(flags[i].kind, c.flags[i].first) << what;
            EXPECT_EQ(flags[i].name, c.flags[i].second) << what;
            // A flag on a row carries its record number; the one for the minimum sum concerns the
            // whole order and has neither a name nor a row.
            EXPECT_EQ(flags[i].recNo != 0, !c.flags[i].second.isEmpty()) << what;
        }
    }
}

// With MaxQty=1 the quantities 2 and 3 are flagged and АНАЛЬГИН, not ordered, is not. The answer
// false means going back to the list.
TEST(SendChecks, GoingBackWritesNothingAndSelectsTheFirstFlaggedRow) {
    AidProgram p({priceRow("АНАЛЬГИН", "ФАРМ", 10, 0, 100, "G", "1"),
                  priceRow("БИНТ", "ФАРМ", 20, 2, 100, "G", "2"),
                  priceRow("ВАТА", "ФАРМ", 5, 3, 100, "H", "3")},
                 "[Settings]\r\nMaxQty=1\r\nShelfDays=0\r\n");
    p.main().setFilter("FGroup='H'"); // the first flagged row is not shown: the filter goes
    p.main().setFiltered(true);
    p.ui.reviewAnswers = {false};
    p.price().SendCurrentOrder();
    // Asserted, because the next line reads the first element.
    ASSERT_EQ(p.ui.reviews.size(), 1u);
    EXPECT_EQ(p.ui.reviews[0].size(), 2u);
    EXPECT_EQ(p.current(), "БИНТ");
    EXPECT_FALSE(p.main().filtered());
    // An empty log means the user is told neither that the order was sent nor that sending failed.
    EXPECT_TRUE(p.ui.log.isEmpty()) << p.ui.log.join('\n').toStdString();
    EXPECT_TRUE(QDir(p.folders.upload()).entryList(QDir::Files).isEmpty());
    // The order stays in the list as typed, so it can be corrected and sent again.
    EXPECT_EQ(p.ordered("БИНТ"), 2);
}

TEST(ShelfLife, ReadsTheListsTwoSpellings) {
    // A month and year stand for the last day of that month; the next line does so for February of
    // a leap year, with a month of one digit.
    EXPECT_EQ(ShelfLifeEnd("01.27"), QDate(2027, 1, 31));
    EXPECT_EQ(ShelfLifeEnd("2.28"), QDate(2028, 2, 29));
    // A bare number counts days from 30 December 1899: 45000 is 15 March 2023.
    EXPECT_EQ(ShelfLifeEnd("45000"), QDate(1899, 12, 30).addDays(45000));
    // Anything else gives an invalid date rather than a guess: a 13th month, letters, a third
    // part, and also "0", although it is a number.
    for (const char* bad : {"", "13.27", "ab", "0", "1.2.3"})
        EXPECT_FALSE(ShelfLifeEnd(bad).isValid()) << bad;
}
