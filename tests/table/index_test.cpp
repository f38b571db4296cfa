// Indexes: NDX and CDX files built and kept in order through appends, edits, deletes and
// emptying, checked against a sorted reference and walked by Perl XBase; the index list string;
// master/detail views through an index.
#include "pharm/cp1251.h"
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;
using Recs = std::vector<std::uint32_t>;

namespace {

// Tag names differ from the NDX files' base names: setIndex takes the first tag of a name.
struct IndexCase {
    const char* file;
    const char* tag; // as given to buildIndex
    const char* field;
    bool cdx() const { return QString(file).endsWith(".cdx"); }
    QString select() const { return cdx() ? QString(tag) : QFileInfo(file).completeBaseName(); }
};

const IndexCase kIndexes[] = {
    {"name.ndx", "", "NAME"},       {"num.ndx", "", "NUM"},         {"day.ndx", "", "D"},
    {"name.cdx", "BYNAME", "NAME"}, {"num.cdx", "NUMBERIX", "NUM"}, {"day.cdx", "BYDAY", "D"},
};

// Sort key of a record for the field, as the index orders it.
struct Ref {
    QByteArray text;
    double number = 0;
    bool numeric = false;
    bool operator<(const Ref& o) const { return numeric ? number < o.number : text < o.text; }
    bool operator==(const Ref& o) const { return numeric ? number == o.number : text == o.text; }
};

Ref refKey(Table& t, const char* field) {
    Ref r;
    const int f = t.field(QString::fromLatin1(field));
    const FieldDef& d = t.fieldDef(f);
    if (d.type == 'C') {
        r.text = t.raw(f).toByteArray();
    } else if (d.type == 'D') {
        r.numeric = true;
        r.number = t.date(f).isValid() ? double(t.date(f).toJulianDay()) : 0;
    } else {
        r.numeric = true;
        r.number = double(t.number(f));
    }
    return r;
}

// Every record, deleted ones too, in key order; ties by record number.
Recs reference(Table& t, const char* field) {
    std::vector<std::pair<Ref, std::uint32_t>> all;
    const QString index = t.index();
    t.setIndex("");
    t.setShowDeleted(true);
    for (t.first(); !t.eof(); t.next())
        all.emplace_back(refKey(t, field), t.recNo());
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    t.setIndex(index);
    Recs out;
    for (const auto& [k, r] : all)
        out.push_back(r);
    return out;
}

// The keys of a walk, for comparing NDX orders (equal keys in any record order there).
std::vector<Ref> keysOf(Table& t, const Recs& recs, const char* field) {
    std::vector<Ref> out;
    const QString index = t.index();
    t.setIndex("");
    for (std::uint32_t r : recs) {
        t.gotoRecord(r);
        out.push_back(refKey(t, field));
    }
    t.setIndex(index);
    return out;
}

void expectInOrder(Table& t, const IndexCase& ix) {
    SCOPED_TRACE(ix.file);
    t.setIndex(ix.select());
    t.setShowDeleted(true);
    const Recs got = test::walk(t);
    const Recs want = reference(t, ix.field);
    if (ix.cdx()) {
        EXPECT_EQ(got, want);
    } else {
        Recs a = got, b = want;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << "every record once";
        EXPECT_EQ(keysOf(t, got, ix.field), keysOf(t, want, ix.field)) << "in key order";
    }
    t.setShowDeleted(false);
}

// The records a view shows, and that its count of them agrees.
Recs shown(Table& t) {
    const Recs recs = t.recordNumbers();
    EXPECT_EQ(t.shownCount(), recs.size());
    return recs;
}

QString randomName(std::mt19937& rng) {
    static const char* const stems[] = {"Аспирин", "Бинт", "Йод", "Zinc",
                                        "ЁЖ",      "",     "Яд",  "Аспирин УПСА"};
    QString s = QString::fromUtf8(stems[rng() % 8]);
    if (rng() % 2)
        s += QString::number(rng() % 30);
    return s;
}

// A table of `rows` random names, left open for the indexes the caller builds.
void fillWithNames(Table& t, const QString& path, int rows, unsigned seed) {
    createTable(path, Format::FoxPro2, QStringList{"NAME;C;12;0"});
    t.open(path);
    std::mt19937 rng(seed);
    for (int i = 0; i < rows; ++i) {
        t.append();
        t.setText(u"NAME", randomName(rng));
        t.post();
    }
}

// Perl XBase's walk ("recno<TAB>key" lines) of padded keys and their records: stable by key.
QByteArray keyWalk(std::vector<std::pair<QByteArray, std::uint32_t>> keys) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray want;
    for (const auto& [key, r] : keys) {
        QByteArray shown = key;
        while (!shown.isEmpty() && (shown.back() == ' '))
            shown.chop(1);
        want += QByteArray::number(r) + '\t' + shown + '\n';
    }
    return want;
}

