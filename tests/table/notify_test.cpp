// Notifications with several listeners, and reading records without moving the view.
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

using Recs = std::vector<std::uint32_t>;

// Five records "a".."e" with N = 1..5 and a memo "memo a".."memo e"; record 3 deleted.
QString fiveRecords(const TempDir& dir, const QString& name = "five.dbf") {
    // The writing view goes away on return, so callers open the path with views of their own.
    // Those views show 1, 2, 4 and 5 by default, since the deleted record 3 is hidden; the numbers
    // expected in the tests below rest on that.
    const QString path = dir.file(name);
    createTable(path, Format::FoxPro2, QStringList{"NAME;C;10;0", "N;N;5;0", "T;M;10;0"});
    Table t;
    t.open(path);
    for (int i = 0; i < 5; ++i) {
        t.append();
        t.setText(u"NAME", QString(QChar('a' + i)));
        t.setInteger(u"N", i + 1);
        t.setText(u"T", QString("memo %1").arg(QChar('a' + i)));
        t.post();
    }
    t.gotoRecord(3);
    t.deleteRecord();
    return path;
}

// Counts every notification of one view; the log keeps their order ("reset", "scroll 4").
struct Listener {
    QStringList log;
    // Members are destroyed in reverse order, so the subscriptions end before the log they write
    // to. The callbacks capture this, so a Listener must stay where it was built.
    Table::Subscription post, scroll, reset, changed;
    explicit Listener(Table& t)
        : post(t.onAfterPost([this](Table& v) { log << QString("post %1").arg(v.recNo()); }))
        , scroll(t.onAfterScroll([this](Table& v) { log << QString("scroll %1").arg(v.recNo()); }))
        , reset(t.onReset([this](Table&) { log << "reset"; }))
        , changed(t.onRecordChanged(
              [this](Table&, std::uint32_t r) { log << QString("changed %1").arg(r); })) {}
    // Hands over the log and leaves it empty, so the next take() returns only what was heard
    // since.
    QStringList take() { return std::exchange(log, {}); }
};

} // namespace

TEST(TableNotifications, TwoListenersHearTheSamePostsAndScrollsUntilOneReleases) {
    TempDir dir;
    Table t;
    t.open(fiveRecords(dir));
    Recs scrollsA, scrollsB;
    int postsA = 0, postsB = 0;
    Table::Subscription a = t.onAfterScroll([&](Table& v) { scrollsA.push_back(v.recNo()); });
    Table::Subscription b = t.onAfterScroll([&](Table& v) { scrollsB.push_back(v.recNo()); });
    Table::Subscription pa = t.onAfterPost([&](Table&) { ++postsA; });
    Table::Subscription pb = t.onAfterPost([&](Table&) { ++postsB; });
    // A full walk scrolls once per visible record, and running into the end adds no call, so four
    // entries are expected.
    test::walk(t);
    // Posting in place counts as a post but not as a scroll: the lists below still end with 5.
    t.edit();
    t.setInteger(u"N", 50);
    t.post();
    EXPECT_EQ(scrollsA, (Recs{1, 2, 4, 5}));
    EXPECT_EQ(scrollsA, scrollsB);
    EXPECT_EQ(postsA, 1);
    EXPECT_EQ(postsB, 1);

    b.release();
    pb = Table::Subscription(); // assigning over a subscription releases it too
    EXPECT_FALSE(b.active());
    EXPECT_FALSE(pb.active());
    EXPECT_TRUE(a.active());
    // Moves to record 1, so the first listener gets a fifth entry while the released one keeps its
    // four.
    t.first();
    t.edit();
    t.setInteger(u"N", 10);
    t.post();
    EXPECT_EQ(scrollsA, (Recs{1, 2, 4, 5, 1}));
    EXPECT_EQ(scrollsB, (Recs{1, 2, 4, 5})) << "released: hears nothing more";
    EXPECT_EQ(postsA, 2);
    EXPECT_EQ(postsB, 1);

    // A moved subscription keeps listening; the moved-from one releases nothing.
    Table::Subscription moved = std::move(a);
    EXPECT_TRUE(moved.active());
    a.release();
    // Goes from record 1 to 2, heard through moved although a was released just above.
    t.next();
    EXPECT_EQ(scrollsA.back(), 2u);
    // Dropping the subscription ends the calls.
    { Table::Subscription gone = std::move(moved); }
    // The view goes on to record 4, past the deleted 3; a call still made would put 4 at the back
    // of the list.
    t.next();
    EXPECT_EQ(scrollsA.back(), 2u);
}

