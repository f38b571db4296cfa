// Index trees many times the memory their pages may take: pages are given up and read again
// under walks, seeks and edits, and everything reads as an independent reader reads the file.

#include "detail/btree.h"
#include "detail/indexfile.h"
#include "detail/tablefile.h"
#include "pharm/cp1251.h"
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;

namespace {

// A few dozen pages of the trees below (NDX: four 100-byte keys a page).
constexpr std::size_t kBound = 16 * 1024;
constexpr int kRows = 3000;

struct IndexCase {
    const char* file;
    const char* tag; // empty: the NDX file's own
};
const IndexCase kIndexes[] = {{"name.ndx", ""}, {"name.cdx", "NAME"}};

QString tagOf(const IndexCase& ix) {
    return *ix.tag ? QString::fromLatin1(ix.tag) : QFileInfo(ix.file).completeBaseName();
}

Table::OpenOptions bounded() {
    Table::OpenOptions o;
    o.indexPageBytes = kBound;
    return o;
}

void openIndexed(Table& t, const QString& path, const IndexCase& ix) {
    t.open(path, bounded());
    t.setIndexFiles(QString::fromLatin1(ix.file));
    t.setIndex(tagOf(ix));
}

std::vector<std::uint32_t> walkBack(Table& t) {
    std::vector<std::uint32_t> out;
    for (t.last(); !t.bof(); t.prior())
        out.push_back(t.recNo());
    return out;
}

// Names moved past every other key ("яя" in Windows-1251).
constexpr const char* kMoved = "\xFF\xFF";

QByteArray nameOf(Table& t) {
    const QByteArrayView v = t.raw(u"NAME");
    return QByteArray(v.data(), v.size());
}

} // namespace

// Walks both ways and seeks, then edits made through a second view while the first walks: keys
// moved ahead of the walk and records appended just after it, so that leaves split, empty and
// go. The walk meets every record once, in key order, and the file then reads in Perl XBase as
// the engine reads it.
TEST(TableIndexPages, ATreeManyTimesItsPageBoundWalksSeeksAndEditsRight) {
    for (const IndexCase& ix : kIndexes) {
        SCOPED_TRACE(ix.file);
        TempDir dir;
        const QString path = dir.file("price.dbf");
        test::makePriceTable(path, kRows, 7);
        {
            Table build;
            build.open(path);
            build.buildIndex(QString::fromLatin1(ix.file), QString::fromLatin1(ix.tag),
                             QStringLiteral("NAME"));
        }
        Table t;
        openIndexed(t, path, ix);
        const std::vector<std::uint32_t> want =
            test::perlWalk(path, dir.file(ix.file), QString::fromLatin1(ix.tag));
        ASSERT_EQ(want.size(), std::size_t(kRows));
        std::vector<std::uint32_t> walked;
        std::vector<QByteArray> names;
        for (t.first(); !t.eof(); t.next()) {
            walked.push_back(t.recNo());
            names.push_back(nameOf(t));
        }
        ASSERT_EQ(walked, want);
        std::vector<std::uint32_t> back = walkBack(t);
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(back, want);

        // A seek lands on the first of the equal keys, wherever the walk left the pages.
        for (std::size_t i = 0; i < walked.size(); i += 41) {
            const std::size_t first =
                std::size_t(std::find(names.begin(), names.end(), names[i]) - names.begin());
            ASSERT_TRUE(t.locate(u"NAME", cp1251::decode(names[i]).trimmed())) << i;
            EXPECT_EQ(t.recNo(), walked[first]) << i;
        }

        // Edits through another view while this one walks.
        Table other;
        openIndexed(other, path, ix);
        const int name = other.field(u"NAME");
        std::set<std::uint32_t> seen;
        std::vector<QByteArray> order;
        std::size_t step = 0;
        for (t.first(); !t.eof(); t.next(), ++step) {
            ASSERT_TRUE(seen.insert(t.recNo()).second) << "record " << t.recNo() << " twice";
            order.push_back(nameOf(t));
            if (step % 4 != 0 || order.back().startsWith(kMoved))
                continue;
            // A record ahead of the walk moves to the end; the walk meets it there.
            if (step + 9 < walked.size() && other.gotoRecord(walked[step + 9]) &&
                !nameOf(other).startsWith(kMoved)) {
                other.edit();
                other.setText(name, QStringLiteral("яя %1").arg(step, 6, 10, QLatin1Char('0')));
                other.post();
            }
            // A record right after the current one, in the thick of the walked pages.
            other.append();
            other.setText(name, cp1251::decode(order.back().trimmed() + "+"));
            other.post();
        }
        EXPECT_EQ(seen.size(), std::size_t(other.recordCount()));
        EXPECT_TRUE(std::is_sorted(
            order.begin(), order.end(), [](const QByteArray& a, const QByteArray& b) {
                return std::memcmp(a.data(), b.data(), std::size_t(std::min(a.size(), b.size()))) <
                       0;
            }));
        EXPECT_EQ(test::walk(t),
                  test::perlWalk(path, dir.file(ix.file), QString::fromLatin1(ix.tag)));
        std::vector<std::uint32_t> backAfter = walkBack(t);
        std::reverse(backAfter.begin(), backAfter.end());
        EXPECT_EQ(backAfter, test::walk(t));
    }
}

namespace {

void buildIndexed(const QString& path, const IndexCase& ix) {
    test::makePriceTable(path, kRows, 7);
    Table build;
    build.open(path);
    build.buildIndex(QString::fromLatin1(ix.file), QString::fromLatin1(ix.tag),
                     QStringLiteral("NAME"));
}

detail::BTree& treeOf(detail::IndexFile& f) {
    return *f.tags().front()->tree;
}

} // namespace

