// The price engine on a real price.dbf in a started program folder.
#include "enginefixture.h"
#include "pharm/cp1251.h"
#include "pharm/engine/price.h"
#include "pharm/table/table.h"

#include <QLocale>

#include <functional>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::PriceRow;
using pharm::test::priceRow;
using pharm::test::Program;
using pharm::test::xbread;

namespace {

using table::Table;

// The entry the log holds for this dialog: its text, then its kind in brackets. The tests compare
// it exactly, so the line break must keep its order here, \n before \r.
const QString kShortfall = "dialog: На складе нет нужного\n\rколичества [information]";

// A started program with a price list received today and these settings.
struct PriceProgram : Program {
    // The settings are appended to the price date line, so a test passes whole sections with their
    // line ends, such as "[Settings]\r\nDiscount=10\r\n".
    explicit PriceProgram(const std::vector<PriceRow>& rows, const QString& settings = {})
        : Program(test::priceDateLine(QDate::currentDate()) + settings) {
        // The order of these steps matters: the folders must exist before the table is written
        // into them, and the table must be in place before start() opens it. Clearing the log last
        // leaves each test with only the messages of its own actions.
        folders.createWorkingFolders();
        test::writePriceTable(data("price.dbf"), rows);
        start();
        ui.log.clear();
    }
    Table& main() const { return dm().MainTb; }
    // The current price row's name.
    QString current() const { return main().text(u"NAME"); }
    // Moves the main view as well as looking, so what follows works on the row found. Callers
    // assert the result, since a miss would leave them testing another row.
    bool go(const QString& name) const { return main().locate(u"NAME", name); }
};

// The file order differs from both index orders. By name it is ANALGIN (5), АСКОРБИНОВАЯ К-ТА,
// АСПИРИН, АСПИРИН УПСА, Аспирин кардио, БИСЕПТОЛ; by manufacturer ZENTIVA, АСФАРМА, БАЙЕР twice,
// ПОЛЬФА, УПСА. A search in file order would meet АСПИРИН УПСА before АСПИРИН and fail the tests.
std::vector<PriceRow> searchRows() {
    return {priceRow("БИСЕПТОЛ", "ПОЛЬФА", 1, {}, 10, "B"),
            priceRow("АСПИРИН УПСА", "УПСА", 1, {}, 10, "A"),
            priceRow("АСКОРБИНОВАЯ К-ТА", "АСФАРМА", 1, {}, 10, "A"),
            priceRow("АСПИРИН", "БАЙЕР", 1, {}, 10, "A"),
            priceRow("ANALGIN (5)", "ZENTIVA", 1, {}, 10, "C"),
            priceRow("Аспирин кардио", "БАЙЕР", 1, {}, 10, "A")};
}

} // namespace

