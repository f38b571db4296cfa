// The comparison of a new 100,000-row price list with the one it replaces (the realistic list and
// the same list a week later, as tools/mkprice --week writes it), with and without writing the
// result beside the list, and the whole local import that includes it; the reading of the list
// behind the archive window's flags and the reorder.
#include "benchsupport.h"
#include "pharm/engine/orderaids.h"
#include "pharm/engine/price.h"
#include "pharm/engine/pricechanges.h"
#include "pharm/fixture/pricegen.h"
#include "pharm/rar5writer.h"
#include "pharm/table/table.h"

#include <QFile>

#include <benchmark/benchmark.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

constexpr int kRows = 100000;

void writeWeek(const QString& path, std::uint32_t week) {
    fixture::PriceListGenerator generator(4);
    fixture::PriceListReviser reviser(4, week);
    fixture::PriceListWriter writer(path);
    for (int i = 0; i < kRows; ++i) {
        fixture::PriceRow row = generator.next();
        if (reviser.revise(row))
            writer.add(row);
    }
    for (const fixture::PriceRow& row : reviser.additions(kRows))
        writer.add(row);
    writer.finish();
}

QString packed(const QString& table, const QString& archive) {
    rar5::Writer w(archive);
    w.add({.name = "price.dbf", .sourceFile = table});
    if (!w.finish())
        qFatal("%s", qPrintable(w.error()));
    return archive;
}

struct Fixture : bench::Program {
    QString week0, week1, rar0, rar1;
    bool week1Installed = false; // else week 0, the list installed at the start
    Fixture() {
        week0 = tmp.filePath("week0.dbf");
        week1 = tmp.filePath("week1.dbf");
        writeWeek(week0, 0);
        writeWeek(week1, 1);
        rar0 = packed(week0, tmp.filePath("week0.rar"));
        rar1 = packed(week1, tmp.filePath("week1.rar"));
        QFile::copy(week0, folders.inData("price.dbf"));
        start();
    }
    static Fixture& get() {
        static Fixture f;
        return f;
    }
};

void BM_CompareLists(benchmark::State& state) {
    Fixture& f = Fixture::get();
    std::size_t changes = 0;
    for (auto _ : state)
        changes = PriceChanges::Compare(f.week0, f.week1).size();
    state.counters["changes"] = double(changes);
}
BENCHMARK(BM_CompareLists)->Unit(benchmark::kMillisecond);

void BM_CompareAndSave(benchmark::State& state) {
    Fixture& f = Fixture::get();
    const QString file = f.tmp.filePath("Changes.dbf");
    for (auto _ : state)
        PriceChanges::Compare(f.week0, f.week1).Save(file);
}
BENCHMARK(BM_CompareAndSave)->Unit(benchmark::kMillisecond);

// Writing alone: the 19,011 changes into Data/Changes.dbf.
void BM_SaveChanges(benchmark::State& state) {
    Fixture& f = Fixture::get();
    const QString file = f.tmp.filePath("Changes.dbf");
    const PriceChanges changes = PriceChanges::Compare(f.week0, f.week1);
    for (auto _ : state)
        changes.Save(file);
    state.counters["changes"] = double(changes.size());
}
BENCHMARK(BM_SaveChanges)->Unit(benchmark::kMillisecond);

// The whole local import, each turn replacing one week's list by the other, so every turn
// compares two different lists (also the first turn of a run after a run that ended on
// either list).
void BM_ImportWithChanges(benchmark::State& state) {
    Fixture& f = Fixture::get();
    for (auto _ : state) {
        f.week1Installed = !f.week1Installed;
        if (!f.dm->Price().ImportPrice(f.week1Installed ? f.rar1 : f.rar0))
            state.SkipWithError("import failed");
    }
    state.counters["changes"] = double(f.dm->Price().Changes().size());
}
BENCHMARK(BM_ImportWithChanges)->Unit(benchmark::kMillisecond);

// What the archive window's flags and the reorder read of the list: every row's code, name and
// manufacturer, once per activation of the window while unsent orders are archived.
void BM_PriceLookup(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.dm->Price().OpenPriceView();
    // An archived order of 20 lines, half of them found by code, half by name only.
    std::vector<PriceLookup::Item> items;
    const table::Table& tb = f.dm->MainTb;
    for (std::uint32_t n = 1; items.size() < 20; n += 4999) {
        const table::Table::Record r = tb.record(n);
        items.push_back({items.size() % 2 ? QString() : r.text(tb.field(u"MEDICCODE")),
                         r.text(tb.field(u"NAME")), r.text(tb.field(u"MADER"))});
    }
    std::size_t found = 0;
    for (auto _ : state) {
        const PriceLookup lookup(tb, items);
        found = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
            found += lookup.at(i) != 0;
    }
    state.counters["found"] = double(found);
}
BENCHMARK(BM_PriceLookup)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return pharm::bench::runBenchmarks(argc, argv);
}