TEST(TableNotifications, ListenersMayReleaseThemselvesAndOthersDuringACall) {
    TempDir dir;
    Table t;
    t.open(fiveRecords(dir));
    int first = 0, second = 0, third = 0, late = 0;
    // Declared ahead of the listeners because the first one captures them by reference and
    // releases or assigns them while it runs.
    Table::Subscription s1, s2, s3, s4;
    // The first releases itself and the second: the second is not called in this
    // notification although it subscribed before it began. A capture freed by the release
    // must not be touched after (ASan sees it).
    auto owned = std::make_shared<int>(7);
    s1 = t.onAfterScroll([&, owned](Table&) {
        ++first;
        s1.release();
        s2.release();
        EXPECT_EQ(*owned, 7);
        // One that subscribes meanwhile waits for the next notification.
        s4 = t.onAfterScroll([&](Table&) { ++late; });
    });
    // The listener's own copy is now the only owner. If release() destroyed the running callback
    // at once, its later read of *owned would touch freed memory.
    owned.reset();
    s2 = t.onAfterScroll([&](Table&) { ++second; });
    s3 = t.onAfterScroll([&](Table&) { ++third; });
    // The first listener runs and takes out the second, the third still gets its call, and the one
    // added during the call gets none.
    t.next();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(third, 1);
    EXPECT_EQ(late, 0);
    // Only the third and the late listener are left, so third goes from 1 to 2 and late from 0 to
    // 1.
    t.next();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(third, 2);
    EXPECT_EQ(late, 1);
}

TEST(TableNotifications, SubscriptionsOutliveTheirTable) {
    TempDir dir;
    // Held by pointer so that the table can be destroyed while s and r are still in scope.
    auto t = std::make_unique<Table>();
    t->open(fiveRecords(dir));
    int calls = 0;
    Table::Subscription s = t->onReset([&](Table&) { ++calls; });
    Table::Subscription r = t->onAfterScroll([&](Table&) { ++calls; });
    t.reset(); // a view going away calls nobody
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(s.active());
    // Releasing a subscription, moving one and destroying both at the end of the test must all
    // work without the table they came from.
    s.release();
    Table::Subscription other = std::move(r);
}

