// The price engine on a 100,000-row price list (the realistic one of tools/mkprice): opening it
// (view, both indexes, group list), one name-search keystroke, one search-dialog keystroke, and
// one quantity post with its stock check and order total.
#include "benchsupport.h"
#include "pharm/engine/filters.h"
#include "pharm/engine/fragmentsearch.h"
#include "pharm/engine/price.h"
#include "pharm/table/table.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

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

// The search dialog's work below the window at a keystroke, with a listener that reads the rows
// at every reset as the grid's model does: a letter typed into the empty fragment (arg 0, its
// Backspace not timed; the letters of the alphabet in turn, so that no letter's rows are still
// kept from before), each following letter of "АМОКСИЦИЛЛИН" (arg 1; the dialog closed and
// shown again before each word, not timed, so that the word's rows are not kept either),
// Backspace in "АМОКС" (arg 2); arg 3 is arg 0 done as the dialog did it before the search
// narrowed: the test installed, a refresh, the rows read by a walk of their own.
void BM_FragmentSearch(benchmark::State& state) {
    Fixture& f = Fixture::get();
    reopen(f.dm->Price(), false);
    table::Table& t = f.dm->MainTb;
    std::size_t shown = 0;
    table::Table::Subscription model =
        t.onReset([&](table::Table& v) { shown = v.isOpen() ? v.listRecords().size() : 0; });
    const QString name = QStringLiteral("Name");
    const QString word = QString::fromUtf16(u"АМОКСИЦИЛЛИН");
    FragmentSearch search;
    search.start(t, name, QString());
    // A file written less than 3 s ago is read again at every refresh (its times cannot yet
    // prove that nobody else wrote it): the figures are for a list in place a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const int mode = int(state.range(0));
    const QString alphabet = QString::fromUtf16(u"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    int letter = 0;
    QString text;
    std::size_t shownAfterA = 0;
    for (auto _ : state) {
        switch (mode) {
        case 0:
            search.search(t, name, alphabet[letter++ % alphabet.size()], true);
            if (letter == 1)
                shownAfterA = shown;
            state.PauseTiming();
            search.search(t, name, QString(), true);
            state.ResumeTiming();
            break;
        case 1:
            if (text.isEmpty() || text.size() == word.size()) {
                state.PauseTiming();
                text = word.left(1);
                search.stop(t);
                search.start(t, name, QString());
                search.search(t, name, text, true);
                state.ResumeTiming();
            }
            text = word.left(text.size() + 1);
            search.search(t, name, text, true);
            break;
        case 2:
            if (text.isEmpty()) {
                state.PauseTiming();
                for (int k = 1; k <= 5; ++k)
                    search.search(t, name, word.left(k), true);
                text = word.left(5);
                state.ResumeTiming();
            }
            text.chop(1);
            search.search(t, name, text, true);
            break;
        default:
            t.setRecordTest(FragmentTest(name, alphabet[letter++ % alphabet.size()]));
            t.refresh();
            if (letter == 1)
                shownAfterA = shown;
            state.PauseTiming();
            t.setRecordTest(FragmentTest(name, QString()));
            t.refresh();
            state.ResumeTiming();
            break;
        }
    }
    search.stop(t);
    t.setFiltered(false);
    if (mode == 0 || mode == 3)
        state.counters["shown_after_A"] = double(shownAfterA);
    static const char* const labels[] = {"first letter", "following letters", "Backspace",
                                         "first letter, as before"};
    state.SetLabel(labels[mode]);
}
BENCHMARK(BM_FragmentSearch)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The letters of every name noted for the search dialog's keystrokes, as its showing does after
// the list was opened or changed. (Each turn asks for another kind of digest, so that none is
// kept from the turn before.)
void BM_FragmentDigests(benchmark::State& state) {
    Fixture& f = Fixture::get();
    reopen(f.dm->Price(), false);
    table::Table& t = f.dm->MainTb;
    const table::Table::FieldDigest other = [](QByteArrayView b) { return FragmentDigest(b); };
    int turn = 0;
    for (auto _ : state)
        t.prepareDigests(QStringLiteral("Name"), turn++ % 2 ? other : FragmentDigest);
}
BENCHMARK(BM_FragmentDigests)->Unit(benchmark::kMillisecond);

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