// Backspace (8) is the one control character accepted here; tab, carriage return and escape are
// refused. The euro sign and « pass because Windows-1251 has codes for them, while ß, 中 and a lone
// surrogate have none and must not slip in as some replacement character.
TEST(PriceSearch, AcceptedCharactersAreJudgedByTheirWindows1251Codes) {
    struct Case {
        char16_t ch;
        bool accepted;
    } cases[] = {
        {8, true},     {' ', true},  {'(', true},   {')', true},    {'*', true},     {'-', true},
        {'0', true},   {'9', true},  {'A', true},   {'z', true},    {'[', true},     {u'а', true},
        {u'Я', true},  {u'ё', true}, {u'Ё', true},  {u'€', true},   {u'«', true},    {'!', false},
        {'.', false},  {',', false}, {'+', false},  {'/', false},   {'@', false},    {'\t', false},
        {'\r', false}, {27, false},  {u'ß', false}, {u'中', false}, {0xD800, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPrice::AcceptsSearchChar(QChar(c.ch)), c.accepted) << int(c.ch);
}

// AddSearchChar changes only the text and looks nothing up, so no price list is needed. The steps
// share one TPrice and each expected text builds on the one before. A refused '!' leaves АСПИ as
// it is, and backspace on an empty text keeps it empty.
TEST(PriceSearch, TypedTextGrowsInUpperCaseAndShrinksWithBackspace) {
    Program p;
    p.start();
    TPrice& price = p.price();
    struct Step {
        char16_t ch;
        const char16_t* text;
    } steps[] = {{u'а', u"А"}, {u'с', u"АС"},   {u'п', u"АСП"},  {u'и', u"АСПИ"},  {'!', u"АСПИ"},
                 {8, u"АСП"},  {u'ё', u"АСПЁ"}, {'z', u"АСПЁZ"}, {'(', u"АСПЁZ("}, {8, u"АСПЁZ"},
                 {8, u"АСПЁ"}, {8, u"АСП"},     {8, u"АС"},      {8, u"А"},        {8, u""},
                 {8, u""},     {' ', u" "}};
    for (const Step& s : steps) {
        price.AddSearchChar(QChar(s.ch));
        EXPECT_EQ(price.SearchText, QString::fromUtf16(s.text)) << int(s.ch);
    }
}

TEST(PriceSearch, TypingMovesToTheFirstNameInTheCurrentOrder) {
    PriceProgram p(searchRows());
    TPrice& price = p.price();
    // Two names begin with АСПИ in capitals. The name order puts АСПИРИН first although АСПИРИН
    // УПСА stands earlier in the file, so the row reached shows that the index is followed.
    for (char16_t ch : {u'а', u'с', u'п', u'и'})
        price.SearchByName(QChar(ch));
    EXPECT_EQ(price.SearchText, "АСПИ");
    EXPECT_EQ(p.current(), "АСПИРИН");
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Search), "Поиск : АСПИ");

    // A character after which nothing matches is dropped at once; the row stays.
    price.SearchByName(QChar(u'щ'));
    EXPECT_EQ(price.SearchText, "АСПИ");
    EXPECT_EQ(p.current(), "АСПИРИН");
    // Letter case counts: "Аспирин кардио" does not begin with "АСПИРИН К".
    for (char16_t ch : {u'р', u'и', u'н', u' ', u'к'})
        price.SearchByName(QChar(ch));
    // The space was kept because АСПИРИН УПСА still matches it; only the К was dropped. The У
    // typed next therefore makes "АСПИРИН У", not "АСПИРИН КУ".
    EXPECT_EQ(price.SearchText, "АСПИРИН ");
    price.SearchByName(QChar(u'у'));
    EXPECT_EQ(p.current(), "АСПИРИН УПСА");

    // In the manufacturer order the first match is another row.
    price.SearchText.clear();
    // The text is emptied by hand first, so that the next letters begin a new search instead of
    // extending "АСПИРИН У".
    price.SetSortIndex("Mader");
    for (char16_t ch : {u'а', u'с'})
        price.SearchByName(QChar(ch));
    EXPECT_EQ(p.current(), "АСКОРБИНОВАЯ К-ТА"); // АСФАРМА before БАЙЕР
    // Backspace to nothing: the first row of the order.
    price.SearchByName(QChar(8));
    price.SearchByName(QChar(8));
    EXPECT_EQ(price.SearchText, "");
    EXPECT_EQ(p.current(), "ANALGIN (5)"); // ZENTIVA: Latin sorts before Cyrillic
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Search), "Поиск : ");
    // A filter narrows the search.
    price.SetSortIndex("Name");
    // Setting the expression and switching the filter on are separate steps. With only group B
    // visible, no name begins with А, so the letter is dropped and the view stands on БИСЕПТОЛ,
    // the one row left.
    p.main().setFilter("FGroup = 'B'");
    p.main().setFiltered(true);
    price.SearchByName(QChar(u'а'));
    EXPECT_EQ(price.SearchText, "");
    EXPECT_EQ(p.current(), "БИСЕПТОЛ");
}