TEST(TableNotifications, ResetComesWithEveryChangeOfTheShownRecordsAndBeforeTheScroll) {
    TempDir dir;
    const QString path = fiveRecords(dir);
    Table t;
    t.open(path);
    t.buildIndex(dir.file("name.ndx"), {}, "NAME");
    t.setIndexFiles("name.ndx");
    // Subscribed only after the index file is attached, so that the setup leaves nothing in the
    // log.
    Listener l(t);
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList heard;
    };
    // The cases run in order on one view and each starts where the last one left it, so they
    // cannot be reordered or run alone. Filtering on N > 1 drops record 1 and moves to 2; N > 2
    // then moves to 4, as 3 is deleted. The record test rejects the current record 4, yet is heard
    // as a reset without a scroll. An emptied table scrolls to 0, the number that stands for no
    // record.
    const Case cases[] = {
        {"filter while filtering is off", [&] { t.setFilter("N > 1"); }, {}},
        {"filtering on", [&] { t.setFiltered(true); }, {"reset", "scroll 2"}},
        {"filter while on", [&] { t.setFilter("N > 2"); }, {"reset", "scroll 4"}},
        {"record test while on",
         [&] { t.setRecordTest([](const Table& v) { return v.text(u"NAME") != "d"; }); },
         {"reset"}},
        {"filtering off", [&] { t.setFiltered(false); }, {"reset", "scroll 1"}},
        {"index", [&] { t.setIndex("name"); }, {"reset"}},
        {"refresh", [&] { t.refresh(); }, {"reset", "scroll 1"}},
        {"show deleted", [&] { t.setShowDeleted(true); }, {"reset"}},
        {"hide deleted", [&] { t.setShowDeleted(false); }, {"reset"}},
        {"an edit posted",
         [&] {
             // N is not part of the NAME index and filtering is off, so the shown records and
             // their order stay the same and no reset is expected.
             t.edit();
             t.setInteger(u"N", 9);
             t.post();
         },
         {"changed 1", "post 1"}},
        {"a new record posted",
         [&] {
             // A new record changes the list, so a reset comes first. The name f also sorts last,
             // which is why deleting this record in the next case leaves the view on record 5.
             t.append();
             t.setText(u"NAME", "f");
             t.post();
         },
         {"reset", "changed 6", "post 6"}},
        {"a delete", [&] { t.deleteRecord(); }, {"reset", "changed 6", "scroll 5"}},
        {"index files without the current tag", [&] { t.setIndexFiles(""); }, {"reset"}},
        {"close", [&] { t.close(); }, {"reset"}},
        {"open", [&] { t.open(path); }, {"reset", "scroll 1"}},
        {"emptying", [&] { t.emptyTable(); }, {"reset", "scroll 0"}},
    };
    for (const Case& c : cases) {
        c.act();
        EXPECT_EQ(l.take(), c.heard) << c.what;
    }
}

TEST(TableNotifications, ADetailViewIsResetWhenItsMasterMoves) {
    TempDir dir;
    const QString headers = dir.file("h.dbf"), lines = dir.file("l.dbf");
    createTable(headers, Format::FoxPro2, QStringList{"IntNumber;N;8;0"});
    createTable(lines, Format::FoxPro2, QStringList{"IntNumber;N;8;0", "Name;C;10;0"});
    Table h, d;
    h.open(headers);
    d.open(lines);
    // Header n and line n both become record n of their files, so the scroll numbers below also
    // tell which header the detail follows.
    for (int n : {1, 2}) {
        h.append();
        h.setInteger(u"IntNumber", n);
        h.post();
        d.append();
        d.setInteger(u"IntNumber", n);
        d.post();
    }
    d.setMaster(&h, "IntNumber");
    // Attached after setMaster(), so that linking the views is not logged.
    Listener l(d);
    h.first();
    EXPECT_EQ(l.take(), (QStringList{"reset", "scroll 1"}));
    h.next();
    EXPECT_EQ(l.take(), (QStringList{"reset", "scroll 2"}));
    // Without a master the detail shows all its lines again from the first, hence a reset and a
    // scroll back to 1.
    d.setMaster(nullptr, {});
    EXPECT_EQ(l.take(), (QStringList{"reset", "scroll 1"}));
}

TEST(TableNotifications, AWrittenRecordIsAnnouncedOnEveryViewOfTheFile) {
    TempDir dir;
    const QString path = fiveRecords(dir);
    Table main, service, other;
    main.open(path);
    service.open(path);
    // This view starts with records 4 and 5 only. Record 2 is outside its filter until main writes
    // N = 20 below, and the write must be announced here all the same.
    service.setFilter("N > 3");
    service.setFiltered(true);
    other.open(fiveRecords(dir, "other.dbf"));
    Recs heardMain, heardService, heardOther;
    Table::Subscription sm =
        main.onRecordChanged([&](Table&, std::uint32_t r) { heardMain.push_back(r); });
    Table::Subscription ss =
        service.onRecordChanged([&](Table&, std::uint32_t r) { heardService.push_back(r); });
    Table::Subscription so =
        other.onRecordChanged([&](Table&, std::uint32_t r) { heardOther.push_back(r); });
    main.gotoRecord(2);
    main.edit();
    main.setInteger(u"N", 20);
    main.post();
    // The delete goes the other way, from the filtered view to main, and leaves service on record
    // 4.
    service.gotoRecord(5);
    service.deleteRecord();
    EXPECT_EQ(heardMain, (Recs{2, 5}));
    EXPECT_EQ(heardService, (Recs{2, 5}));
    EXPECT_TRUE(heardOther.empty());
    // The changed record is read at once, without moving the other view.
    EXPECT_EQ(service.record(2).integer(1), 20);
    EXPECT_EQ(service.recNo(), 4u);

    // A listener that closes another view of the file: that view is not called any more.
    Table::Subscription closer =
        main.onRecordChanged([&](Table&, std::uint32_t) { service.close(); });
    heardService.clear();
    // main still stands on record 2. Its listener closes service in the middle of the
    // announcement, so the subscription of service must not hear this write.
    main.edit();
    main.setInteger(u"N", 21);
    main.post();
    EXPECT_EQ(heardMain, (Recs{2, 5, 2}));
    EXPECT_TRUE(heardService.empty());
}

