// Views: navigation, editing, several views on one file, shared and exclusive opening across
// processes, events, the filter switch with its record test, and locate.
#include "pharm/cp1251.h"
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

// Five records "a".."e" with N = 1..5; record 3 deleted.
QString fiveRecords(const TempDir& dir, Format format = Format::FoxPro2) {
    const QString path = dir.file("five.dbf");
    createTable(path, format, QStringList{"NAME;C;10;0", "N;N;5;0"});
    Table t;
    t.open(path);
    for (int i = 0; i < 5; ++i) {
        t.append();
        t.setText(u"NAME", QString(QChar('a' + i)));
        t.setInteger(u"N", i + 1);
        t.post();
    }
    t.gotoRecord(3);
    t.deleteRecord();
    return path;
}

std::vector<std::uint32_t> backwards(Table& t) {
    std::vector<std::uint32_t> out;
    for (t.last(); !t.bof(); t.prior())
        out.push_back(t.recNo());
    return out;
}

using Recs = std::vector<std::uint32_t>;

} // namespace

TEST(TableViews, NavigationSkipsDeletedRecordsAndStopsAtBothEnds) {
    TempDir dir;
    Table t;
    t.open(fiveRecords(dir));
    EXPECT_EQ(t.recordCount(), 5u) << "deleted records still count";
    EXPECT_EQ(test::walk(t), (Recs{1, 2, 4, 5}));
    EXPECT_EQ(t.shownCount(), 4u);
    EXPECT_EQ(backwards(t), (Recs{5, 4, 2, 1}));
    // next() at the end keeps the last record current; prior() from there moves on.
    t.last();
    t.next();
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recNo(), 5u);
    EXPECT_EQ(t.text(u"name"), "e");
    t.prior();
    EXPECT_FALSE(t.eof());
    EXPECT_EQ(t.recNo(), 4u);
    t.first();
    t.prior();
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(t.recNo(), 1u);
    // gotoRecord ignores the filter but never shows a deleted record.
    t.setFilter("N > 4");
    t.setFiltered(true);
    EXPECT_EQ(test::walk(t), (Recs{5}));
    EXPECT_TRUE(t.gotoRecord(2));
    EXPECT_EQ(t.text(u"NAME"), "b");
    EXPECT_FALSE(t.gotoRecord(3));
    EXPECT_FALSE(t.gotoRecord(6));
    EXPECT_EQ(t.recNo(), 2u);
    t.next();
    EXPECT_EQ(t.recNo(), 5u) << "moves on in order through the filter";
    // Nothing shown: both ends at once, fields read null.
    t.setFilter("N > 9");
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.bof());
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.recNo(), 0u);
    EXPECT_TRUE(t.isNull(u"NAME"));
    EXPECT_EQ(t.shownCount(), 0u);
    t.setShowDeleted(true);
    t.setFiltered(false);
    EXPECT_EQ(test::walk(t), (Recs{1, 2, 3, 4, 5}));
    EXPECT_EQ(t.shownCount(), 5u);
}