// The program folder's path contains a blank, which the first check confirms; otherwise the test
// would prove nothing about building index files under such a path. The name index must be listed
// first and be the one in use after the start.
TEST(PriceIndexes, BothIndexesAreBuiltInAFolderWithBlanksAndSelectTheNameOrder) {
    PriceProgram p(searchRows());
    TPrice& price = p.price();
    EXPECT_TRUE(p.exe().contains(' '));
    const QStringList files = p.main().indexFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0].endsWith("/Data/name.ndx")) << files[0].toStdString();
    EXPECT_TRUE(files[1].endsWith("/Data/mader.ndx")) << files[1].toStdString();
    EXPECT_EQ(p.main().index().toUpper(), "NAME");

    // The steps run in sequence on one view. Only the exact spelling "Name" brings back the name
    // order; after "Mader", both "Price" and "NAME" leave the MADER tag in use. SortField records
    // the key as given in every case, so it can differ from the tag.
    struct Case {
        const char* key;
        const char* tag;
    } cases[] = {{"Mader", "MADER"}, {"Price", "MADER"}, {"NAME", "MADER"}, {"Name", "NAME"}};
    for (const Case& c : cases) {
        price.SetSortIndex(c.key);
        EXPECT_EQ(price.SortField, c.key);
        EXPECT_EQ(p.main().index().toUpper(), c.tag) << c.key;
    }
    // Built again after a name changed: read by another reader, in key order.
    p.main().first();
    // The last key above was "Name", so first() stands on ANALGIN (5). Renamed to ЯД, that row
    // must move from the start of the name index to its end, while its manufacturer ZENTIVA still
    // leads the other index.
    p.main().edit();
    p.main().setText(u"NAME", "ЯД");
    p.main().post();
    price.BuildPriceIndexes();
    p.stop();
    QStringList names;
    // Each line of the walk has the key after its first tab, and section('\t', 1) keeps all that
    // follows it. The program is stopped beforehand, so the reader sees what was left on disk.
    for (const QString& line : xbread({"walk", p.data("price.dbf"), p.data("name.ndx")}))
        names << line.section('\t', 1);
    // Capitals sort before small letters, which puts "Аспирин кардио" after "АСПИРИН УПСА" and not
    // next to "АСПИРИН".
    EXPECT_EQ(names, (QStringList{"АСКОРБИНОВАЯ К-ТА", "АСПИРИН", "АСПИРИН УПСА", "Аспирин кардио",
                                  "БИСЕПТОЛ", "ЯД"}));
    QStringList maders;
    for (const QString& line : xbread({"walk", p.data("price.dbf"), p.data("mader.ndx")}))
        maders << line.section('\t', 1);
    // БАЙЕР appears twice because the index keeps an entry for each row, not one for each distinct
    // key.
    EXPECT_EQ(maders, (QStringList{"ZENTIVA", "АСФАРМА", "БАЙЕР", "БАЙЕР", "ПОЛЬФА", "УПСА"}));
}

// Nine rows give five groups. Case separates "A" from "a", and the order goes by character code,
// so "a" comes after "B"; rows without a group share one empty entry.
TEST(PriceGroups, EveryDistinctGroupOnceInNameOrder) {
    std::vector<PriceRow> rows;
    for (const char* g : {"B", "B", "A", "B", "", "", "a", "AB", "A"})
        rows.push_back(priceRow("X", "Y", 1, {}, 1, g));
    PriceProgram p(rows);
    p.price().RebuildGroups();
    QStringList groups;
    Table& fg = p.dm().FGroup;
    for (fg.first(); !fg.eof(); fg.next())
        groups << fg.text(u"Name");
    EXPECT_EQ(groups, (QStringList{"", "A", "AB", "B", "a"}));
    // Again, on a list narrowed by a filter: only its groups.
    p.main().setFilter("FGroup = 'B'");
    p.main().setFiltered(true);
    // The rebuild walks the rows the main view shows, filter included, and replaces the earlier
    // groups instead of adding to them. Of the five groups only B may remain, both in the table
    // and in its index.
    p.price().RebuildGroups();
    fg.first();
    EXPECT_EQ(fg.text(u"Name"), "B");
    p.stop();
    EXPECT_EQ(xbread({"rows", p.data("FGroup.dbf")}), QStringList{"NAME=B"});
    EXPECT_EQ(xbread({"walk", p.data("FGroup.dbf"), p.data("FGroup.cdx"), "NAME"}).size(), 1);
}

