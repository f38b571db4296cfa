// Listings: field tests, a refresh that lists the records for its listeners in its one walk,
// and a refresh within an earlier listing, which must show exactly what a full refresh shows.
#include "pharm/cp1251.h"
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;
using Recs = std::vector<std::uint32_t>;
using Within = Table::Within;

namespace {

// The test on a field's bytes holding `text` (as stored: letter case counts); counts its calls.
Table::FieldTest holding(const QString& text, int* calls = nullptr) {
    return [bytes = cp1251::encode(text), calls](QByteArrayView field) {
        if (calls)
            ++*calls;
        return field.contains(bytes);
    };
}

// A price-shaped list of 400 rows in name order, filtered on the stock, as the price view
// stands while the search dialog is open, with a listener that reads the rows at every reset
// as the grid's model does (sharing the listing). `ref` is a second view of the same file that
// only ever refreshes in full: what the narrowed view must show.
class Listings : public ::testing::Test {
public:
    void SetUp() override {
        path = dir.file("price.dbf");
        test::makePriceTable(path, 400, 7);
        {
            Table b;
            b.open(path);
            b.buildIndex("name.ndx", {}, "NAME");
        }
        open(t);
        open(ref);
        model =
            t.onReset([this](Table& v) { rows = v.isOpen() ? v.listRecords().records() : Recs{}; });
    }
    void open(Table& v) const {
        v.open(path);
        v.setIndexFiles("name.ndx");
        v.setIndex("name");
        v.setFilter("Q > 100");
        v.setFiltered(true);
    }
    // `ref` standing where `t` stands, refreshed in full with the same filter, order and test.
    void refreshReference(const QString& text) {
        ref.setIndex(t.index());
        ref.setFilter(t.filter());
        ref.setFiltered(t.filtered());
        if (t.recNo() == 0) {
            ref.setFieldTest("NAME", [](QByteArrayView) { return false; });
            ref.refresh();
        } else {
            ASSERT_TRUE(ref.gotoRecord(t.recNo()));
        }
        ref.setFieldTest("NAME", holding(text));
        ref.refresh();
    }
    // After refreshReference and the view's own refresh: the same rows, the same current record.
    void expectAsReference() {
        EXPECT_EQ(t.recNo(), ref.recNo()) << "the current record as a full refresh leaves it";
        EXPECT_EQ(rows, ref.recordNumbers());
        EXPECT_EQ(t.recordNumbers(), rows);
        EXPECT_EQ(test::walk(t), rows) << "navigation sees the same rows";
    }

    TempDir dir;
    QString path;
    Table t, ref;
    Recs rows;
    Table::Subscription model;
};

TEST_F(Listings, AFieldTestSeesItsFieldByNameAndReplacesARecordTest) {
    t.setFieldTest("name", holding("Бинт"));
    ref.setRecordTest([](const Table& v) { return v.text(u"NAME").contains("Бинт"); });
    ref.refresh();
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, ref.recordNumbers());
    EXPECT_EQ(test::walk(t), rows);
    // One test per view: each kind replaces the other.
    t.setRecordTest([](const Table& v) { return v.text(u"NAME").startsWith("Йод"); });
    const Recs iodine = rows;
    EXPECT_NE(iodine, ref.recordNumbers());
    for (std::uint32_t r : iodine)
        EXPECT_TRUE(t.record(r).text(1).startsWith("Йод"));
    t.setFieldTest("MADER", holding("Bayer"));
    for (std::uint32_t r : rows)
        EXPECT_EQ(t.record(r).text(2), "Bayer");
    // Looked up again at every open.
    const Recs bayer = rows;
    t.close();
    open(t);
    EXPECT_EQ(rows, bayer);
    EXPECT_FALSE(bayer.empty());
    // A table without the field shows nothing while filtering is on.
    t.setFieldTest("NOSUCH", holding(""));
    EXPECT_TRUE(rows.empty());
    t.refresh();
    EXPECT_TRUE(t.isEmpty());
    t.setFiltered(false);
    EXPECT_EQ(rows.size(), 400u);
}

