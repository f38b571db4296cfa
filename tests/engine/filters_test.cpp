/*
 * Checks how price rows are picked, from plain filter expressions up to the narrowing that follows
 * each keystroke in a search. The fragment test is first tried on tables with known names; it then
 * serves as the yardstick for the digest, and last for FragmentSearch. In that last part two
 * tables, t and ref, stand on the same file: key() copies the state of t to ref, lets ref take the
 * plain way and t the narrowed one, and compares the results. Text, field and filter carry over
 * from one step to the next.
 */
#include "enginefixture.h"
#include "pharm/cp1251.h"
#include "pharm/engine/filters.h"
#include "pharm/engine/fragmentsearch.h"
#include "pharm/table/table.h"

#include <gtest/gtest.h>

#include <functional>

namespace pharm::test {
namespace {

using engine::DayNumber;
using engine::ExpiryFilter;
using engine::FragmentTest;

// Day 0 is 30 December 1899, so 31 December is day 1 and 1 January 1900 is day 2. The 2024 case
// falls on a leap day.
TEST(Filters, DayNumbersCountFromTheLastDaysOf1899) {
    const QDate base(1899, 12, 30);
    EXPECT_EQ(DayNumber(base), 0);
    EXPECT_EQ(DayNumber(base.addDays(40000)), 40000);
    EXPECT_EQ(DayNumber(QDate(1900, 1, 1)), 2);
    EXPECT_EQ(DayNumber(QDate(2024, 2, 29)), 45351);
}

TEST(Filters, ExpiryFilterLooksThreeThousandDaysAhead) {
    // 40000 + 3000 = 43000. The comparison is strict, so a row whose shelf life is exactly day
    // 43000 is left out.
    EXPECT_EQ(ExpiryFilter(QDate(1899, 12, 30).addDays(40000)), "(BestBefore > 43000)");
    EXPECT_EQ(engine::OnlyNewFilter(), "New=.T.");
    EXPECT_EQ(engine::InStockFilter(), "Q > 0");
}

// Which rows of a small list the fragment test accepts, by name.
QStringList accepted(table::Table& t, const QString& field, const QString& fragment) {
    t.setRecordTest(FragmentTest(field, fragment));
    t.setFiltered(true);
    QStringList names;
    for (t.first(); !t.eof(); t.next())
        names << t.text(u"NAME");
    // Filtering goes off so that the next call starts from the same state. The record test itself
    // stays installed until that call replaces it.
    t.setFiltered(false);
    return names;
}

TEST(Filters, FragmentTestFindsTheTextAnywhereWhateverItsCase) {
    TempDir dir;
    const QString file = dir.file("price.dbf");
    writePriceTable(file, {priceRow("Аспирин", "Байер", 1, {}, 1, ""),
                           priceRow("аскорбинка", "Марбиофарм", 1, {}, 1, ""),
                           priceRow("Лизин", "Асфарма", 1, {}, 1, ""),
                           priceRow("ANALGIN", "ёлка", 1, {}, 1, "")});
    table::Table t;
    t.open(file);
    // Each row here has Q = 1, so this filter lets them all through and a name can only be missing
    // because the fragment test rejected it.
    t.setFilter("Q >= 0");
    struct Case {
        QString field;
        QString fragment;
        QStringList names;
    };
    const Case cases[] = {
        {"Name", "", {"Аспирин", "аскорбинка", "Лизин", "ANALGIN"}},
        {"Name", "АСП", {"Аспирин"}},
        {"Name", "спи", {"Аспирин"}}, // lower case typed: compared in upper case
        {"Name", "ИН", {"Аспирин", "аскорбинка", "Лизин"}},
        {"Name", "gin", {"ANALGIN"}},
        {"Mader", "АС", {"Лизин"}},
        {"Mader", "ЁЛ", {"ANALGIN"}},
        {"Name", "АСПИРИН ", {}}, // the field's trailing blanks are no text
        {"Name", "Ω", {}},        // no record can hold it
        {"Name", "ZZZ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accepted(t, c.field, c.fragment), c.names)
            << c.field.toStdString() << " " << c.fragment.toStdString();
}

// Both forms of the fragment test on names that fill the field: matches at its start, across
// the sixteen-byte steps of the scan, in its last bytes, and fragments that end in a blank.
TEST(Filters, FragmentTestsReadTheWholeTextAndNoPadding) {
    TempDir dir;
    const QString file = dir.file("price.dbf");
    // 94 letters and the six of "Глицин" make 100, one byte each in Windows-1251. The match then
    // ends on the field's last byte with no padding behind it.
    const QString filler = QString(QChar(u'ж')).repeated(94);
    const QStringList names{
        "Аспирин упса",
        "Парацетамол-экстра таблетки 500мг",
        filler + "Глицин",                // the field's last six bytes
        QString("ё").repeated(40) + "Ёж", // one letter many times before the match
        "Глицин",
    };
    std::vector<PriceRow> rows;
    for (const QString& n : names)
        rows.push_back(priceRow(n, "М", 1, {}, 1, ""));
    writePriceTable(file, rows);
    table::Table t;
    t.open(file);
    // With a wider column the "Глицин" after the filler would no longer touch the end of the
    // field, and that case would lose its point.
    ASSERT_EQ(t.fieldDef(t.field(u"NAME")).width, 100) << "the rows fill the field";
    t.setFiltered(true);
    struct Case {
        QString fragment;
        QStringList names;
    };
    // "ЁЁЁЖ" is a search with many false starts: its name holds 41 ё in a row and then ж, so the
    // match begins only at offset 38. "Ж " finds nothing, because the ж that ends that same name
    // has only padding after it.
    const Case cases[] = {
        {"аспирин ", {"Аспирин упса"}}, // a blank followed by text is text
        {"Глицин ", {}},                // only padding follows
        {"ЭКСТРА", {"Парацетамол-экстра таблетки 500мг"}},
        {"500МГ", {"Парацетамол-экстра таблетки 500мг"}},
        {"ЖГЛИЦИН", {filler + "Глицин"}},
        {"ГЛИЦИН", {filler + "Глицин", "Глицин"}},
        {"ИН", {"Аспирин упса", filler + "Глицин", "Глицин"}},
        {"ЁЁЁЖ", {QString("ё").repeated(40) + "Ёж"}},
        {"ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", {filler + "Глицин"}},
        {"Ж ", {}},
    };
    const auto names_ = [&t] {
        QStringList out;
        for (t.first(); !t.eof(); t.next())
            out << t.text(u"NAME");
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment.toStdString());
        // The same question is put twice: first to the record through the table, then to the bytes
        // of NAME with a fragment encoded beforehand. The two answers must be the same list.
        t.setRecordTest(FragmentTest("Name", c.fragment));
        EXPECT_EQ(names_(), c.names);
        t.setFieldTest("Name", engine::FragmentFieldTest(engine::EncodeFragment(c.fragment)));
        EXPECT_EQ(names_(), c.names);
    }
}

// The digest may only spare the test its work: whatever it rejects the test rejects, and where
// it claims to decide alone (a single letter) it answers as the test does. Every character of
// the code page typed alone against every byte, and fragments against names of mixed case,
// "ё", Latin, digits and padding.
TEST(Filters, FragmentSievesAgreeWithTheFragmentTest) {
    // Fills a value with blanks to the 100 bytes of the NAME field. It expects at most 100 bytes;
    // the name of a hundred Ж gets no blank at all.
    const auto padded = [](QByteArray bytes) {
        bytes.append(100 - bytes.size(), ' ');
        return bytes;
    };
    const auto agree = [](const engine::Fragment& f, const QByteArray& field) {
        const bool holds = engine::FragmentFieldTest(f)(field);
        const table::Table::Sieve s = engine::FragmentSieve(f);
        // A fragment without a digest promises nothing, so there is nothing to contradict.
        if (!s.digest)
            return true;
        const bool hasAll = (engine::FragmentDigest(field) & s.need) == s.need;
        // The first half forbids losing a row: if a needed bit is missing, the test must fail too.
        // The opposite case, all bits present but no match, is allowed, since the full test still
        // follows, unless the sieve calls itself exact; then both answers must be equal.
        return (hasAll || !holds) && (!s.exact || hasAll == holds);
    };
    // Starts above the blank, which is tried among the fragments further down. That makes 223
    // typed characters against 255 stored bytes, 56865 pairs, and ASSERT stops at the first
    // disagreement.
    for (int typed = 0x21; typed <= 0xFF; ++typed) {
        const engine::Fragment f =
            engine::EncodeFragment(cp1251::decode(QByteArray(1, char(typed))));
        for (int stored = 0x01; stored <= 0xFF; ++stored)
            ASSERT_TRUE(agree(f, padded(QByteArray(1, char(stored))))) << typed << " " << stored;
    }
    const QStringList names{"Аспирин упса",    "ёлка зелёная", "ANALGIN-хинин 500мг",
                            "Но-шпа (р-р) №5", "аскорбинка",   QString("Ж").repeated(100)};
    const QStringList fragments{"АСП", "ЕЛК", "ЁЛК", "Ё",  "е",   "gin", "500МГ", "№",
                                "(Р",  "А ",  "Ж",   "ЖЖ", "ШПА", "Щ",   "Ω",     " "};
    for (const QString& n : names)
        for (const QString& typed : fragments)
            EXPECT_TRUE(agree(engine::EncodeFragment(typed), padded(cp1251::encode(n))))
                << n.toStdString() << " / " << typed.toStdString();
    // The digest decides what it can: a letter alone, and a name without one of the letters.
    const QByteArray aspirin = padded(cp1251::encode(names[0]));
    for (const char16_t* letter : {u"А", u"Ё", u"Z"})
        EXPECT_TRUE(
            engine::FragmentSieve(engine::EncodeFragment(QString::fromUtf16(letter))).exact);
    // A digit has no exact answer in the digest, so finding its bits still leaves the decision to
    // the full test.
    EXPECT_FALSE(engine::FragmentSieve(engine::EncodeFragment("5")).exact);
    // "Аспирин упса" holds И but no Щ, so at least one needed bit is missing and the name can be
    // turned away without a search through its text.
    const table::Table::Sieve schi = engine::FragmentSieve(engine::EncodeFragment("ЩИ"));
    EXPECT_NE(engine::FragmentDigest(aspirin) & schi.need, schi.need);
}

// The search dialog's narrowing against what the dialog did before it narrowed: the fragment
// test installed, the stock filter back when filtering was off, and a full refresh. Both views
// stand on the same record before each keystroke and must show the same rows in the same order
// afterwards, standing on the same record.
class Narrowing : public ::testing::Test {
public:
    void SetUp() override {
        const QString file = dir.file("price.dbf");
        const QString names[] = {"Аспирин", "аспирин кардио", "АСКОРБИНОВАЯ К-ТА", "Ёлка",
                                 "ёжевика", "Парацетамол",    "Лизиноприл",        "Диспирин",
                                 "ANALGIN", "analgin-хинин",  "Спазган",           "Гексорал"};
        const QString maders[] = {"Байер", "фармстандарт", "Озон", "ОЗОН-Спб"};
        const QString groups[] = {"Анальгетики", "Витамины", ""};
        std::vector<PriceRow> rows;
        // The factor 7 shares no divisor with 12, so the names come in mixed order and all get
        // used. Name and number repeat after 156 rows, which gives equal index keys whose order is
        // compared too. Stock is 0 for multiples of 5 and of 9: 69 rows of the 240.
        for (int i = 0; i < 240; ++i)
            rows.push_back(priceRow(names[i * 7 % 12] + QString(" %1").arg(i % 13), maders[i % 4],
                                    1, {}, i % 5 == 0 ? 0 : i % 9, groups[i % 3]));
        writePriceTable(file, rows);
        {
            // The inner scope closes this table once the index is built, before the two views open
            // the file and select that index.
            table::Table b;
            b.open(file);
            b.buildIndex("name.ndx", {}, "NAME");
        }
        for (table::Table* v : {&t, &ref}) {
            v->open(file);
            v->setIndexFiles("name.ndx");
            v->setIndex("name");
        }
        // Only a reset updates shown, so it holds what a listening window would display. If the
        // search changed the rows without announcing it, shown would fall behind and key() would
        // notice.
        model = t.onReset([this](table::Table& v) { shown = v.listRecords().records(); });
    }

    // One keystroke (or change of the field): the dialog's, and the reference's.
    void key(bool stockFilter = true) {
        // A step may have changed the filter on t directly, so ref takes over the index, filter
        // and filtering before either view moves.
        ref.setIndex(t.index());
        ref.setFilter(t.filter());
        ref.setFiltered(t.filtered());
        // Record number 0 means that t stands on no record. The reference is brought to the same
        // condition by a test that rejects every row, followed by a refresh.
        if (t.recNo() == 0) {
            ref.setRecordTest([](const table::Table&) { return false; });
            ref.refresh();
        } else {
            ASSERT_TRUE(ref.gotoRecord(t.recNo()));
        }
        ref.setRecordTest(FragmentTest(field, text));
        if (stockFilter && !ref.filtered()) {
            ref.setFilter(engine::InStockFilter());
            ref.setFiltered(true);
        }
        ref.refresh();
        search.search(t, field, text, stockFilter);
        EXPECT_EQ(shown, ref.recordNumbers());
        // Compares the announced rows with those the table itself now lists; the line before
        // compared them with the reference.
        EXPECT_EQ(t.recordNumbers(), shown);
        EXPECT_EQ(t.recNo(), ref.recNo());
        EXPECT_EQ(t.filter(), ref.filter());
        EXPECT_EQ(t.filtered(), ref.filtered());
    }
    void type(const QString& letters) {
        for (QChar c : letters) {
            SCOPED_TRACE(text.toStdString() + "+" + QString(c).toStdString());
            // The text grows before key() runs, so each letter is a search of its own: "асп" means
            // three searches, for "а", "ас" and "асп".
            text += c;
            key();
        }
    }
    void backspace(int n) {
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(text.toStdString() + " <-");
            text.chop(1);
            key();
        }
    }
    // Passing false means that a change of field leaves filtering as it stands, while a keystroke
    // turns the stock filter on if filtering is off.
    void setField(const QString& f) {
        field = f;
        key(false);
    }

    // Members are destroyed in reverse order, so the subscription goes before the tables, and the
    // folder goes last, when both tables have closed their files.
    TempDir dir;
    table::Table t, ref;
    std::vector<std::uint32_t> shown;
    table::Table::Subscription model;
    engine::FragmentSearch search;
    QString field = "Name";
    QString text;
};

TEST_F(Narrowing, TheNarrowedRowsAreThoseOfAFullRefresh) {
    search.start(t, field, text);
    EXPECT_TRUE(search.active());
    EXPECT_EQ(t.filter(), "Q > 0");
    struct Step {
        const char* what;
        std::function<void(Narrowing&)> run;
    };
    // The steps depend on their order, because each begins with the text the one before left. The
    // first three go "асп", "а", "аспир", which is why the fourth takes back five letters. A step
    // added in between must leave the length that the next one expects.
    const Step steps[] = {
        {"letters in lower case", [](Narrowing& n) { n.type("асп"); }},
        {"backspaces", [](Narrowing& n) { n.backspace(2); }},
        {"the same letters again, then more", [](Narrowing& n) { n.type("спир"); }},
        {"back to nothing and in upper case",
         [](Narrowing& n) {
             n.backspace(5);
             n.type("АСК");
         }},
        {"the manufacturer", [](Narrowing& n) { n.setField("Mader"); }},
        {"a manufacturer fragment",
         [](Narrowing& n) {
             n.backspace(3);
             n.type("оз");
         }},
        {"the names again", [](Narrowing& n) { n.setField("Name"); }},
        {"Ё and ё",
         [](Narrowing& n) {
             n.backspace(2);
             n.type("ё");
             n.type("Л");
             n.backspace(2);
             n.type("Ё");
         }},
        {"Latin in mixed case",
         [](Narrowing& n) {
             n.backspace(1);
             n.type("anAL");
         }},
        {"a character no record can hold, and back",
         [](Narrowing& n) {
             n.type("Ω");
             n.backspace(1);
             n.type("G");
         }},
        {"a group filter in between",
         [](Narrowing& n) {
             n.backspace(5);
             n.type("ин");
             // This replaces the stock filter, so rows of the group with no stock now pass,
             // although the list made for "ин" never held them. Narrowing that old list further
             // would miss them.
             n.t.setFilter("FGroup='Анальгетики'");
             n.t.setFiltered(true);
             n.type("н");
             n.backspace(2);
         }},
        {"filtering off in between: the stock filter comes back",
         [](Narrowing& n) {
             // The group filter is still set but switched off. The next keystroke must put "Q > 0"
             // in its place, not switch the group filter on again.
             n.t.setFiltered(false);
             n.type("а");
             n.backspace(1);
         }},
        {"a row out of stock in between",
         [](Narrowing& n) {
             n.backspace(int(n.text.size()));
             n.type("ин");
             ASSERT_FALSE(n.shown.empty());
             // A second table on the same file changes the row, not t itself. When "ин" is typed
             // again the row must be gone, so a list remembered from the first time would be
             // wrong.
             table::Table w;
             w.open(n.t.path());
             ASSERT_TRUE(w.gotoRecord(n.shown.front()));
             w.edit();
             w.setNumber(u"Q", 0);
             w.post();
             n.backspace(1);
             n.type("н");
         }},
        {"a name given a letter no other name holds",
         [](Narrowing& n) {
             n.backspace(int(n.text.size()));
             n.type("щ");
             EXPECT_TRUE(n.shown.empty());
             table::Table w;
             w.open(n.t.path());
             // The first row of the file has no stock. Without this filter first() would land
             // there, and the renamed row would stay hidden by the stock filter of t.
             w.setFilter(engine::InStockFilter());
             w.setFiltered(true);
             w.first();
             w.edit();
             w.setText(u"NAME", "Хвощ");
             w.post();
             // "щ" has just found nothing, and that answer must not be kept: after the new name is
             // posted, the same letter has to find exactly one row.
             n.backspace(1);
             n.type("щ");
             EXPECT_EQ(n.shown.size(), 1u);
         }},
        {"the current row in the middle, then dropped",
         [](Narrowing& n) {
             n.backspace(int(n.text.size()));
             // Makes sure the list is long enough for its middle to lie well away from both ends.
             ASSERT_GT(n.shown.size(), 10u);
             n.t.gotoRecord(n.shown[n.shown.size() / 2]);
             n.type("сп");
             ASSERT_FALSE(n.shown.empty());
             // Moves to the last row before the list shrinks again, so key() compares where both
             // views land from the end as well as from the middle.
             n.t.gotoRecord(n.shown.back());
             n.type("и");
             n.backspace(3);
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run(*this);
    }
    search.stop(t);
    EXPECT_FALSE(search.active());
    EXPECT_EQ(t.filter(), "Q > 0") << "the filter stays";
    // The reference drops its fragment test and keeps only the stock filter. As shown changes only
    // on a reset, the match also proves that stop() announced the full list.
    ref.setRecordTest({});
    ref.setFilter(t.filter());
    ref.setFiltered(true);
    EXPECT_EQ(shown, ref.recordNumbers()) << "the test is gone";
}

} // namespace
} // namespace pharm::test