// Checks the stored index itself, read after the program has stopped, where the test above walks
// the open table. A duplicate entry for B would show here as a fourth key.
TEST(PriceGroups, RepeatedGroupsListOnceInIndexOrderWithTheEmptyGroupFirst) {
    std::vector<PriceRow> rows;
    for (const char* g : {"B", "A", "B", ""})
        rows.push_back(priceRow("X", "Y", 1, {}, 1, g));
    PriceProgram p(rows);
    p.price().RebuildGroups();
    p.stop();
    QStringList keys;
    for (const QString& line : xbread({"walk", p.data("FGroup.dbf"), p.data("FGroup.cdx"), "NAME"}))
        keys << line.section('\t', 1);
    EXPECT_EQ(keys, (QStringList{"", "A", "B"}));
}

TEST(PriceOrder, TheTotalTakesTheDiscountOnceAndShowsInTheThirdPanel) {
    PriceProgram p({priceRow("АСПИРИН", "БАЙЕР", 12.50, 2, 10, "A"),
                    priceRow("БИСЕПТОЛ", "ПОЛЬФА", 3.20, 1, 10, "B"),
                    priceRow("ЦИТРАМОН", "ДАРНИЦА", 7.00, {}, 10, "B")},
                   "[Settings]\r\nDiscount=10\r\n");
    TPrice& price = p.price();
    EXPECT_TRUE(price.HasOrder());
    // 12.50 x 2 + 3.20 x 1 = 28.20, less 10% = 25.38. ЦИТРАМОН has no quantity and adds nothing.
    EXPECT_NEAR(double(price.ShowOrderTotal(p.dm().CustInfo())), 25.38, 1e-12);
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "Сумма : 25,38");

    price.ClearOrder();
    EXPECT_FALSE(price.HasOrder());
    EXPECT_EQ(price.ShowOrderTotal(p.dm().CustInfo()), 0);
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "Сумма : 0,00");
    // The price view sees the cleared quantities.
    for (p.main().first(); !p.main().eof(); p.main().next())
        EXPECT_FALSE(p.dm().MainTbCalcFields().Sum.has_value()) << p.current().toStdString();
    // Nothing asked, nothing checked against the stock while clearing.
    EXPECT_EQ(p.ui.log, QStringList{});
    p.stop();
    // A cleared quantity may be stored as zero or as an empty field; both mean not ordered. The
    // tabs around the value keep ORDER=0 from matching a longer number.
    for (const QString& row : xbread({"rows", p.data("price.dbf")}))
        EXPECT_TRUE(row.contains("\tORDER=0\t") || row.contains("\tORDER=\t")) << row.toStdString();
}