// Perl XBase walks the index (a CDX by its tag NAME) as `want`; the first difference reported.
void expectPerlKeyWalk(const QString& table, const QString& index, const QByteArray& want) {
    SCOPED_TRACE(QFileInfo(index).fileName().toStdString());
    QStringList args{test::script("xbase/walk.pl"), table, index};
    if (index.endsWith(".cdx"))
        args << "NAME";
    const test::Run r = test::run(test::perl(), args);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QList<QByteArray> got = r.out.split('\n'), expected = want.split('\n');
    EXPECT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < std::min(got.size(), expected.size()); ++i)
        if (got[i] != expected[i]) {
            ADD_FAILURE() << "entry " << i << ": " << got[i].toHex(' ').toStdString()
                          << " instead of " << expected[i].toHex(' ').toStdString();
            break;
        }
}

} // namespace

TEST(TableIndexes, BuiltFilesAreWalkedByPerlXBaseInKeyOrder) {
    TempDir dir;
    const QString path = dir.file("t.dbf");
    createTable(path, Format::FoxPro2, QStringList{"NAME;C;12;0", "NUM;N;8;2", "D;D;8;0"});
    Table t;
    t.open(path, Share::Exclusive);
    // Empty, one record, and enough records for several levels.
    for (int round = 0; round < 3; ++round) {
        const int rows = round == 0 ? 0 : round == 1 ? 1 : 5000;
        std::mt19937 rng(7);
        t.emptyTable();
        for (int i = 0; i < rows; ++i) {
            t.append();
            t.setText(u"NAME", randomName(rng));
            t.setNumber(u"NUM", (long double)(int(rng() % 20000) - 10000) / 100);
            if (rng() % 5)
                t.setDate(u"D", QDate(1990, 1, 1).addDays(rng() % 15000));
            t.post();
        }
        for (const IndexCase& ix : kIndexes)
            t.buildIndex(ix.file, ix.tag, ix.field);
        QStringList files;
        for (const IndexCase& ix : kIndexes)
            files << ix.file;
        t.setIndexFiles(files.join(','));
        for (const IndexCase& ix : kIndexes) {
            SCOPED_TRACE(QString("%1 rows, %2").arg(rows).arg(ix.file).toStdString());
            expectInOrder(t, ix);
            t.setIndex(ix.select());
            t.setShowDeleted(true);
            EXPECT_EQ(test::perlWalk(path, dir.file(ix.file), ix.cdx() ? ix.tag : ""),
                      test::walk(t));
            t.setShowDeleted(false);
        }
        t.setIndexFiles("");
    }
    const std::vector<IndexTagInfo> tags = inspectIndexFile(dir.file("name.cdx"));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].name, "BYNAME");
    EXPECT_EQ(tags[0].keyCount, 5000u);
    EXPECT_GE(tags[0].depth, 2);
    EXPECT_GE(inspectIndexFile(dir.file("name.ndx"))[0].depth, 3);
}