TEST_F(Listings, WithoutAListingTheRefreshWalksOnceAndItsListenersReadWhatItListed) {
    t.setFieldTest("NAME", {});
    const Recs inStock = rows; // the records the stock filter lets through
    int calls = 0;
    t.setFieldTest("NAME", holding("Аспирин", &calls));
    const Recs aspirin = rows;
    ASSERT_GT(aspirin.size(), 2u);
    std::uint32_t hidden = 0;
    for (std::uint32_t r : inStock)
        if (std::find(aspirin.begin(), aspirin.end(), r) == aspirin.end())
            hidden = r;
    for (std::uint32_t current : {aspirin[1], aspirin.back(), hidden}) {
        SCOPED_TRACE(current);
        t.gotoRecord(current);
        refreshReference("Аспирин");
        calls = 0;
        EXPECT_FALSE(t.refreshWithin("NAME", holding("Аспирин", &calls), {}, Within::TestEach));
        EXPECT_EQ(std::size_t(calls), inStock.size())
            << "one walk: the listener's read walked nothing";
        EXPECT_EQ(rows, aspirin);
        EXPECT_EQ(t.recordNumbers(), aspirin);
        EXPECT_EQ(t.listing().size(), aspirin.size());
        EXPECT_EQ(std::size_t(calls), inStock.size());
        expectAsReference();
    }
    // A plain refresh asks the test again, and so does the next read.
    calls = 0;
    t.refresh();
    EXPECT_GE(std::size_t(calls), inStock.size());
    EXPECT_EQ(rows, aspirin);
}

TEST_F(Listings, AListingIsUsedOnlyWhileNothingItDependsOnChanged) {
    struct Case {
        const char* what;
        std::function<void(Listings&)> change;
        bool holds;
    };
    const Case cases[] = {
        {"nothing", [](Listings&) {}, true},
        {"a move", [](Listings& f) { f.t.last(); }, true},
        {"another test meanwhile", [](Listings& f) { f.t.setFieldTest("NAME", holding("Йод")); },
         true},
        {"a refresh of another view", [](Listings& f) { f.ref.refresh(); }, true},
        {"a plain refresh", [](Listings& f) { f.t.refresh(); }, false},
        {"the filter", [](Listings& f) { f.t.setFilter("Q > 200"); }, false},
        {"the filter off and on",
         [](Listings& f) {
             f.t.setFiltered(false);
             f.t.setFiltered(true);
         },
         false},
        {"filtering off", [](Listings& f) { f.t.setFiltered(false); }, false},
        {"the order", [](Listings& f) { f.t.setIndex({}); }, false},
        {"a post through another view",
         [](Listings& f) {
             // Out of stock now: a full walk drops it, the listing still holds it.
             f.ref.setFiltered(false);
             f.ref.gotoRecord(f.rows.front());
             f.ref.edit();
             f.ref.setNumber(u"Q", 0);
             f.ref.post();
         },
         false},
        {"a record appended",
         [](Listings& f) {
             f.ref.append();
             f.ref.setText(u"NAME", "Аспирин новый");
             f.ref.setNumber(u"Q", 500);
             f.ref.post();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.setIndex("name");
        t.setFilter("Q > 100");
        t.setFiltered(true);
        t.setFieldTest("NAME", holding("ин"));
        const Table::Listing made = t.listing();
        ASSERT_FALSE(made.isNull());
        c.change(*this);
        refreshReference("ин");
        EXPECT_EQ(t.refreshWithin("NAME", holding("ин"), made, Within::AsIs), c.holds);
        EXPECT_FALSE(t.listing().isNull());
        expectAsReference();
    }
}

TEST_F(Listings, ARefreshWithinAnEarlierListingShowsWhatAFullRefreshShows) {
    // A name of the list to cut fragments from; the current record in the middle.
    t.setFieldTest("NAME", {});
    const QString name = t.record(rows[rows.size() / 3]).text(1);
    ASSERT_GE(name.size(), 4);
    // Where the current record stands before the step: a row of the shown list, or the last.
    constexpr int kStay = -1;
    constexpr int kLast = 100000;
    struct Step {
        const char* what;
        QString text;
        int from; // the listing left by that earlier step; kNone: no listing
        Within how;
        int current;
    };
    constexpr int kNone = -1;
    const Step steps[] = {
        {"everything", "", kNone, Within::TestEach, kStay},
        {"one letter", name.left(1), 0, Within::TestEach, 5},
        {"two letters", name.left(2), 1, Within::TestEach, 0},
        {"the current row dropped", name.left(4), 2, Within::TestEach, 1},
        {"the whole name", name, 3, Within::TestEach, kLast},
        {"nothing left", name + "Ω", 4, Within::TestEach, kStay},
        {"back to two letters from nothing shown", name.left(2), 2, Within::AsIs, kStay},
        {"letters inside, from everything", name.mid(1, 2), 0, Within::TestEach, kLast},
        {"back to one letter at the last row", name.left(1), 1, Within::AsIs, kLast},
        {"three letters straight from everything", name.left(3), 0, Within::TestEach, 2},
        {"everything again", "", 0, Within::AsIs, 3},
    };
    std::vector<Table::Listing> made;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.current != kStay && !rows.empty())
            t.gotoRecord(rows[std::min<std::size_t>(std::size_t(s.current), rows.size() - 1)]);
        const Table::Listing from = s.from == kNone ? Table::Listing() : made[std::size_t(s.from)];
        refreshReference(s.text);
        int calls = 0;
        EXPECT_EQ(t.refreshWithin("NAME", holding(s.text, &calls), from, s.how), s.from != kNone);
        if (s.from != kNone) {
            EXPECT_EQ(std::size_t(calls), s.how == Within::AsIs ? 0 : from.size())
                << "only the listing's records are tested";
        }
        made.push_back(t.listing());
        expectAsReference();
    }
}