// Two walks crossing each other and seeks between them: the pages held stay near the bound
// (the same walk without one holds many times as much) and every position reads right,
// whatever was given up under it.
TEST(TableIndexPages, PagesHeldStayNearTheBoundUnderCrossingWalksAndSeeks) {
    using detail::BTree;
    for (const IndexCase& ix : kIndexes) {
        SCOPED_TRACE(ix.file);
        TempDir dir;
        const QString path = dir.file("price.dbf");
        buildIndexed(path, ix);
        const std::vector<std::uint32_t> want =
            test::perlWalk(path, dir.file(ix.file), QString::fromLatin1(ix.tag));
        auto tf = detail::TableFile::open(path, Share::Shared, true);
        auto f = tf->attach(dir.file(ix.file));
        BTree& tree = treeOf(*f);
        const std::size_t k = std::size_t(tree.keyLength());

        std::vector<QByteArray> keys;
        BTree::Path p;
        for (bool ok = tree.first(p); ok; ok = tree.next(p))
            keys.emplace_back(reinterpret_cast<const char*>(tree.key(p)), qsizetype(k));
        ASSERT_EQ(keys.size(), want.size());
        EXPECT_GT(tree.heldBytes(), 8 * kBound) << "the tree fits the bound: nothing is tested";

        tree.setPageBytes(kBound);
        BTree::Path fwd, bwd;
        std::vector<std::uint32_t> ahead, back;
        std::size_t most = 0;
        bool f1 = tree.first(fwd), b1 = tree.last(bwd);
        for (std::size_t i = 0; f1 || b1; ++i) {
            if (f1) {
                ahead.push_back(tree.record(fwd));
                f1 = tree.next(fwd);
            }
            if (b1) {
                back.push_back(tree.record(bwd));
                b1 = tree.prior(bwd);
            }
            if (i % 23 == 0) {
                // A seek that lands on the first of the equal keys.
                const QByteArray& key = keys[(i * 7919) % keys.size()];
                const auto* raw = reinterpret_cast<const unsigned char*>(key.constData());
                ASSERT_TRUE(tree.seek(p, raw, int(k)));
                const std::size_t first =
                    std::size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
                EXPECT_EQ(tree.record(p), want[first]);
                EXPECT_EQ(std::memcmp(tree.key(p), raw, k), 0);
            }
            most = std::max(most, tree.heldBytes());
        }
        EXPECT_EQ(ahead, want);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, want);
        EXPECT_LE(most, 2 * kBound);
    }
}

// Pages changed and not yet written are held whatever the bound: entries inserted in bulk, then
// flushed once, all reach the file.
TEST(TableIndexPages, ChangedPagesAreHeldUntilFlushed) {
    for (const IndexCase& ix : kIndexes) {
        SCOPED_TRACE(ix.file);
        TempDir dir;
        const QString path = dir.file("price.dbf");
        buildIndexed(path, ix);
        std::vector<std::uint32_t> want =
            test::perlWalk(path, dir.file(ix.file), QString::fromLatin1(ix.tag));
        {
            auto tf = detail::TableFile::open(path, Share::Exclusive, false);
            auto f = tf->attach(dir.file(ix.file));
            treeOf(*f).setPageBytes(kBound);
            // Every other record a second time.
            for (std::uint32_t r = 1; r <= std::uint32_t(kRows); r += 2) {
                f->insert(r, tf->record(r));
                want.push_back(r);
            }
            EXPECT_GT(treeOf(*f).heldBytes(), 4 * kBound);
            f->flush();
            detail::BTree::Path p;
            treeOf(*f).first(p);
            EXPECT_LE(treeOf(*f).heldBytes(), 2 * kBound);
        }
        std::vector<std::uint32_t> got =
            test::perlWalk(path, dir.file(ix.file), QString::fromLatin1(ix.tag));
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

// A leaf that two branches lead to is damage, seen even when the leaf was given up between
// the two visits.
TEST(TableIndexPages, ALeafReachedFromTwoBranchesIsDamageAfterEviction) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    buildIndexed(path, kIndexes[0]);
    QByteArray ndx = test::readFile(dir.file("name.ndx"));
    const auto le32 = [&](int at) {
        return quint32(quint8(ndx[at])) | quint32(quint8(ndx[at + 1])) << 8 |
               quint32(quint8(ndx[at + 2])) << 16 | quint32(quint8(ndx[at + 3])) << 24;
    };
    const auto isBranch = [&](quint32 block) { return le32(int(block) * 512 + 4) != 0; };
    const int entry = quint8(ndx[18]) | quint8(ndx[19]) << 8;
    // The first and the last branch above the leaves.
    quint32 left = le32(0), right = left;
    while (isBranch(le32(int(left) * 512 + 4)))
        left = le32(int(left) * 512 + 4);
    while (isBranch(le32(int(right) * 512 + 4 + int(le32(int(right) * 512)) * entry)))
        right = le32(int(right) * 512 + 4 + int(le32(int(right) * 512)) * entry);
    ASSERT_NE(left, right);
    // The last branch's first entry leads to the first leaf too.
    const quint32 leaf = le32(int(left) * 512 + 4);
    for (int i = 0; i < 4; ++i)
        ndx[int(right) * 512 + 4 + i] = char(leaf >> (8 * i));
    test::writeFile(dir.file("bad.ndx"), ndx);

    Table t;
    openIndexed(t, path, {"bad.ndx", ""});
    try {
        for (t.first(); !t.eof(); t.next()) {
        }
        ADD_FAILURE() << "walked a damaged index";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::Damaged) << e.what();
        EXPECT_NE(e.fault().indexOf("two branches"), -1) << e.what();
    }
}