TEST(TableViews, EditingPostsCancelsDeletesAndEmpties) {
    TempDir dir;
    const QString path = fiveRecords(dir);
    Table t;
    t.open(path);
    t.gotoRecord(2);
    t.edit();
    EXPECT_EQ(t.state(), State::Edit);
    t.setText(u"NAME", "bb");
    EXPECT_TRUE(t.modified());
    t.cancel();
    EXPECT_EQ(t.text(u"NAME"), "b");
    EXPECT_EQ(t.state(), State::Browse);
    // Moving with a change pending posts it; without one it just leaves editing.
    t.edit();
    t.setText(u"NAME", "bb");
    t.next();
    EXPECT_EQ(t.recNo(), 4u);
    t.edit();
    t.prior();
    EXPECT_EQ(t.state(), State::Browse);
    EXPECT_EQ(t.text(u"NAME"), "bb");
    // Append stays on the new record after post.
    t.append();
    EXPECT_EQ(t.state(), State::Insert);
    EXPECT_TRUE(t.isNull(u"NAME"));
    t.setText(u"NAME", "f");
    t.post();
    EXPECT_EQ(t.recNo(), 6u);
    EXPECT_EQ(t.recordCount(), 6u);
    // An untouched append posts nothing.
    t.append();
    t.first();
    EXPECT_EQ(t.recordCount(), 6u);
    // Deleting moves to the next record shown, or the prior one at the end.
    t.gotoRecord(4);
    t.deleteRecord();
    EXPECT_EQ(t.recNo(), 5u);
    t.last();
    t.deleteRecord();
    EXPECT_EQ(t.recNo(), 5u);
    EXPECT_EQ(test::walk(t), (Recs{1, 2, 5}));
    EXPECT_THROW(t.setText(u"NAME", "x"), Error) << "not editing";
    t.emptyTable();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.recordCount(), 0u);
    EXPECT_THROW(t.edit(), Error);
    t.close();
    EXPECT_TRUE(test::perlDump(path).isEmpty());
}

TEST(TableViews, TwoViewsOnOneFileSeeEachOthersPostsAfterRefresh) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 50);
    Table main, service;
    main.open(path, Share::Shared);
    service.open(dir.file("PRICE.DBF"), Share::Shared); // the client spells it so
    service.setFilter("Order>0");
    service.setFiltered(true);
    const Recs before = test::walk(service);
    // Post an order through the main view on a row the service view does not show.
    main.setFilter("order = 0");
    main.setFiltered(true);
    main.first();
    ASSERT_FALSE(main.eof());
    const std::uint32_t row = main.recNo();
    main.edit();
    main.setInteger(u"ORDER", 3);
    main.post();
    service.refresh();
    Recs after = test::walk(service);
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_NE(std::find(after.begin(), after.end(), row), after.end());
    // Clearing through the service view, as ClearOrder does.
    for (service.first(); !service.eof(); service.next()) {
        service.edit();
        service.setInteger(u"ORDER", 0);
        service.post();
    }
    service.refresh();
    EXPECT_TRUE(service.isEmpty());
    main.setFiltered(false);
    main.refresh();
    main.gotoRecord(row);
    EXPECT_EQ(main.integer(u"ORDER"), 0);
    // A record appended through one view appears in the other after refresh.
    main.append();
    main.setText(u"NAME", "Новый");
    main.setInteger(u"ORDER", 1);
    main.post();
    service.refresh();
    EXPECT_EQ(test::walk(service), (Recs{51}));
    EXPECT_EQ(service.text(u"name"), "Новый");
}

TEST(TableViews, RefreshShowsWhatAnotherProgramWrote) {
    TempDir dir;
    const QString path = fiveRecords(dir);
    Table t;
    t.open(path, Share::Shared);
    t.refresh();
    t.gotoRecord(2);
    EXPECT_EQ(t.text(u"NAME"), "b");
    // Another program overwrites record 2's name in place and appends a record.
    const QString writer = QStringLiteral(
        "import struct, sys\n"
        "f = open(sys.argv[1], 'r+b')\n"
        "h = f.read(32)\n"
        "count, hlen, rlen = struct.unpack('<IHH', h[4:12])\n"
        "f.seek(hlen + rlen + 1); f.write(b'zz')\n"
        "f.seek(hlen + count * rlen); f.write(b' ' + b'new'.ljust(10) + b'7'.rjust(5) + b'\\x1a')\n"
        "f.seek(4); f.write(struct.pack('<I', count + 1))\n");
    const test::Run r = test::run(test::python(), {"-c", writer, path});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(t.text(u"NAME"), "b") << "not before refresh";
    t.refresh();
    EXPECT_EQ(t.text(u"NAME"), "zz");
    EXPECT_EQ(t.recordCount(), 6u);
    t.last();
    EXPECT_EQ(t.text(u"NAME"), "new");
    EXPECT_EQ(t.integer(u"N"), 7);
}

