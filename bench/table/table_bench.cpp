// Table engine benchmarks on a generated price-shaped table (NAME C100, MADER C30, PRICE1 N10.2,
// ORDER N5, FGROUP C80, Q N10.2: 236-byte records). Sizes 10,000, 100,000 and 1,000,000 rows show
// how the costs grow. Run: scripts/bench table_bench. The tables stay in $TMPDIR/table_bench
// (PHARM_BENCH_KEEP=1 keeps them for bench/table/compare.sh). Beside them, the realistic price
// list of tools/fixture (names that share active-ingredient prefixes) for the index builds and
// the appends.
#include "pharm/fixture/pricegen.h"
#include "pharm/fixture/pricelist.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFileInfo>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <map>
#include <random>
#include <thread>

using namespace pharm::table;

namespace {

QString folder() {
    static const QString dir = [] {
        const QString d = QDir::tempPath() + QStringLiteral("/table_bench");
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

// One table per size, made once; name.ndx beside it for the locate benchmark.
QString priceTable(int rows) {
    static std::map<int, QString> made;
    auto it = made.find(rows);
    if (it != made.end())
        return it->second;
    const QString path = folder() + QStringLiteral("/price%1.dbf").arg(rows);
    createTable(path, Format::FoxPro2,
                QStringList{"NAME;C;100;0", "MADER;C;30;0", "PRICE1;N;10;2", "ORDER;N;5;0",
                            "FGROUP;C;80;0", "Q;N;10;2"});
    static const char* const syllables[] = {"АС",  "ПИ",  "РИН", "НО", "ШПА", "ВА",  "ЛИ",
                                            "ДОЛ", "ПА",  "РА",  "ЦЕ", "ТА",  "МОЛ", "ИБУ",
                                            "ПРО", "ФЕН", "КО",  "ДЕ", "ИН",  "ЗИ"};
    static const char* const forms[] = {"табл.",        "капс.",     "р-р д/ин.", "мазь",
                                        "сироп",        "табл. п/о", "гель",      "супп. рект.",
                                        "капли глазн.", "порошок"};
    static const char* const maders[] = {
        "Фармстандарт", "Bayer AG", "Борисовский ЗМП", "Sanofi",   "Озон",
        "KRKA",         "Teva",     "Гедеон Рихтер",   "Верофарм", "Servier"};
    std::mt19937 rng(42);
    Table t;
    t.open(path, {.share = Share::Exclusive, .gatherAppends = true});
    const int name = t.field(u"NAME"), mader = t.field(u"MADER"), price = t.field(u"PRICE1"),
              order = t.field(u"ORDER"), group = t.field(u"FGROUP"), q = t.field(u"Q");
    for (int i = 0; i < rows; ++i) {
        QString n;
        for (int s = 0, k = 2 + int(rng() % 3); s < k; ++s)
            n += QString::fromUtf8(syllables[rng() % 20]);
        // Name, form, strength and pack, as price lists have them: nearly every row its own.
        n += QStringLiteral(" %1 %2мг №%3")
                 .arg(QString::fromUtf8(forms[rng() % 10]))
                 .arg(5 * (1 + rng() % 200))
                 .arg(std::array{5, 10, 20, 30, 50, 60, 100}[rng() % 7]);
        t.append();
        t.setText(name, n);
        t.setText(mader, QString::fromUtf8(maders[rng() % 10]));
        t.setNumber(price, (long double)(rng() % 500000) / 100);
        if (rng() % 50 == 0)
            t.setInteger(order, 1 + rng() % 10);
        t.setText(group, QStringLiteral("Группа %1").arg(rng() % 300));
        t.setNumber(q, (long double)(rng() % 100000) / 10);
        t.post();
    }
    t.buildIndex(QStringLiteral("name%1.ndx").arg(rows), QString(), QStringLiteral("Name"));
    made[rows] = path;
    return path;
}

// The realistic list of tools/fixture, one per size: names begin with one of some seventy
// ingredients, so keys share long prefixes and repeat.
QString realisticTable(int rows) {
    static std::map<int, QString> made;
    auto it = made.find(rows);
    if (it != made.end())
        return it->second;
    const QString path = folder() + QStringLiteral("/real%1.dbf").arg(rows);
    pharm::fixture::writePriceList(path, pharm::fixture::generatePriceList(9, rows));
    made[rows] = path;
    return path;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

void BM_Open(benchmark::State& state) {
    const QString path = priceTable(int(state.range(0)));
    const Table::OpenOptions o{Share::Shared,
                               false,
                               {{"NAME", ClientType::Text, 100},
                                {"MADER", ClientType::Text, 30},
                                {"PRICE1", ClientType::Float, 0},
                                {"ORDER", ClientType::Integer, 0},
                                {"FGROUP", ClientType::Text, 80},
                                {"Q", ClientType::Float, 0}}};
    for (auto _ : state) {
        Table t;
        t.open(path, o);
        benchmark::DoNotOptimize(t.recNo());
    }
}
BENCHMARK(BM_Open)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One walk in the table's current order reading the fields the price window and the totals use.
void walkPriceFields(Table& t, int name, int price, int order) {
    long double sum = 0;
    qsizetype chars = 0;
    for (t.first(); !t.eof(); t.next()) {
        chars += t.text(name).size();
        sum += t.number(price) * (long double)t.integer(order);
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(chars);
}

// Every record, the fields the price window and the totals use.
void BM_ReadAll(benchmark::State& state) {
    const QString path = priceTable(int(state.range(0)));
    Table t;
    t.open(path);
    const int name = t.field(u"NAME"), price = t.field(u"PRICE1"), order = t.field(u"ORDER");
    for (t.first(); !t.eof(); t.next()) // records into memory, as after the first screenful
        ;
    for (auto _ : state)
        walkPriceFields(t, name, price, order);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadAll)->Apply(sizes);

// Like for like with the independent readers' "read every field": a fresh open (records read
// from the file, not from an earlier walk's cache), then every field of every record decoded
// by its client type.
void BM_ReadEveryField(benchmark::State& state) {
    const QString path = priceTable(int(state.range(0)));
    for (auto _ : state) {
        Table t;
        t.open(path);
        const int fields = t.fieldCount();
        qsizetype n = 0;
        for (t.first(); !t.eof(); t.next())
            for (int f = 0; f < fields; ++f)
                n += t.value(f).isValid();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadEveryField)->Apply(sizes);

// The same walk in name order, through name.ndx (RebuildGroups, the price window).
void BM_ReadAllInNameOrder(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString path = priceTable(rows);
    Table t;
    t.open(path);
    t.setIndexFiles(QStringLiteral("name%1.ndx").arg(rows));
    t.setIndex(QStringLiteral("name%1").arg(rows));
    const int name = t.field(u"NAME"), price = t.field(u"PRICE1"), order = t.field(u"ORDER");
    for (t.first(); !t.eof(); t.next())
        ;
    for (auto _ : state)
        walkPriceFields(t, name, price, order);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadAllInNameOrder)->Apply(sizes);

// The first walk in name order after the index is built, as an installation has it: every
// page of name.ndx read from the file, and dropped again when the index is detached.
void BM_FirstWalkInNameOrder(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString path = priceTable(rows);
    Table t;
    t.open(path);
    const int name = t.field(u"NAME"), price = t.field(u"PRICE1"), order = t.field(u"ORDER");
    for (auto _ : state) {
        state.PauseTiming();
        t.buildIndex(QStringLiteral("walk.ndx"), QString(), QStringLiteral("Name"));
        state.ResumeTiming();
        t.setIndexFiles(QStringLiteral("walk.ndx"));
        t.setIndex(QStringLiteral("walk"));
        walkPriceFields(t, name, price, order);
        t.setIndexFiles(QString());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FirstWalkInNameOrder)->Apply(sizes);

void BM_FilterOrderAboveZero(benchmark::State& state) {
    const QString path = priceTable(int(state.range(0)));
    Table t;
    t.open(path);
    t.setFilter(QStringLiteral("order > 0"));
    t.setFiltered(true);
    for (auto _ : state) {
        int n = 0;
        for (t.first(); !t.eof(); t.next())
            ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterOrderAboveZero)->Apply(sizes);

void buildIndex(benchmark::State& state, const char* file, const char* tag, const char* key) {
    const QString path = priceTable(int(state.range(0)));
    Table t;
    t.open(path);
    for (auto _ : state)
        t.buildIndex(QString::fromLatin1(file), QString::fromLatin1(tag), QString::fromLatin1(key));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_BuildNameNdx(benchmark::State& s) {
    buildIndex(s, "name.ndx", "", "Name");
}
void BM_BuildMaderNdx(benchmark::State& s) {
    buildIndex(s, "mader.ndx", "", "Mader");
}
void BM_BuildNameCdx(benchmark::State& s) {
    buildIndex(s, "name.cdx", "NAME", "Name");
}
BENCHMARK(BM_BuildNameNdx)->Apply(sizes);
BENCHMARK(BM_BuildMaderNdx)->Apply(sizes);
BENCHMARK(BM_BuildNameCdx)->Apply(sizes);

// The same builds on the realistic list, where the first bytes of most keys repeat.
void buildRealistic(benchmark::State& state, const char* file, const char* tag, const char* key) {
    const QString path = realisticTable(int(state.range(0)));
    Table t;
    t.open(path);
    for (auto _ : state)
        t.buildIndex(QString::fromLatin1(file), QString::fromLatin1(tag), QString::fromLatin1(key));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_BuildNameNdxRealistic(benchmark::State& s) {
    buildRealistic(s, "rname.ndx", "", "Name");
}
void BM_BuildMaderNdxRealistic(benchmark::State& s) {
    buildRealistic(s, "rmader.ndx", "", "Mader");
}
void BM_BuildNameCdxRealistic(benchmark::State& s) {
    buildRealistic(s, "rname.cdx", "NAME", "Name");
}
BENCHMARK(BM_BuildNameNdxRealistic)->Apply(sizes);
BENCHMARK(BM_BuildMaderNdxRealistic)->Apply(sizes);
BENCHMARK(BM_BuildNameCdxRealistic)->Apply(sizes);

// The client's two builds after a new list: name and maker in one call.
void BM_BuildNameAndMaderNdxRealistic(benchmark::State& state) {
    const QString path = realisticTable(int(state.range(0)));
    Table t;
    t.open(path);
    for (auto _ : state)
        t.buildIndexes({{QStringLiteral("rname.ndx"), QString(), QStringLiteral("Name")},
                        {QStringLiteral("rmader.ndx"), QString(), QStringLiteral("Mader")}});
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildNameAndMaderNdxRealistic)->Apply(sizes);

// A new price list written row by row through the engine: create, append every row, close.
void BM_CreateAndAppend(benchmark::State& state) {
    const std::vector<pharm::fixture::PriceRow> rows =
        pharm::fixture::generatePriceList(10, int(state.range(0)));
    const QString path = folder() + QStringLiteral("/append.dbf");
    for (auto _ : state)
        pharm::fixture::writePriceList(path, rows);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateAndAppend)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The name search: prefixes of growing length, each a seek through name.ndx.
void BM_LocatePrefixThroughIndex(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString path = priceTable(rows);
    Table t;
    t.open(path);
    t.setIndexFiles(QStringLiteral("name%1.ndx").arg(rows));
    t.setIndex(QStringLiteral("name%1").arg(rows));
    const QStringList prefixes = {"А", "АС", "АСПИ", "ПАРА", "ИБУПРО", "ЗИКО", "ЯЯ"};
    int found = 0;
    for (auto _ : state)
        for (const QString& p : prefixes)
            found += t.locate(u"NAME", p, Match::Prefix);
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * prefixes.size());
}
BENCHMARK(BM_LocatePrefixThroughIndex)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The search dialog: "Q > 0" with a record test for a fragment anywhere in the upper-cased name.
void BM_SubstringRecordTest(benchmark::State& state) {
    const QString path = priceTable(int(state.range(0)));
    Table t;
    t.open(path);
    const int name = t.field(u"NAME");
    const QString fragment = QStringLiteral("ШПА");
    t.setRecordTest([&](const Table& v) { return v.text(name).toUpper().contains(fragment); });
    t.setFilter(QStringLiteral("Q > 0"));
    t.setFiltered(true);
    for (auto _ : state) {
        t.refresh();
        benchmark::DoNotOptimize(t.recordNumbers().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SubstringRecordTest)->Apply(sizes);

// The same test on the raw Windows-1251 bytes, as a test written for speed would do it.
void BM_SubstringRecordTestRaw(benchmark::State& state) {
    const QString path = priceTable(int(state.range(0)));
    Table t;
    t.open(path);
    const int name = t.field(u"NAME");
    const QByteArray fragment = QByteArrayLiteral("\xD8\xCF\xC0"); // ШПА
    t.setRecordTest([&](const Table& v) { return v.raw(name).indexOf(fragment) >= 0; });
    t.setFilter(QStringLiteral("Q > 0"));
    t.setFiltered(true);
    for (auto _ : state) {
        t.refresh();
        benchmark::DoNotOptimize(t.recordNumbers().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SubstringRecordTestRaw)->Apply(sizes);

// A quantity posted with the two price indexes attached (keys unchanged).
void BM_PostQuantity(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString path = priceTable(rows);
    Table t;
    t.open(path);
    t.buildIndex(QStringLiteral("mader.ndx"), QString(), QStringLiteral("Mader"));
    t.setIndexFiles(QStringLiteral("name%1.ndx,mader.ndx").arg(rows));
    t.setIndex(QStringLiteral("name%1").arg(rows));
    std::mt19937 rng(1);
    const int order = t.field(u"ORDER");
    for (auto _ : state) {
        t.gotoRecord(1 + rng() % std::uint32_t(rows));
        t.edit();
        t.setInteger(order, rng() % 10);
        t.post();
    }
}
BENCHMARK(BM_PostQuantity)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A key changed under an attached NDX and CDX on NAME: the cost of keeping them in order.
void BM_PostNameChange(benchmark::State& state) {
    const int rows = int(state.range(0));
    const QString path = priceTable(rows);
    Table t;
    t.open(path);
    t.buildIndex(QStringLiteral("name.cdx"), QStringLiteral("NAME"), QStringLiteral("Name"));
    t.setIndexFiles(QStringLiteral("name%1.ndx,name.cdx").arg(rows));
    std::mt19937 rng(2);
    const int name = t.field(u"NAME");
    for (auto _ : state) {
        t.gotoRecord(1 + rng() % std::uint32_t(rows));
        t.edit();
        t.setText(name, QStringLiteral("НОВОЕ %1").arg(rng() % 1000));
        t.post();
    }
}
BENCHMARK(BM_PostNameChange)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The tables first, then a pause: a file written less than 3 s ago is re-read on every
    // refresh (its times cannot yet prove that nobody else wrote it), and the figures below are
    // for a price list that has been in place a while.
    for (int rows : {10000, 100000, 1000000}) {
        priceTable(rows);
        realisticTable(rows);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (qEnvironmentVariableIntValue("PHARM_BENCH_KEEP") == 0)
        QDir(folder()).removeRecursively();
    return 0;
}