TEST(TableRecords, AnyRecordIsReadWithoutMovingPostingOrNotifying) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 300);
    Table t, probe;
    t.open(path);
    probe.open(path);
    // probe is the yardstick: a view without an index that also shows deleted records, so
    // gotoRecord() can stand on every record, 30 included.
    probe.setShowDeleted(true);
    t.buildIndex(dir.file("name.ndx"), {}, "NAME");
    t.setIndexFiles("name.ndx");
    t.setIndex("name");
    // Deleted so that the loop below also reads a record that the view itself does not show.
    t.gotoRecord(30);
    t.deleteRecord();
    t.setFilter("ORDER > 0");
    t.setFiltered(true);
    t.next();
    const std::uint32_t at = t.recNo();
    // Kept for the last check, after the edit is cancelled and the record test removed.
    const Recs shown = t.recordNumbers();
    // A pending edit stays pending and is not seen by the record access.
    t.edit();
    // 999 is only in the edit buffer: record() must give the stored value, while integer() on the
    // view gives 999 until cancel().
    t.setInteger(u"ORDER", 999);
    Listener l(t);
    int tests = 0;
    // Accepts every record, so it hides nothing; what matters is the counter, which must still be
    // 0 after all the reads.
    t.setRecordTest([&](const Table&) { return ++tests > 0; });
    // Setting a record test while filtering is on is heard as a reset. It is dropped here so that
    // the log holds only what the reads cause.
    l.take();
    for (std::uint32_t r = 1; r <= t.recordCount(); ++r) {
        const Table::Record rec = t.record(r);
        ASSERT_TRUE(probe.gotoRecord(r));
        EXPECT_EQ(rec.recNo(), r);
        EXPECT_EQ(rec.isDeleted(), r == 30);
        for (int f = 0; f < t.fieldCount(); ++f) {
            EXPECT_EQ(rec.text(f), probe.text(f)) << r << " " << f;
            EXPECT_EQ(rec.value(f), probe.value(f)) << r << " " << f;
            EXPECT_EQ(rec.number(f), probe.number(f)) << r << " " << f;
            EXPECT_EQ(rec.isNull(f), probe.isNull(f)) << r << " " << f;
            EXPECT_EQ(rec.boolean(f), probe.boolean(f)) << r << " " << f;
            EXPECT_EQ(rec.raw(f), probe.raw(f)) << r << " " << f;
        }
    }
    // ORDER is field 5 counted from 0, after MEDICCODE, NAME, MADER, PRICE1 and BOX.
    EXPECT_EQ(t.record(at).integer(t.field(u"ORDER")), probe.record(at).integer(5));
    EXPECT_NE(t.record(at).integer(t.field(u"ORDER")), 999);
    EXPECT_TRUE(l.log.isEmpty()) << l.log.join(", ").toStdString();
    EXPECT_EQ(tests, 0) << "the record test is not asked";
    EXPECT_EQ(t.recNo(), at);
    EXPECT_EQ(t.state(), State::Edit);
    EXPECT_TRUE(t.modified());
    EXPECT_EQ(t.integer(u"ORDER"), 999);
    t.cancel();
    t.setRecordTest({});
    EXPECT_EQ(t.recordNumbers(), shown);
}