TEST(TableViews, ExclusiveOpeningRefusesEveryOtherOpener) {
    TempDir dir;
    const QString path = fiveRecords(dir);
    {
        Table a, b;
        a.open(path, Share::Exclusive);
        try {
            b.open(path, Share::Shared);
            ADD_FAILURE() << "a second opener in this process";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::InUse);
            EXPECT_NE(e.message().indexOf(path), -1);
        }
        EXPECT_THROW(b.open(path, Share::Exclusive), Error);
    }
    {
        Table a, b;
        a.open(path, Share::Shared);
        EXPECT_THROW(b.open(path, Share::Exclusive), Error);
        b.open(path, Share::Shared);
        EXPECT_TRUE(b.isOpen());
    }
    // Another program: a python process holding flock locks as any other opener would.
    const QString holder =
        QStringLiteral("import fcntl, sys, time\n"
                       "f = open(sys.argv[1], 'rb')\n"
                       "fcntl.flock(f, fcntl.LOCK_EX if sys.argv[2] == 'ex' else fcntl.LOCK_SH)\n"
                       "print('locked', flush=True)\n"
                       "sys.stdin.readline()\n");
    auto hold = [&](const char* mode, QProcess& p) {
        p.start(test::python(), {"-c", holder, path, mode});
        ASSERT_TRUE(p.waitForReadyRead(30000));
        ASSERT_EQ(p.readLine().trimmed(), "locked");
    };
    auto release = [](QProcess& p) {
        p.write("\n");
        p.closeWriteChannel();
        p.waitForFinished();
    };
    {
        QProcess other;
        hold("sh", other);
        Table t;
        EXPECT_THROW(t.open(path, Share::Exclusive), Error);
        t.open(path, Share::Shared);
        EXPECT_THROW(t.emptyTable(), Error) << "emptying needs the file alone";
        EXPECT_EQ(t.recordCount(), 5u);
        release(other);
    }
    {
        QProcess other;
        hold("ex", other);
        Table t;
        EXPECT_THROW(t.open(path, Share::Shared), Error);
        release(other);
    }
    {
        Table t;
        t.open(path, Share::Exclusive);
        const QString probe = QStringLiteral("import fcntl, sys\n"
                                             "f = open(sys.argv[1], 'rb')\n"
                                             "try:\n"
                                             "    fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)\n"
                                             "    print('free')\n"
                                             "except OSError:\n"
                                             "    print('busy')\n");
        const test::Run r = test::run(test::python(), {"-c", probe, path});
        EXPECT_EQ(r.out.trimmed(), "busy") << r.err.toStdString();
    }
}

TEST(TableViews, EventsFollowPostsAndMoves) {
    TempDir dir;
    Table t;
    t.open(fiveRecords(dir));
    std::vector<std::uint32_t> scrolls;
    const Table::Subscription scrolled =
        t.onAfterScroll([&](Table& v) { scrolls.push_back(v.recNo()); });
    test::walk(t);
    EXPECT_EQ(scrolls, (Recs{1, 2, 4, 5}));
    // The after-post event may edit and post again, as the stock check does.
    int posts = 0;
    const Table::Subscription posted = t.onAfterPost([&](Table& v) {
        ++posts;
        if (v.integer(u"N") > 100) {
            v.edit();
            v.setInteger(u"N", 100);
            v.post();
        }
    });
    t.first();
    t.edit();
    t.setInteger(u"N", 500);
    t.post();
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(t.integer(u"N"), 100);
    EXPECT_EQ(t.state(), State::Browse);
}