// Price-list names: a few long shared beginnings, short endings from a small alphabet (so many
// names repeat, and some are the beginnings of others), differences reaching the key's last byte.
TEST(TableIndexes, BuildsOverSharedPrefixesAndRepeatsAreInKeyThenRecordOrder) {
    static const char* const stems[] = {
        "ПАРАЦЕТАМОЛ ТАБЛЕТКИ ПОКРЫТЫЕ ОБОЛОЧКОЙ 500МГ N",
        "ПАРАЦЕТАМОЛ ТАБЛЕТКИ ПОКРЫТЫЕ ОБОЛОЧКОЙ 500МГ",
        "ПАРАЦЕТАМОЛ ТАБЛЕТКИ",
        "ИБУПРОФЕН ТАБЛЕТКИ ПОКРЫТЫЕ ОБОЛОЧКОЙ 200МГ N",
        "",
    };
    const char alphabet[] = {' ', '0', '1', 'A', 'Z', '\xC0', '\xFF'};
    // Key lengths that fill their last eight-byte word and that do not.
    for (const int width : {61, 64}) {
        SCOPED_TRACE(width);
        TempDir dir;
        const QString path = dir.file("t.dbf");
        createTable(path, Format::FoxPro2,
                    QStringList{QString("NAME;C;%1;0").arg(width), "NUM;N;6;0"});
        Table t;
        t.open(path, Share::Exclusive);
        std::mt19937 rng(width);
        std::vector<std::pair<QByteArray, std::uint32_t>> names; // padded key, recno
        std::vector<std::pair<int, std::uint32_t>> numbers;
        for (std::uint32_t r = 1; r <= 6000; ++r) {
            QByteArray name = cp1251::encode(QString::fromUtf8(stems[rng() % 5]));
            // The ending starts where the stem's last word does or further on.
            name = name.left(width);
            while (name.size() < width - 12)
                name += rng() % 3 ? name.right(1) : QByteArray(1, 'X');
            for (int i = 0, n = int(rng() % 4) * 4 * int(rng() % 2); i < n && name.size() < width;
                 ++i)
                name += alphabet[rng() % 3];
            if (rng() % 3 == 0) // a difference in the very last byte
                name = name.leftJustified(width - 1, ' ', true) + alphabet[rng() % 7];
            const int num = int(rng() % 20) - 5;
            t.append();
            t.setText(u"NAME", cp1251::decode(name));
            t.setInteger(u"NUM", num);
            t.post();
            names.emplace_back(name.leftJustified(width, ' '), r);
            numbers.emplace_back(num, r);
        }
        const QByteArray want = keyWalk(names);
        std::stable_sort(numbers.begin(), numbers.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        Recs wantNumbers;
        for (const auto& [n, r] : numbers)
            wantNumbers.push_back(r);
        t.buildIndex("name.ndx", "", "NAME");
        t.buildIndex("name.cdx", "NAME", "NAME");
        t.buildIndex("num.ndx", "", "NUM");
        t.buildIndex("num.cdx", "NUM", "NUM");
        t.close();
        for (const char* file : {"name.ndx", "name.cdx"})
            expectPerlKeyWalk(path, dir.file(file), want);
        EXPECT_EQ(test::perlWalk(path, dir.file("num.ndx")), wantNumbers);
        EXPECT_EQ(test::perlWalk(path, dir.file("num.cdx"), "NUM"), wantNumbers);
    }
}

// A build tells repeated keys apart and sorts each once while at most a third of the records
// have keys of their own (and fewer than seven in eight past the first thousand, three in four
// past the first few thousand), and sorts every key otherwise. Either way, and where it changes
// from one to the other part-way through the records, the files hold every record in key order
// and equal keys in record order.
TEST(TableIndexes, BuildsOverFewOrManyDistinctKeysAreInKeyThenRecordOrder) {
    constexpr int kWidth = 61;
    const QByteArray stem = cp1251::encode(QString::fromUtf8("ПАРАЦЕТАМОЛ ТАБЛЕТКИ 500МГ N"));
    // Names with a number of their own, and names differing only in the last byte.
    const auto numbered = [&](int n) { return stem + QByteArray::number(n); };
    static const char kLast[] = {'A', 'Z', ' ', '\xC0', '\xFF', '0', '1'};
    const auto lastByte = [&](int n) { return stem.leftJustified(kWidth - 1, '.') + kLast[n % 7]; };
    struct Case {
        const char* what;
        int rows;
        std::function<QByteArray(int)> name;
    };
    const Case cases[] = {
        {"one key", 1, numbered},
        {"all keys equal", 3000, [&](int) { return stem; }},
        {"keys equal but for the last byte", 3000, lastByte},
        {"every key distinct", 5000, [&](int i) { return numbered((i * 7919) % 5000); }},
        {"four in five keys distinct", 12000,
         [&](int i) { return numbered(i % 5 == 4 ? i - 4 : i); }},
        {"a third of the keys distinct, each three times", 3000,
         [&](int i) { return numbered(i % 1000); }},
        {"one key more than a third, in the last record", 3000,
         [&](int i) { return numbered(i < 2999 ? i % 1000 : 1000); }},
        {"repeats first, then every key its own", 4000,
         [&](int i) { return i < 2000 ? lastByte(i) : numbered(i); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file("t.dbf");
        createTable(path, Format::FoxPro2, QStringList{QString("NAME;C;%1;0").arg(kWidth)});
        Table t;
        t.open(path, Share::Exclusive);
        std::vector<std::pair<QByteArray, std::uint32_t>> names;
        for (int i = 0; i < c.rows; ++i) {
            const QByteArray name = c.name(i);
            t.append();
            t.setText(u"NAME", cp1251::decode(name));
            t.post();
            names.emplace_back(name.leftJustified(kWidth, ' '), std::uint32_t(i + 1));
        }
        const QByteArray want = keyWalk(names);
        Recs wantRecs;
        for (const QByteArray& line : want.split('\n'))
            if (!line.isEmpty())
                wantRecs.push_back(line.left(line.indexOf('\t')).toUInt());
        t.buildIndex("name.ndx", "", "NAME");
        t.buildIndex("name.cdx", "NAME", "NAME");
        for (const char* file : {"name.ndx", "name.cdx"}) {
            t.setIndexFiles(file);
            t.setIndex(QFileInfo(file).completeBaseName().toUpper());
            EXPECT_EQ(test::walk(t), wantRecs) << file;
        }
        t.close();
        for (const char* file : {"name.ndx", "name.cdx"})
            expectPerlKeyWalk(path, dir.file(file), want);
    }
}

TEST(TableIndexes, AttachedIndexesStayInOrderThroughEveryChange) {
    TempDir dir;
    const QString path = dir.file("t.dbf");
    createTable(path, Format::FoxPro2, QStringList{"NAME;C;12;0", "NUM;N;8;2", "D;D;8;0"});
    Table t;
    t.open(path, Share::Shared);
    for (const IndexCase& ix : kIndexes)
        t.buildIndex(ix.file, ix.tag, ix.field);
    QStringList files;
    for (const IndexCase& ix : kIndexes)
        files << QString("\"%1\"").arg(dir.file(ix.file));
    t.setIndexFiles(files.join("; "));
    // A second view changes the file too; the indexes follow whichever view changed it.
    Table other;
    other.open(path, Share::Shared);
    std::mt19937 rng(11);
    for (int op = 0; op < 3000; ++op) {
        Table& v = rng() % 4 == 0 ? other : t;
        const int kind = int(rng() % 10);
        if (kind < 4 || v.recordCount() == 0) {
            v.append();
            v.setText(u"NAME", randomName(rng));
            v.setNumber(u"NUM", (long double)(int(rng() % 200) - 100) / 4);
            if (rng() % 3)
                v.setDate(u"D", QDate(2020, 1, 1).addDays(rng() % 40));
            v.post();
        } else if (kind < 9) {
            if (!v.gotoRecord(1 + rng() % v.recordCount()))
                continue;
            v.edit();
            if (rng() % 2)
                v.setText(u"NAME", randomName(rng));
            if (rng() % 2)
                v.setNumber(u"NUM", (long double)(int(rng() % 200) - 100) / 4);
            if (rng() % 3 == 0)
                v.setNull(u"D");
            v.post();
        } else {
            if (v.gotoRecord(1 + rng() % v.recordCount()))
                v.deleteRecord();
        }
        if (op == 1500) {
            t.emptyTable();
            for (const IndexCase& ix : kIndexes)
                expectInOrder(t, ix);
        }
        if (op % 500 == 499)
            for (const IndexCase& ix : kIndexes)
                expectInOrder(t, ix);
    }
    std::map<QString, Recs> walks;
    for (const IndexCase& ix : kIndexes) {
        t.setIndex(ix.select());
        t.setShowDeleted(true);
        walks[ix.file] = test::walk(t);
    }
    t.close();
    other.close();
    // Valid files on disk, in the order the engine walked them.
    for (const IndexCase& ix : kIndexes)
        EXPECT_EQ(test::perlWalk(path, dir.file(ix.file), ix.cdx() ? ix.tag : ""), walks[ix.file])
            << ix.file;
}

TEST(TableIndexes, RebuildingAnAttachedIndexKeepsItAttached) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 300);
    Table t;
    t.open(path);
    t.buildIndex("name.ndx", "Name", "Name");
    t.buildIndex("mader.ndx", "Mader", "Mader");
    t.setIndexFiles(QString("\"%1\",\"%2\"").arg(dir.file("name.ndx"), dir.file("mader.ndx")));
    t.setIndex("Name");
    t.locate(u"NAME", "Йод", Match::Prefix);
    const std::uint32_t at = t.recNo();
    t.buildIndex(dir.file("NAME.NDX"), "Name", "Name"); // the same file, spelled otherwise
    EXPECT_EQ(t.index(), "name");
    EXPECT_EQ(t.recNo(), at);
    t.setIndex("MADER");
    EXPECT_EQ(t.index(), "mader");
    expectInOrder(t, {"mader.ndx", "", "MADER"});
    EXPECT_EQ(t.indexTags(), (QStringList{"name", "mader"}));
    EXPECT_THROW(t.setIndex("Nosuch"), Error);
    // Wrong builds say why.
    struct Bad {
        const char* file;
        const char* tag;
        const char* key;
        const char* fault;
    } bad[] = {
        {"x.idx", "X", "NAME", ".ndx or .cdx"},
        {"x.cdx", "", "NAME", "tag name"},
        {"x.cdx", "ЯРЛЫК", "NAME", "tag name"},
        {"x.cdx", "NAME", "UPPER(NAME)", "is not a field"},
        {"x.ndx", "", "NEW", "cannot index field NEW L 1"},
    };
    for (const Bad& b : bad) {
        try {
            t.buildIndex(b.file, QString::fromUtf8(b.tag), b.key);
            ADD_FAILURE() << "built " << b.file;
        } catch (const Error& e) {
            EXPECT_NE(e.message().indexOf(b.fault), -1) << e.what();
        }
    }
}

TEST(TableIndexes, SeveralBuiltFromOneReadingAreThoseBuiltOneByOne) {
    TempDir dir;
    const QString path = dir.file("price.dbf");
    test::makePriceTable(path, 3000);
    Table t;
    t.open(path);
    // Makers repeat, names partly, codes never: each build of the one reading takes its own road.
    t.buildIndex("one.ndx", "", "Name");
    t.buildIndex("one.cdx", "MADER", "Mader");
    t.buildIndex("onecode.ndx", "", "MedicCode");
    t.buildIndexes(
        {{"two.ndx", "", "Name"}, {"two.cdx", "MADER", "Mader"}, {"twocode.ndx", "", "MedicCode"}});
    EXPECT_EQ(test::readFile(dir.file("two.ndx")), test::readFile(dir.file("one.ndx")));
    EXPECT_EQ(test::readFile(dir.file("two.cdx")), test::readFile(dir.file("one.cdx")));
    EXPECT_EQ(test::readFile(dir.file("twocode.ndx")), test::readFile(dir.file("onecode.ndx")));
    // A bad entry anywhere in the list: nothing is written.
    EXPECT_THROW(t.buildIndexes({{"three.ndx", "", "Name"}, {"three.idx", "X", "Name"}}), Error);
    EXPECT_THROW(t.buildIndexes({{"three.ndx", "", "Name"}, {"three.cdx", "", "Name"}}), Error);
    EXPECT_FALSE(QFileInfo::exists(dir.file("three.ndx")));
}

// Walks in index order read ahead of themselves; a damaged page further on is still reported
// only when the walk gets there, after every record before it.
TEST(TableIndexes, AWalkShowsEveryRecordBeforeADamagedPage) {
    TempDir dir;
    const QString path = dir.file("t.dbf");
    {
        Table t;
        fillWithNames(t, path, 600, 5);
        t.buildIndex("t.ndx", "", "NAME");
    }
    // A fresh build puts its leaves first, full, in key order: blocks 1, 2, 3...
    QByteArray ndx = test::readFile(dir.file("t.ndx"));
    const int perLeaf = quint8(ndx[14]) | quint8(ndx[15]) << 8;
    for (const int leaf : {2, 6}) {
        SCOPED_TRACE(leaf);
        QByteArray bytes = ndx;
        bytes[leaf * 512] = char(0xF4); // the leaf claims 500 keys
        bytes[leaf * 512 + 1] = 1;
        test::writeFile(dir.file("bad.ndx"), bytes);
        Table t;
        t.open(path);
        t.setIndexFiles("bad.ndx");
        t.setIndex("bad");
        int seen = 0;
        try {
            for (t.first(); !t.eof(); t.next())
                ++seen;
            ADD_FAILURE() << "walked a damaged index";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Damaged) << e.what();
            EXPECT_NE(e.fault().indexOf("claims 500 keys"), -1) << e.what();
        }
        EXPECT_EQ(seen, (leaf - 1) * perLeaf);
    }
}