TEST(TableRecords, ARecordIsACopyThatOutlivesMovesWritesAndItsTable) {
    TempDir dir;
    auto t = std::make_unique<Table>();
    t->open(fiveRecords(dir));
    // Looked up while the table lives, because the last checks read by field number after it is
    // gone.
    const int name = t->field(u"NAME"), n = t->field(u"N"), memo = t->field(u"T");
    const Table::Record b = t->record(2);
    EXPECT_EQ(b.text(memo), "memo b");
    t->gotoRecord(2);
    t->edit();
    t->setText(name, "bb");
    t->setText(memo, "changed");
    t->post();
    EXPECT_EQ(b.text(name), "b") << "a copy of the record as it was";
    EXPECT_EQ(t->record(2).text(name), "bb");
    EXPECT_EQ(t->record(2).text(memo), "changed");
    // Reading past the file or with a bad field number is a usage error.
    for (std::uint32_t bad : {0u, 6u})
        try {
            (void)t->record(bad);
            // Reached only if record() did not throw. Record numbers run from 1 to 5 here, so 0
            // and 6 lie just outside on either side.
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Usage);
        }
    // The fields are numbered 0 to 2, so 7 is out of range.
    EXPECT_THROW((void)b.text(7), Error);
    EXPECT_THROW((void)Table::Record().text(0), Error);
    EXPECT_EQ(Table::Record().recNo(), 0u);
    // Without its table the fields still read; a memo has nothing to read from.
    const Table::Record e = t->record(5);
    t.reset();
    EXPECT_EQ(e.text(name), "e");
    EXPECT_EQ(e.integer(n), 5);
    // raw() keeps all ten bytes of the C field with the padding spaces, which text() leaves off.
    EXPECT_EQ(e.raw(name), QByteArrayView("e         "));
    EXPECT_EQ(e.text(memo), "");
}

TEST(TableRecords, AGridModelRebuildsOnResetAndPaintsWithoutMovingTheView) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 2000);
    Table t;
    t.open(path);
    t.buildIndex(dir.file("name.ndx"), {}, "NAME");
    t.setIndexFiles("name.ndx");
    t.setIndex("name");
    // The model: its rows in the view's order, listed again at every reset.
    std::vector<std::uint32_t> rows = t.recordNumbers();
    // others gathers scrolls, posts and record changes in one number, because painting may cause
    // none of them.
    int resets = 0, others = 0;
    Table::Subscription reset = t.onReset([&](Table& v) {
        ++resets;
        rows = v.recordNumbers();
    });
    Table::Subscription scroll = t.onAfterScroll([&](Table&) { ++others; });
    Table::Subscription post = t.onAfterPost([&](Table&) { ++others; });
    Table::Subscription changed = t.onRecordChanged([&](Table&, std::uint32_t) { ++others; });
    const int name = t.field(u"NAME"), q = t.field(u"Q");
    // Reads up to 40 rows by record number, without using the view's position; the second
    // condition stops at the end of a short list.
    auto paint = [&](std::size_t top) {
        QStringList names;
        for (std::size_t i = top; i < top + 40 && i < rows.size(); ++i)
            names << t.record(rows[i]).text(name);
        return names;
    };
    // A filter set while filtering is off is silent, so these two calls together give one reset.
    t.setFilter("Q > 250");
    t.setFiltered(true);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(rows, t.recordNumbers());
    const std::uint32_t at = t.recNo();
    // Forgets a scroll caused by switching the filter on, so that the count covers painting alone.
    others = 0;
    // The first, middle and last page. The subtraction is unsigned and would wrap round below 40
    // rows, so the filter must leave at least 40 of the 2000.
    for (std::size_t top : {std::size_t(0), rows.size() / 2, rows.size() - 40}) {
        const QStringList names = paint(top);
        ASSERT_EQ(names.size(), 40);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "in name order";
        for (std::size_t i = top; i < top + 40; ++i)
            EXPECT_GT(t.record(rows[i]).number(q), 250);
    }
    EXPECT_EQ(t.recNo(), at);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(resets, 1);
}