TEST(TableViews, RecordTestHidesRecordsWhileFilteringIsOn) {
    TempDir dir;
    Table t;
    t.open(fiveRecords(dir));
    int calls = 0;
    t.setRecordTest([&](const Table& v) {
        ++calls;
        return v.text(u"NAME") != "b";
    });
    EXPECT_EQ(test::walk(t), (Recs{1, 2, 4, 5})) << "no filtering yet";
    EXPECT_EQ(calls, 0);
    t.setFilter("N < 5");
    t.setFiltered(true);
    EXPECT_EQ(test::walk(t), (Recs{1, 4}));
    EXPECT_EQ(t.recordNumbers(), (Recs{1, 4}));
    EXPECT_EQ(t.shownCount(), 2u);
    // The test reads whatever it captures; refresh applies a changed answer.
    QString hidden = "a";
    t.setRecordTest([&](const Table& v) { return v.text(u"NAME") != hidden; });
    t.first();
    EXPECT_EQ(t.recNo(), 2u);
    hidden = "b";
    t.refresh();
    EXPECT_EQ(t.recNo(), 4u) << "the current record is hidden now: the next shown";
    t.setRecordTest({});
    t.refresh();
    EXPECT_EQ(test::walk(t), (Recs{1, 2, 4}));
    t.setFiltered(false);
    EXPECT_EQ(test::walk(t), (Recs{1, 2, 4, 5}));
}

TEST(TableViews, LocateFindsExactOrPrefixInTheCurrentOrderAndFilter) {
    TempDir dir;
    const QString path = dir.file("names.dbf");
    createTable(path, Format::FoxPro2, QStringList{"NAME;C;20;0", "GRP;C;5;0", "N;N;4;0"});
    const char* const names[] = {"АСПИРИН", "Аспирин", "АСПИРИН УПСА", "АНАЛЬГИН",
                                 "A",       "AB",      "АСПИРИН"};
    {
        Table t;
        t.open(path);
        for (const char* n : names) {
            t.append();
            t.setText(u"NAME", QString::fromUtf8(n));
            t.setInteger(u"N", int(t.recordCount()) + 1);
            t.post();
        }
        t.buildIndex("names.ndx", "", "NAME");
    }
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "through the index" : "scanning");
        Table t;
        t.open(path);
        if (indexed) {
            t.setIndexFiles("names.ndx");
            t.setIndex("names");
        }
        struct Case {
            const char* value;
            Match match;
            std::uint32_t found; // 0: not found
        } cases[] = {
            {"АСПИРИН", Match::Exact, 1},
            {"АСПИРИН   ", Match::Exact, 1},
            {"Аспирин", Match::Exact, 2},
            {"аспирин", Match::Exact, 0},
            {"АСПИРИН У", Match::Prefix, 3},
            {"АСПИ", Match::Prefix, 1},
            {"A", Match::Exact, 5},
            {"AB", Match::Prefix, 6},
            {"", Match::Prefix, indexed ? 5u : 1u},
            {"АСПИРИН УПСА ЭКСТРА", Match::Prefix, 0},
            {"ЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯ", Match::Exact, 0},
        };
        for (const Case& c : cases) {
            t.gotoRecord(4);
            const bool found = t.locate(u"name", QString::fromUtf8(c.value), c.match);
            EXPECT_EQ(found, c.found != 0) << c.value;
            EXPECT_EQ(t.recNo(), c.found ? c.found : 4u)
                << c.value << ": a failed locate stays put";
        }
        // Through the filter and the current order.
        t.setFilter("N > 1");
        t.setFiltered(true);
        EXPECT_TRUE(t.locate(u"NAME", "АСПИРИН"));
        EXPECT_EQ(t.recNo(), 7u);
        EXPECT_TRUE(t.locate(u"N", 2));
        EXPECT_EQ(t.text(u"NAME"), "Аспирин");
        EXPECT_TRUE(t.locate(u"N", "4"));
        EXPECT_FALSE(t.locate(u"N", 1));
    }
}