// A quantity equal to the stock passes; anything above it is cut to the whole units in stock and
// reported. With 2.5 in stock, 3 becomes 2 with a message but 2 is kept without one, and 0.99 in
// stock allows nothing. Text that reads as a number, such as "12", counts as that number.
TEST(PriceOrder, APostAboveTheStockIsCutToTheStock) {
    struct Case {
        double stock;
        QVariant typed;
        int kept;
        bool message;
    } cases[] = {
        {5, 5, 5, false},
        {5, 6, 5, true},
        {5, 0, 0, false},
        {2.5, 3, 2, true},
        {2.5, 2, 2, false},
        {0, 1, 0, true},
        {0.99, 1, 0, true},
        {100, "12", 12, false},
        // Longer than ORDER (N 5) holds: still cut to the stock, with the message.
        {50, 123456, 50, true},
        {50, 999999, 50, true},
        {50, "123456", 50, true},
        {2.5, 100000, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stock);
        SCOPED_TRACE(c.typed.toString().toStdString());
        // A fresh program for each case, so the log and the total hold nothing of the case before.
        PriceProgram p({priceRow("АСПИРИН", "БАЙЕР", 10.00, {}, c.stock, "A")});
        p.price().SetOrderQty(c.typed);
        EXPECT_EQ(p.price().GetOrderQty().toInt(), c.kept);
        EXPECT_EQ(p.ui.log, c.message ? QStringList{kShortfall} : QStringList{});
        // At a price of 10.00 and no discount the total is ten times the quantity kept. The
        // largest is 500, so no group separator is needed in the expected text.
        const QString total = QString("Сумма : %1,00").arg(c.kept * 10);
        EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), total);
        p.stop();
        // The closing tab matters: without it "ORDER=5" would also be found in a row that stored
        // 50.
        EXPECT_TRUE(xbread({"rows", p.data("price.dbf")})
                        .value(0)
                        .contains(QString("\tORDER=%1\t").arg(c.kept)));
    }
}

// The typed 5 is posted first and the cut to 2 follows as a second change of the same record. A
// listener on the other view must therefore accept a passing value above the stock and take the
// last one as final.
TEST(PriceOrder, TheOtherPriceViewHearsBothTheTypedQuantityAndTheCut) {
    PriceProgram p({priceRow("АСПИРИН", "БАЙЕР", 10.00, {}, 2, "A")});
    Table& service = p.dm().ServiceTb;
    std::vector<std::int64_t> heard;
    const Table::Subscription s = service.onRecordChanged([&](Table& v, std::uint32_t r) {
        // The value is read through the record number handed in, because the changed record need
        // not be the one this view stands on.
        heard.push_back(v.record(r).integer(v.field(u"ORDER")));
    });
    p.price().SetOrderQty(5);
    EXPECT_EQ(heard, (std::vector<std::int64_t>{5, 2}));
}

// Here the stock of 1000000 allows 123456, so there is nothing to cut to, but the field holds only
// five digits. The post is given up, the old 4 stays and the table returns to Browse, so no
// half-made edit is left open for the next action.
TEST(PriceOrder, AQuantityThatCannotBeStoredLeavesTheRowAsItWas) {
    PriceProgram p({priceRow("АСПИРИН", "БАЙЕР", 10.00, 4, 1000000, "A")});
    TPrice& price = p.price();
    for (const QVariant& v : {QVariant(123456), QVariant("много")}) {
        price.SetOrderQty(v);
        EXPECT_EQ(price.GetOrderQty().toInt(), 4) << v.toString().toStdString();
        EXPECT_EQ(p.main().state(), table::State::Browse);
    }
    // Never silently: a number within the stock that the field cannot hold is refused aloud.
    EXPECT_EQ(p.ui.log,
              QStringList{"message: Количество 123456 слишком велико для заказа и не принято."});
    // An empty value empties the quantity: no amount, no order.
    price.SetOrderQty(QVariant());
    EXPECT_FALSE(price.GetOrderQty().isValid());
    EXPECT_FALSE(p.dm().MainTbCalcFields().Sum.has_value());
    EXPECT_FALSE(price.HasOrder());
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "Сумма : 0,00");
}

// The fields are worked out anew at each call. First 10.125 less 10% is 9.1125, rounded to 9.11;
// 9.11 x 1.3 = 11.843 and 9.11 x 3 = 27.33.
TEST(PriceOrder, CalculatedFieldsFollowTheSettingsOfTheMoment) {
    PriceProgram p({priceRow("АСПИРИН", "БАЙЕР", 10.125, 3, 10, "A")},
                   "[Settings]\r\nDiscount=10\r\n");
    PriceFields f = p.dm().MainTbCalcFields();
    EXPECT_NEAR(double(f.Price), 9.11, 1e-12);
    EXPECT_NEAR(double(f.With30), 11.843, 1e-12);
    ASSERT_TRUE(f.Sum.has_value());
    EXPECT_NEAR(double(*f.Sum), 27.33, 1e-12);
    p.dm().CustInfo().SetMarkUp(50);
    p.ini().writeInteger("Settings", "Discount", 0);
    // The result is a plain set of values that does not follow the settings, so it has to be asked
    // for again. Without discount 10.125 is 1012.5 hundredths, which goes to the even 1012, and
    // 10.12 x 1.5 = 15.18: With30 uses the markup set, not a fixed 30%.
    f = p.dm().MainTbCalcFields();
    EXPECT_NEAR(double(f.Price), 10.12, 1e-12);
    EXPECT_NEAR(double(f.With30), 15.18, 1e-12);
}

