// The price engine on a 100,000-row price list (the realistic one of tools/mkprice): opening it
// (view, both indexes, group list), one name-search keystroke, and one quantity post with its stock
// check and order total.
#include "benchsupport.h"
#include "pharm/engine/price.h"
#include "pharm/table/table.h"

#include <benchmark/benchmark.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

constexpr int kRows = 100000;

// The realistic list with 20 ordered rows.
void writePrice(const QString& path) {
    bench::writePriceList(path, kRows, 4, [](fixture::PriceRow& r, int i) {
        if (i % 5000 == 0)
            r.order = 1 + i % 5;
    });
}

// A started program folder with the price list open, shared by every benchmark.
struct Fixture : bench::Program {
    Fixture() {
        writePrice(folders.inData("price.dbf"));
        start();
    }
    static Fixture& get() {
        static Fixture f;
        return f;
    }
};

// What a price installation does once the new file is in place.
void BM_OpenPrice(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TPrice& price = f.dm->Price();
    for (auto _ : state) {
        price.ClosePrice();
        price.OpenPriceView();
        price.BuildPriceIndexes();
        price.RebuildGroups();
        price.ShowPrice();
    }
    state.counters["groups"] = double(f.dm->FGroup.recordNumbers().size());
}
BENCHMARK(BM_OpenPrice)->Unit(benchmark::kMillisecond);

void BM_OpenPriceSteps(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TPrice& price = f.dm->Price();
    const int step = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (step == 0)
            price.ClosePrice();
        state.ResumeTiming();
        switch (step) {
        case 0:
            price.OpenPriceView();
            break;
        case 1:
            price.BuildPriceIndexes();
            break;
        case 2:
            price.RebuildGroups();
            break;
        }
    }
    state.SetLabel(step == 0 ? "open" : step == 1 ? "BuildPriceIndexes" : "RebuildGroups");
}
BENCHMARK(BM_OpenPriceSteps)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// One typed character after "АМОКС" and the backspace that takes it back: two keystrokes a turn.
void BM_SearchKeystroke(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TPrice& price = f.dm->Price();
    price.SearchText = QString::fromUtf16(u"АМОКС");
    for (auto _ : state) {
        price.SearchByName(QChar(u'и'));
        price.SearchByName(QChar(8));
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel("per item: one keystroke");
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

// The price list as the start-up leaves it (indexes built, nothing walked: arg 0) or as a price
// installation leaves it (the group list rebuilt by a walk of the whole list: arg 1).
void reopen(TPrice& price, bool installed) {
    price.ClosePrice();
    price.OpenPriceView();
    price.BuildPriceIndexes();
    if (installed)
        price.RebuildGroups();
    price.ShowPrice();
}

// Stands on the row `n` rows down the name order.
void goDown(table::Table& t, int n) {
    t.first();
    for (int i = 0; i < n; ++i)
        t.next();
}

// A quantity typed into a row: the post, the stock check and ShowOrderTotal over the order.
void BM_QuantityPost(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TPrice& price = f.dm->Price();
    reopen(price, state.range(0) != 0);
    goDown(f.dm->MainTb, 5000);
    int q = 0;
    for (auto _ : state)
        price.SetOrderQty(1 + (q++ % 3));
    state.SetLabel(state.range(0) ? "after an installation" : "after start-up");
}
BENCHMARK(BM_QuantityPost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same with a quantity above the stock: the correction posts a second time.
void BM_QuantityPostAboveStock(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TPrice& price = f.dm->Price();
    reopen(price, state.range(0) != 0);
    goDown(f.dm->MainTb, 7000);
    for (auto _ : state)
        price.SetOrderQty(99999);
    state.SetLabel(state.range(0) ? "after an installation" : "after start-up");
}
BENCHMARK(BM_QuantityPostAboveStock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return pharm::bench::runBenchmarks(argc, argv);
}