TEST(TableViews, LocateThroughTheIndexFindsTheFirstMatchInIndexOrder) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 3000);
    Table t;
    t.open(path);
    t.buildIndex("name.ndx", "", "Name");
    t.setIndexFiles("name.ndx");
    t.setIndex("Name");
    t.setFilter("Q > 100");
    t.setFiltered(true);
    // The expected answers from walking the view in its order.
    std::vector<std::pair<std::uint32_t, QString>> rows;
    for (t.first(); !t.eof(); t.next())
        rows.emplace_back(t.recNo(), t.text(u"NAME"));
    for (const char* prefix :
         {"Й", "Йод 4", "Йод 4 №", "Ёлочка 1", "Zinc 49 №6", "Ibu", "Я", "Бинт 0 №0"}) {
        const QString p = QString::fromUtf8(prefix);
        const auto hit = std::find_if(rows.begin(), rows.end(),
                                      [&](const auto& r) { return r.second.startsWith(p); });
        t.first();
        const bool found = t.locate(u"NAME", p, Match::Prefix);
        EXPECT_EQ(found, hit != rows.end()) << prefix;
        if (found && hit != rows.end()) {
            EXPECT_EQ(t.recNo(), hit->first) << prefix;
        }
    }
}

namespace {

// Every record of a table as stored, read straight from the file.
std::vector<QByteArray> recordsInFile(const QString& path) {
    const QByteArray f = test::readFile(path);
    const auto* h = reinterpret_cast<const unsigned char*>(f.constData());
    const int count = int(h[4] | (h[5] << 8) | (h[6] << 16) | (h[7] << 24));
    const int headerLength = h[8] | (h[9] << 8), recordLength = h[10] | (h[11] << 8);
    std::vector<QByteArray> out;
    for (int i = 0; i < count; ++i)
        out.push_back(f.mid(headerLength + i * recordLength, recordLength));
    return out;
}

// The current record's bytes as the view reads them, field by field.
QByteArray viewedRecord(const Table& t, int recordLength) {
    QByteArray b(recordLength, '?');
    b[0] = t.isDeleted() ? '*' : ' ';
    for (int f = 0; f < t.fieldCount(); ++f) {
        const QByteArrayView v = t.raw(f);
        std::copy(v.begin(), v.end(), b.begin() + t.fieldDef(f).offset);
    }
    return b;
}

// Record `rec` of the view's table as the view reads it, field by field.
QByteArray recordBytes(const Table& t, const Table::Record& rec, int recordLength) {
    QByteArray b(recordLength, '?');
    b[0] = rec.isDeleted() ? '*' : ' ';
    for (int f = 0; f < t.fieldCount(); ++f) {
        const QByteArrayView v = rec.raw(f);
        std::copy(v.begin(), v.end(), b.begin() + t.fieldDef(f).offset);
    }
    return b;
}

} // namespace

// A table some twenty times the size of its record cache, read in every way the client reads:
// walks in file order both ways, a walk in name order (a block for nearly every record, the
// least used given up), records by number in random order, edits on the way. Every record must
// read as the file holds it.
TEST(TableViews, ATableLargerThanItsRecordCacheReadsEveryRecordRight) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 4000);
    {
        Table build;
        build.open(path);
        build.buildIndex(dir.file("name.ndx"), QString(), QStringLiteral("NAME"));
    }
    Table::OpenOptions small;
    small.recordCacheBytes = 64 * 1024;
    Table t;
    t.open(path, small);
    std::vector<QByteArray> want = recordsInFile(path);
    const int length = want.front().size();
    ASSERT_GT(std::size_t(length) * want.size(), 16 * small.recordCacheBytes);
    const auto check = [&](const char* how) {
        SCOPED_TRACE(how);
        const QByteArray got = viewedRecord(t, length);
        ASSERT_EQ(got, want[t.recNo() - 1]) << "record " << t.recNo();
    };

    std::vector<std::uint32_t> seen;
    for (t.first(); !t.eof(); t.next()) {
        check("file order");
        seen.push_back(t.recNo());
    }
    EXPECT_EQ(seen.size(), want.size());
    std::size_t back = 0;
    for (t.last(); !t.bof(); t.prior(), ++back)
        check("file order backwards");
    EXPECT_EQ(back, want.size());

    // In name order, every seventh record edited as the walk passes it: the edit reaches both
    // the file and the records held.
    t.setIndexFiles(QStringLiteral("name.ndx"));
    t.setIndex(QStringLiteral("NAME"));
    const int order = t.field(u"ORDER");
    std::vector<std::uint32_t> named;
    for (t.first(); !t.eof(); t.next()) {
        check("name order");
        named.push_back(t.recNo());
        if (t.recNo() % 7 == 0) {
            t.edit();
            t.setInteger(order, std::int64_t(t.recNo() % 97));
            t.post();
        }
    }
    EXPECT_EQ(named, test::perlWalk(path, dir.file("name.ndx")));
    want = recordsInFile(path);
    for (std::uint32_t r = 7; r <= want.size(); r += 7)
        ASSERT_EQ(want[r - 1].mid(t.fieldDef(order).offset, t.fieldDef(order).width).trimmed(),
                  QByteArray::number(r % 97));

    std::vector<std::uint32_t> shuffled(want.size());
    std::iota(shuffled.begin(), shuffled.end(), 1u);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    for (std::uint32_t r : shuffled)
        ASSERT_EQ(recordBytes(t, t.record(r), length), want[r - 1])
            << "record " << r << " by number";
    for (std::uint32_t r : {std::uint32_t(want.size()), 1u, 2000u, 3999u}) {
        ASSERT_TRUE(t.gotoRecord(r));
        check("moved to by number");
    }
}