TEST(PriceOrder, TheGridCalculationTakesTheSettingsOnceAndReadsAnyRecord) {
    PriceProgram p({priceRow("АСПИРИН", "БАЙЕР", 10.125, 3, 10, "A"),
                    priceRow("БИНТ", "ТУЛА", 2.5, {}, 10, "B")},
                   "[Settings]\r\nDiscount=10\r\nMarkUp=50\r\n");
    // Discount and markup are fixed in this object when it is made. It can then be applied to one
    // record after another without reading the settings again, and all of them are calculated
    // alike.
    const PriceCalc calc = p.dm().MainTbPriceCalc();
    EXPECT_EQ(calc.discount, 10);
    EXPECT_EQ(calc.markup, 50);
    ASSERT_TRUE(p.go("АСПИРИН"));
    const PriceFields current = p.dm().MainTbCalcFields();
    const PriceFields aspirin = calc.of(p.main().record(p.main().recNo()));
    // Exact comparison of the calculated numbers is intended: both ways must give the very same
    // values for the same row and settings, not merely close ones.
    EXPECT_EQ(aspirin.Price, current.Price);
    EXPECT_EQ(aspirin.With30, current.With30);
    EXPECT_EQ(aspirin.Sum, current.Sum);
    EXPECT_NEAR(double(aspirin.With30), 13.665, 1e-12);
    // Settings changed later are the next calculation's business.
    p.dm().CustInfo().SetMarkUp(30);
    ASSERT_TRUE(p.go("БИНТ"));
    const PriceFields bandage = calc.of(p.main().record(p.main().recNo()));
    EXPECT_NEAR(double(bandage.Price), 2.25, 1e-12);
    EXPECT_NEAR(double(bandage.With30), 3.375, 1e-12);
    EXPECT_FALSE(bandage.Sum.has_value());
    // The same row under both markups: 2.25 x 1.5 = 3.375 from the object made earlier, 2.25 x 1.3
    // = 2.925 from one made after the change.
    EXPECT_NEAR(double(p.dm().MainTbPriceCalc().of(p.main().record(p.main().recNo())).With30),
                2.925, 1e-12);
}

TEST(PriceView, TheOrderViewShowsOnlyOrderedRows) {
    PriceProgram p(
        {priceRow("АСПИРИН", "БАЙЕР", 1, 2, 10, "A"), priceRow("БИСЕПТОЛ", "ПОЛЬФА", 1, 0, 10, "B"),
         priceRow("ЦИТРАМОН", "ДАРНИЦА", 1, {}, 10, "B"), priceRow("ЙОД", "ТУЛА", 1, 1, 10, "C")});
    TPrice& price = p.price();
    // Walks the main view from first to last under whatever filter is on. It leaves the view at
    // the end, so no current row may be relied on afterwards.
    auto shown = [&] {
        QStringList names;
        for (p.main().first(); !p.main().eof(); p.main().next())
            names << p.current();
        return names;
    };
    price.SetOrderView(true);
    EXPECT_TRUE(price.OrderView);
    // A quantity of 0 (БИСЕПТОЛ) hides a row just as an empty one (ЦИТРАМОН) does.
    EXPECT_EQ(shown(), (QStringList{"АСПИРИН", "ЙОД"}));
    price.SetOrderView(false);
    EXPECT_FALSE(price.OrderView);
    EXPECT_EQ(shown().size(), 4);
    // Leaving the order view only switches the filter off; the expression stays in the table and
    // would apply again if filtering were turned on.
    EXPECT_EQ(p.main().filter(), "order > 0");

    // ShowPrice brings the window back to its unfiltered state.
    price.SetOrderView(true);
    // Every piece of state that ShowPrice has to reset is put out of place first: the order view,
    // the browse mode and the filter expression, with filtering still on.
    price.BrowseMode = false;
    p.main().setFilter("FGroup = 'B'");
    price.ShowPrice();
    EXPECT_FALSE(price.OrderView);
    EXPECT_TRUE(price.BrowseMode);
    EXPECT_FALSE(p.main().filtered());
    EXPECT_EQ(shown().size(), 4);
    EXPECT_EQ(p.ui.log, (QStringList{"uncheck filters", "show price window"}));
    EXPECT_EQ(p.ui.groupSelectorResets, 1); // the window was open since the start
}