// A digest that tells each Cyrillic letter of either case apart (64 of them in the code page);
// the other bytes set no bit.
std::uint64_t cyrillicLetters(QByteArrayView field) {
    std::uint64_t d = 0;
    for (char c : field)
        if (const auto b = static_cast<unsigned char>(c); b >= 0xC0)
            d |= std::uint64_t(1) << (b - 0xC0);
    return d;
}

Table::Sieve sieveFor(const QString& text) {
    const QByteArray bytes = cp1251::encode(text);
    return {cyrillicLetters, cyrillicLetters(bytes),
            bytes.size() == 1 && static_cast<unsigned char>(bytes[0]) >= 0xC0};
}

TEST_F(Listings, ASieveSettlesRecordsByTheirDigestsAndShowsWhatAFullRefreshShows) {
    t.setFieldTest("NAME", {});
    const Table::Listing all = t.listing();
    ASSERT_FALSE(all.isNull());
    const int nameField = t.field(u"NAME");
    const QString name = t.record(rows[rows.size() / 2]).text(nameField);
    // How many records of `from` hold every letter of `text`: the only ones the test may see.
    const auto holdingLetters = [&](const Table::Listing& from, const QString& text) {
        const std::uint64_t need = cyrillicLetters(cp1251::encode(text));
        std::size_t n = 0;
        for (std::uint32_t r : from.records())
            n += (cyrillicLetters(t.record(r).raw(nameField)) & need) == need;
        return n;
    };
    struct Case {
        const char* what;
        QString text;
        bool fromAll; // else from the listing of the case before
    };
    const Case cases[] = {
        {"one letter: the digests alone", name.left(1), true},
        {"a letter no name holds", QString::fromUtf16(u"Щ"), true},
        {"two letters of a name", name.left(2), true},
        {"a longer fragment from those rows", name.left(4), false},
        {"letters and other characters", name.left(2) + " 1", true},
        {"no letter at all: every record tested", "7", true},
    };
    Table::Listing before = all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Table::Listing from = c.fromAll ? all : before;
        const Table::Sieve sieve = sieveFor(c.text);
        const std::size_t expectedCalls = sieve.exact ? 0 : holdingLetters(from, c.text);
        refreshReference(c.text);
        int calls = 0;
        EXPECT_TRUE(
            t.refreshWithin("NAME", holding(c.text, &calls), from, Within::TestEach, sieve));
        EXPECT_EQ(std::size_t(calls), expectedCalls);
        expectAsReference();
        before = t.listing();
    }
}