// In a table larger than its cache a jump reads the record alone; the rest of its block is read
// when asked for: the records around it either way, an edit beside it, and records appended
// after a last record that was held alone.
TEST(TableViews, ARecordReadAloneLeavesTheRestOfItsBlockToBeReadRight) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 4000);
    Table::OpenOptions small;
    small.recordCacheBytes = 64 * 1024;
    Table t;
    t.open(path, small);
    const std::vector<QByteArray> want = recordsInFile(path);
    const int length = want.front().size();
    const int order = t.field(u"ORDER");
    struct Case {
        std::uint32_t jump;
        int steps; // then this many steps in file order (negative: backwards)
    };
    for (const Case c : {Case{1500, 6}, Case{2503, -6}, Case{3001, 1}, Case{3001, -1}}) {
        SCOPED_TRACE(c.jump);
        ASSERT_TRUE(t.gotoRecord(c.jump));
        ASSERT_EQ(viewedRecord(t, length), want[c.jump - 1]);
        for (int i = 0; i < std::abs(c.steps); ++i) {
            c.steps > 0 ? t.next() : t.prior();
            ASSERT_EQ(viewedRecord(t, length), want[t.recNo() - 1]) << "record " << t.recNo();
        }
    }

    // An edit of the record after one read alone: the file and the view both have it.
    ASSERT_TRUE(t.gotoRecord(1200));
    ASSERT_TRUE(t.gotoRecord(1201));
    t.edit();
    t.setInteger(order, 42);
    t.post();
    ASSERT_TRUE(t.gotoRecord(1200));
    ASSERT_EQ(viewedRecord(t, length), want[1199]);
    ASSERT_TRUE(t.gotoRecord(1201));
    EXPECT_EQ(t.integer(order), 42);

    // The last record read alone by a fresh opener, then a record appended after it, in its
    // block or the next: a round for each place of the last record in its block.
    t.close();
    for (int i = 1; i <= 17; ++i) {
        SCOPED_TRACE(i);
        Table a;
        a.open(path, small);
        const std::uint32_t last = std::uint32_t(a.recordCount());
        ASSERT_TRUE(a.gotoRecord(last));
        a.append();
        a.setText(u"NAME", QStringLiteral("Добавленный %1").arg(i));
        a.setInteger(order, i);
        a.post();
        const std::vector<QByteArray> now = recordsInFile(path);
        ASSERT_EQ(now.size(), last + 1);
        for (std::uint32_t r = last - 1; r <= last + 1; ++r)
            ASSERT_EQ(recordBytes(a, a.record(r), length), now[r - 1]) << "record " << r;
    }
}