TEST(PriceView, ClosingAndShowingAgain) {
    PriceProgram p({priceRow("АСПИРИН", "БАЙЕР", 1, 2, 10, "A")});
    TPrice& price = p.price();
    price.ClosePrice();
    EXPECT_FALSE(p.main().isOpen());
    EXPECT_FALSE(price.ServiceTb.isOpen());
    // HasOrder opens the ordered-rows view itself.
    EXPECT_TRUE(price.HasOrder());
    // HasOrder has just opened a view on the file again, so it is closed once more before the file
    // is renamed.
    price.ClosePrice();
    // Without a price list nothing is shown, and the total is that of an empty order.
    ASSERT_TRUE(QFile::rename(p.data("price.dbf"), p.data("old.dbf")));
    p.ui.log.clear();
    price.ShowPrice();
    EXPECT_EQ(p.ui.log, QStringList{"uncheck filters"});
    EXPECT_FALSE(price.HasOrder());
    EXPECT_EQ(price.ShowOrderTotal(p.dm().CustInfo()), 0);
    // With no table open these calls must do nothing: the quantity reads as empty, the 5 is not
    // stored, and the typed letter is dropped as one that matches nothing.
    price.RefreshPrice();
    EXPECT_FALSE(price.GetOrderQty().isValid());
    price.SetOrderQty(5);
    price.SearchByName(QChar(u'а'));
    EXPECT_EQ(price.SearchText, "");
    // Back in place: shown again, in physical order until the indexes are built.
    ASSERT_TRUE(QFile::rename(p.data("old.dbf"), p.data("price.dbf")));
    price.ShowPrice();
    EXPECT_TRUE(p.main().isOpen());
    EXPECT_TRUE(price.ServiceTb.isOpen());
    // The quantity from before the closing; the 5 given while the list was away has left no trace.
    EXPECT_EQ(price.GetOrderQty().toInt(), 2);
}

TEST(PriceView, AQuantityPostedInThePriceViewIsSeenByTheOrderedRows) {
    PriceProgram p(
        {priceRow("АСПИРИН", "БАЙЕР", 2.5, {}, 10, "A"), priceRow("ЙОД", "ТУЛА", 1, {}, 10, "C")});
    TPrice& price = p.price();
    // This first question comes while nothing is ordered, so the answer must not be remembered:
    // after the post below the same call has to find the new row.
    EXPECT_FALSE(price.HasOrder());
    ASSERT_TRUE(p.go("ЙОД"));
    price.SetOrderQty(4);
    EXPECT_TRUE(price.HasOrder());
    EXPECT_EQ(price.ServiceTb.text(u"NAME"), "ЙОД");
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "Сумма : 4,00");
    ASSERT_TRUE(p.go("АСПИРИН"));
    price.SetOrderQty(2);
    // 2.5 x 2 = 5 is added to the 4 of ЙОД.
    EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), "Сумма : 9,00");
}