TEST(TableIndexes, TheListStringNamesTheFiles) {
    struct Case {
        const char* list;
        QStringList names;
    } cases[] = {
        {"a.ndx b.ndx", {"a.ndx", "b.ndx"}},
        {"a.ndx,b.ndx;c.cdx", {"a.ndx", "b.ndx", "c.cdx"}},
        {" \"C:/Program Files/Data/name.ndx\", \"mader.ndx\" ",
         {"C:/Program Files/Data/name.ndx", "mader.ndx"}},
        {"\"a, b;c.ndx\"x.ndx", {"a, b;c.ndx", "x.ndx"}},
        {",,; ;", {}},
        {"\"\",a.ndx", {"a.ndx"}},
        {"\"unterminated name.ndx", {"unterminated name.ndx"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIndexFileList(c.list), c.names) << c.list;

    // Attaching through such a list, beside the table and from folders with blanks.
    TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Мои данные"));
    const QString path = dir.file("Мои данные/price.dbf");
    test::makePriceTable(path, 20);
    Table t;
    t.open(path);
    t.buildIndex("name.ndx", "", "NAME");
    t.buildIndex(dir.file("Мои данные/mader.cdx"), "MADER", "MADER");
    t.setIndexFiles(QString("\"%1\" , MADER.CDX").arg(dir.file("Мои данные/name.ndx")));
    EXPECT_EQ(t.indexTags(), (QStringList{"name", "MADER"}));
    try {
        t.setIndexFiles("name.ndx missing.ndx");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), Error::Kind::NotFound);
        EXPECT_TRUE(e.file().endsWith("missing.ndx"));
    }
    EXPECT_EQ(t.indexTags(), (QStringList{"name", "MADER"})) << "a failed attach changes nothing";
    t.setIndex("mader");
    t.setIndexFiles("name.ndx");
    EXPECT_EQ(t.index(), "") << "its tag went with its file";
}