// A scan hands every record not deleted, in file order, as the file holds it: across the
// boundaries of its reads, with an edit posted through a view and appends still gathered in
// memory, but not an edit pending; a visit that says stop is the last.
TEST(TableViews, AScanHandsEveryRecordNotDeletedAsTheFileHoldsIt) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 4000);
    Table t;
    t.open(path, {.share = Share::Exclusive, .gatherAppends = true});
    const int order = t.field(u"ORDER");
    // The first, the last and records on both sides of where a read of 256 KB ends.
    const std::uint32_t perRead = (256 * 1024) / std::uint32_t(t.info().recordLength);
    const std::vector<std::uint32_t> deleted{1, perRead, perRead + 1, 2 * perRead + 1, 4000};
    for (std::uint32_t r : deleted) {
        ASSERT_TRUE(t.gotoRecord(r));
        t.deleteRecord();
    }
    ASSERT_TRUE(t.gotoRecord(2));
    t.edit();
    t.setInteger(order, 77);
    t.post();
    for (int i = 0; i < 3; ++i) {
        t.append();
        t.setText(u"NAME", QStringLiteral("Добавленный %1").arg(i));
        t.post();
    }
    ASSERT_TRUE(t.gotoRecord(3));
    t.edit();
    t.setInteger(order, 88); // pending: not in the file

    std::vector<std::uint32_t> seen;
    std::vector<QByteArray> bytes;
    t.scanRecords([&](std::uint32_t recNo, QByteArrayView record) {
        seen.push_back(recNo);
        bytes.emplace_back(record.data(), record.size());
        return true;
    });
    t.cancel();
    t.close();
    const std::vector<QByteArray> want = recordsInFile(path);
    ASSERT_EQ(want.size(), 4003u);
    std::vector<std::uint32_t> kept;
    for (std::uint32_t r = 1; r <= want.size(); ++r)
        if (std::find(deleted.begin(), deleted.end(), r) == deleted.end())
            kept.push_back(r);
    ASSERT_EQ(seen, kept);
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(bytes[i], want[seen[i] - 1]) << "record " << seen[i];
    EXPECT_TRUE(bytes.back().contains(cp1251::encode(u"Добавленный 2")));

    Table again;
    again.open(path, {.readOnly = true});
    std::size_t visits = 0;
    again.scanRecords([&](std::uint32_t, QByteArrayView) { return ++visits < 10; });
    EXPECT_EQ(visits, 10u);
}

// Another program cuts the file short while it is open: records beyond the new end that are
// not held from before fail as damaged, those before it still read right, and the refresh that
// would take the header's count refuses it. (The walk leaves the last blocks of the file held.)
TEST(TableViews, RecordsCutOffByAnotherProgramFailAsDamaged) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 4000);
    const std::vector<QByteArray> want = recordsInFile(path);
    const int length = want.front().size();
    Table::OpenOptions small;
    small.recordCacheBytes = 64 * 1024;
    Table t;
    t.open(path, small);
    for (t.first(); !t.eof(); t.next()) {
    }
    const qint64 headerLength = test::readFile(path).size() - qint64(want.size()) * length - 1;
    QFile cut(path);
    ASSERT_TRUE(cut.resize(headerLength + 2000 * qint64(length)));
    for (std::uint32_t r : {1u, 1000u, 2000u}) {
        const Table::Record rec = t.record(r);
        EXPECT_EQ(QByteArray(rec.raw(t.field(u"NAME")).toByteArray()),
                  want[r - 1].mid(t.fieldDef(t.field(u"NAME")).offset,
                                  t.fieldDef(t.field(u"NAME")).width));
    }
    for (std::uint32_t r : {2001u, 2500u, 3000u}) {
        try {
            t.record(r);
            ADD_FAILURE() << "record " << r << " read past the end of the file";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Damaged) << e.what();
        }
    }
    try {
        t.refresh();
        ADD_FAILURE() << "a refresh took a header that declares more records than the file holds";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Damaged) << e.what();
    }
}