// The total after each step of a session equals a fresh reader's sum over the file.
TEST(PriceOrder, TheTotalFollowsEveryWayAQuantityChanges) {
    // Every seventh row starts with a quantity of i % 5 + 1 and each stock is i % 9. Row 14, for
    // example, has 5 ordered and 5 in stock. Rows 0 and 28 start above their stock, since
    // quantities are checked when posted, not when the list is opened.
    std::vector<PriceRow> rows;
    for (int i = 0; i < 40; ++i)
        rows.push_back(priceRow(QString("ПРЕПАРАТ %1").arg(i, 2, 10, QChar('0')), "Я", 1.25 + i,
                                i % 7 == 0 ? std::optional(i % 5 + 1) : std::nullopt, double(i % 9),
                                "A"));
    PriceProgram p(rows);
    TPrice& price = p.price();
    // Opens the file through a table of its own, so it sees only what was really stored and shares
    // no running total with the engine. The discount is 0 because this program was given no
    // settings.
    auto fileTotal = [&] {
        Table t;
        t.open(p.data("price.dbf"), table::Share::Shared);
        long double s = 0;
        for (t.first(); !t.eof(); t.next())
            s += t.number(u"PRICE1") * t.number(u"ORDER");
        return OrderTotal(s, 0);
    };
    // ASSERT_TRUE needs a function returning void and leaves only this lambda when it fails, so
    // the step would still go on with whatever row is current.
    auto row = [&](int i) { ASSERT_TRUE(p.go(QString("ПРЕПАРАТ %1").arg(i, 2, 10, QChar('0')))); };
    // The steps run in order on one program and each starts from the quantities the last one left,
    // so moving or removing one changes what the later ones test.
    struct Step {
        const char* what;
        std::function<void()> run;
    } steps[] = {
        {"start", [] {}},
        {"a new row",
         [&] {
             row(3);
             price.SetOrderQty(2);
         }},
        {"an ordered row changed",
         [&] {
             row(14);
             price.SetOrderQty(1);
         }},
        {"an ordered row emptied",
         [&] {
             row(7);
             price.SetOrderQty(QVariant());
         }},
        {"an ordered row set to 0",
         [&] {
             row(21);
             price.SetOrderQty(0);
         }},
        {"typed into the grid above the stock",
         [&] {
             row(16);
             // Edits the table directly, without SetOrderQty, so the cut must come from the post
             // itself: row 16 has 16 % 9 = 7 in stock.
             p.main().edit();
             p.main().setInteger(u"ORDER", 40);
             p.main().post();
             EXPECT_EQ(p.main().integer(u"ORDER"), 7);
         }},
        {"cut to the stock",
         [&] {
             row(5);
             price.SetOrderQty(50);
         }},
        {"posted through the ordered rows",
         [&] {
             // This post comes from the other view of the same file; a total kept only by the main
             // view's own edits would miss it.
             price.ServiceTb.first();
             price.ServiceTb.edit();
             price.ServiceTb.setInteger(u"ORDER", 4);
             price.ServiceTb.post();
         }},
        {"cleared", [&] { price.ClearOrder(); }},
        {"ordered again",
         [&] {
             row(39);
             price.SetOrderQty(3);
         }},
        {"closed and shown again",
         [&] {
             price.ClosePrice();
             price.ShowPrice();
             price.BuildPriceIndexes();
         }},
        {"after reopening",
         [&] {
             // Added to what survived the reopening: 3 x 40.25 from row 39 and 1 x 2.25 from this
             // row make 123.00.
             row(1);
             price.SetOrderQty(1);
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        const long double expected = fileTotal();
        EXPECT_EQ(double(price.ShowOrderTotal(p.dm().CustInfo())), double(expected));
        EXPECT_EQ(p.ui.statusText(UserDialogs::Panel::Total), OrderTotalText(expected));
        // All prices are above zero, so a zero total occurs exactly when nothing is ordered, here
        // after the "cleared" step.
        EXPECT_EQ(price.HasOrder(), expected != 0);
    }
}