TEST(TableIndexes, ADetailViewShowsTheLinesOfTheCurrentHeader) {
    TempDir dir;
    const QString headers = dir.file("OrdersH.dbf"), lines = dir.file("OrdersT.dbf");
    createTable(headers, Format::FoxPro2,
                QStringList{"IntNumber;N;8;0", "Number;C;20;0", "Date;D;8;0", "Sum;N;10;2",
                            "Text;M;10;0", "Delay;N;8;0", "Sent;L;1;0"});
    createTable(lines, Format::FoxPro2,
                QStringList{"IntNumber;N;8;0", "MedicCode;C;6;0", "Name;C;80;0", "Mader;C;30;0",
                            "Price;N;10;2", "Q;N;10;2"});
    Table h, l;
    h.open(headers, Share::Exclusive);
    l.open(dir.file("ORDERST.dbf"), Share::Exclusive);
    l.buildIndex("OrdersT.cdx", "NumberIx", "IntNumber");
    l.setIndexFiles("");
    l.setIndexFiles("OrdersT.cdx");
    l.setIndex("NumberIx");
    l.setMaster(&h, "IntNumber");
    EXPECT_TRUE(l.isEmpty()) << "no header, no lines";
    // Three orders, lines appended out of order.
    for (int n = 1; n <= 3; ++n) {
        h.append();
        h.setInteger(u"IntNumber", n);
        h.setText(u"Number", QString("a%1").arg(n));
        h.setBoolean(u"Sent", n != 2);
        h.post();
    }
    const int lineOrders[] = {3, 1, 2, 1, 3, 1};
    for (int n : lineOrders) {
        l.append();
        l.setInteger(u"IntNumber", n);
        l.setText(u"Name", QString("строка заказа %1").arg(n));
        l.post();
    }
    struct Seen {
        std::uint32_t header;
        Recs lines;
    };
    std::vector<Seen> seen;
    const Table::Subscription scrolled = h.onAfterScroll([&](Table& v) {
        seen.push_back({v.recNo(), shown(l)});
    });
    test::walk(h);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].lines, (Recs{2, 4, 6}));
    EXPECT_EQ(seen[1].lines, (Recs{3}));
    EXPECT_EQ(seen[2].lines, (Recs{1, 5}));
    // A line appended in the detail takes the header's number.
    h.gotoRecord(2);
    l.append();
    l.setText(u"Name", "ещё");
    l.post();
    EXPECT_EQ(l.integer(u"IntNumber"), 2);
    EXPECT_EQ(shown(l), (Recs{3, 7}));
    // Deleting the current order's lines as DeleteCurrent does.
    for (l.first(); !l.eof();)
        l.deleteRecord();
    EXPECT_TRUE(l.isEmpty());
    h.first();
    EXPECT_EQ(shown(l), (Recs{2, 4, 6}));
    // A filtered header list with no record empties the detail; the archive's filter too.
    h.setFilter("IntNumber > 3");
    h.setFiltered(true);
    EXPECT_TRUE(h.isEmpty());
    EXPECT_TRUE(l.isEmpty());
    h.setFiltered(false);
    l.setFilter("IntNumber<0");
    l.setFiltered(true);
    EXPECT_TRUE(l.isEmpty());
    l.setFiltered(false);
    EXPECT_EQ(shown(l), (Recs{2, 4, 6}));
    // Without the index the detail scans for its lines, with the same result.
    l.setIndex("");
    h.last();
    EXPECT_EQ(shown(l), (Recs{1, 5}));
    l.setMaster(nullptr, QString());
    EXPECT_EQ(shown(l), (Recs{1, 2, 4, 5, 6})) << "every line not deleted";
    // Emptying both, as ClearArchive does.
    l.setIndex("NumberIx");
    l.setMaster(&h, "IntNumber");
    l.emptyTable();
    h.emptyTable();
    EXPECT_TRUE(l.isEmpty());
    l.close();
    EXPECT_TRUE(test::perlWalk(lines, dir.file("OrdersT.cdx"), "NUMBERIX").empty());
}