TEST_F(Listings, DigestsAreMadeAgainWhenTheRecordsChange) {
    const QString letter = QString::fromUtf16(u"Щ");
    struct Case {
        const char* what;
        std::function<void(Listings&, std::uint32_t)> write;
    };
    const Case cases[] = {
        {"a post through another view",
         [&letter](Listings& f, std::uint32_t r) {
             ASSERT_TRUE(f.ref.gotoRecord(r));
             f.ref.edit();
             f.ref.setText(u"NAME", f.ref.text(u"NAME").left(5) + letter);
             f.ref.post();
         }},
        {"another program",
         [&letter](Listings& f, std::uint32_t r) {
             // Written into the file past this process's table engine.
             const FieldDef& name = f.t.fieldDef(f.t.field(u"NAME"));
             QFile file(f.path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             const QByteArray head = file.read(12);
             const auto u16 = [&head](int at) {
                 return int(static_cast<unsigned char>(head[at])) |
                        int(static_cast<unsigned char>(head[at + 1])) << 8;
             };
             ASSERT_TRUE(file.seek(u16(8) + qint64(r - 1) * u16(10) + name.offset));
             file.write(cp1251::encode(letter.repeated(3)));
         }},
        {"a record appended",
         [&letter](Listings& f, std::uint32_t) {
             f.ref.append();
             f.ref.setText(u"NAME", letter + "-новый");
             f.ref.setNumber(u"Q", 500);
             f.ref.post();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        t.prepareDigests("NAME", cyrillicLetters);
        t.setFieldTest("NAME", {});
        t.refreshWithin("NAME", {}, Table::Listing(), Within::TestEach);
        const std::uint32_t changed = t.listing().records().back();
        c.write(*this, changed);
        // A listing made after the change, the digests from before it.
        t.setFieldTest("NAME", {});
        t.refreshWithin("NAME", {}, Table::Listing(), Within::TestEach);
        const Table::Listing all = t.listing();
        refreshReference(letter);
        EXPECT_TRUE(
            t.refreshWithin("NAME", holding(letter), all, Within::TestEach, sieveFor(letter)));
        expectAsReference();
        EXPECT_FALSE(rows.empty()) << "the changed record holds the letter";
        // Back to names without the letter for the next case.
        ref.setFiltered(false);
        for (std::uint32_t r : std::vector<std::uint32_t>(rows)) {
            ASSERT_TRUE(ref.gotoRecord(r));
            ref.edit();
            ref.setText(u"NAME", QString("Имя %1").arg(r));
            ref.post();
        }
        ref.setFiltered(true);
    }
}

// The digests are kept while the records held stay as they were, and made again when they are
// read from the file again, even where the file's times show no change (a refresh soon after a
// write cannot trust them).
int digestCalls = 0;
std::uint64_t countedLetters(QByteArrayView field) {
    ++digestCalls;
    return cyrillicLetters(field);
}

TEST_F(Listings, DigestsAreKeptUntilTheRecordsAreReadAgain) {
    const int records = int(t.recordCount());
    const auto made = [] { return std::exchange(digestCalls, 0); };
    digestCalls = 0;
    t.prepareDigests("NAME", countedLetters);
    EXPECT_EQ(made(), records);
    t.prepareDigests("NAME", countedLetters);
    EXPECT_EQ(made(), 0) << "kept";
    t.prepareDigests("NAME", cyrillicLetters);
    t.prepareDigests("NAME", countedLetters);
    EXPECT_EQ(made(), records) << "another kind of digest asked for in between";
    // A post: the records changed.
    ASSERT_TRUE(ref.gotoRecord(1));
    ref.edit();
    ref.setNumber(u"Q", 1);
    ref.post();
    t.prepareDigests("NAME", countedLetters);
    EXPECT_EQ(made(), records);
    // A refresh right after it reads the records again, though the file's times did not move.
    t.refresh();
    t.prepareDigests("NAME", countedLetters);
    EXPECT_EQ(made(), records);
    t.prepareDigests("NAME", countedLetters);
    EXPECT_EQ(made(), 0);
    t.close();
    open(t);
    t.prepareDigests("NAME", countedLetters);
    EXPECT_EQ(made(), records) << "a view opened again";
}

} // namespace