TEST(TableIndexes, DamagedIndexesFailNamingTheIndexFile) {
    TempDir dir;
    const QString path = dir.file("t.dbf");
    {
        Table t;
        fillWithNames(t, path, 400, 3);
        t.buildIndex("t.ndx", "", "NAME");
        t.buildIndex("t.cdx", "BYNAME", "NAME");
    }
    const QByteArray ndx = test::readFile(dir.file("t.ndx")),
                     cdx = test::readFile(dir.file("t.cdx"));
    auto le32 = [](QByteArray& b, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    const quint32 ndxRoot = quint8(ndx[0]) | quint8(ndx[1]) << 8;
    const quint32 cdxTagRoot = quint8(cdx[1536]) | quint8(cdx[1537]) << 8 | quint8(cdx[1538]) << 16;
    struct Case {
        const char* name;
        bool isCdx;
        std::function<void(QByteArray&)> damage;
        const char* fault;
    } cases[] = {
        {"short", false, [](QByteArray& b) { b.truncate(100); }, "too short for an NDX index"},
        {"root", false, [&](QByteArray& b) { le32(b, 0, 999999); },
         "root block 999999 lies outside"},
        {"keylength", false,
         [](QByteArray& b) {
             b[12] = 0;
             b[13] = 0;
         },
         "key length 0"},
        {"count", false, [&](QByteArray& b) { le32(b, int(ndxRoot) * 512, 500); },
         "claims 500 keys"},
        {"loop", false, [&](QByteArray& b) { le32(b, int(ndxRoot) * 512 + 4, ndxRoot); },
         "bad lower block"},
        {"cdxroot", true, [&](QByteArray& b) { le32(b, 1536, 1537); },
         "root node 1537 lies outside"},
        {"cdxdir", true,
         [&](QByteArray& b) {
             b[0] = char(0xFF);
             b[1] = char(0xFF);
             b[2] = char(0xFF);
         },
         "lies outside"},
        {"cdxbranch", true, [&](QByteArray& b) { b[int(cdxTagRoot) + 2] = char(0xFF); },
         "branch node"},
        {"cdxleaf", true, [](QByteArray& b) { b[2560 + 23] = 9; },
         "impossible layout"}, // the first leaf
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.file(QString("%1.%2").arg(c.name, c.isCdx ? "cdx" : "ndx"));
        QByteArray bytes = c.isCdx ? cdx : ndx;
        c.damage(bytes);
        test::writeFile(file, bytes);
        Table t;
        t.open(path);
        try {
            t.setIndexFiles(QFileInfo(file).fileName());
            t.setIndex(c.isCdx ? "BYNAME" : c.name);
            test::walk(t);
            ADD_FAILURE() << "walked a damaged index";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Damaged) << e.what();
            EXPECT_EQ(e.file(), file) << e.what();
            EXPECT_NE(e.fault().indexOf(c.fault), -1) << e.what();
        }
        // The table itself is unharmed and reads in physical order.
        t.setIndexFiles("");
        EXPECT_EQ(test::walk(t).size(), 400u);
    }
}
