// The order road on a 100,000-row price list with 200 ordered rows: writing the upload files,
// archiving the order, and rebuilding an archived order's files for a re-send.
#include "benchsupport.h"
#include "pharm/engine/orderarchive.h"
#include "pharm/engine/price.h"
#include "pharm/table/table.h"

#include <QDir>

#include <benchmark/benchmark.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

constexpr int kRows = 100000;
constexpr int kOrderedEvery = 500;

// The realistic list with every 500th row ordered, within its stock.
void writePrice(const QString& path) {
    bench::writePriceList(path, kRows, 5, [](fixture::PriceRow& r, int i) {
        if (i % kOrderedEvery == 0) {
            r.order = 1 + i % 5;
            r.stock = 1000;
        }
    });
}

// A started program folder whose price window offers an address and two message lines.
struct Fixture : bench::Program {
    Fixture()
        : Program("[Settings]\r\nCode=0457\r\nName=Аптека\r\nDiscount=10\r\n") {
        writePrice(folders.inData("price.dbf"));
        ui.priceWindow = true;
        ui.address = QStringLiteral("ул. Ленина, 1");
        ui.messageLines = {QStringLiteral("Привезти до обеда"), QStringLiteral("Спасибо!")};
        start();
    }
    static Fixture& get() {
        static Fixture f;
        return f;
    }
};

// ClearFolder, the order table through the order-only view, the move, the message file.
void BM_WriteOrderFiles(benchmark::State& state) {
    Fixture& f = Fixture::get();
    for (auto _ : state)
        f.dm->Price().WriteOrderFiles(f.dm->CustInfo());
    state.SetItemsProcessed(state.iterations() * (kRows / kOrderedEvery));
    // What it wrote: one order table of the 200 ordered rows.
    const QStringList tables = QDir(f.folders.upload()).entryList({"*.dbf"}, QDir::Files);
    if (tables.size() != 1) {
        state.SkipWithError("the upload folder does not hold one order table");
        return;
    }
    table::Table written;
    written.open(f.folders.upload() + QLatin1Char('/') + tables.front(),
                 table::Table::OpenOptions{table::Share::Shared, true, {}});
    if (written.recordCount() != std::uint32_t(kRows / kOrderedEvery))
        state.SkipWithError("the order table does not hold the 200 ordered rows");
}
BENCHMARK(BM_WriteOrderFiles)->Unit(benchmark::kMillisecond);

// One header and 200 lines into an empty archive: emptied outside the timing before each
// iteration, so that the cost does not depend on how many iterations ran before.
void BM_ArchiveOrder(benchmark::State& state) {
    Fixture& f = Fixture::get();
    for (auto _ : state) {
        state.PauseTiming();
        f.dm->OrdersTTb.emptyTable();
        f.dm->OrdersHTb.emptyTable();
        state.ResumeTiming();
        f.dm->ArchiveOrder(false);
    }
    state.SetItemsProcessed(state.iterations() * (kRows / kOrderedEvery));
    if (f.dm->OrdersHTb.recordCount() != 1 ||
        f.dm->OrdersTTb.recordCount() != std::uint32_t(kRows / kOrderedEvery))
        state.SkipWithError("the archive does not hold the order and its 200 lines");
}
BENCHMARK(BM_ArchiveOrder)->Unit(benchmark::kMillisecond);

// The archived order's table and message rebuilt from its 200 lines.
void BM_RebuildOrderFiles(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TOrderArchive archive(*f.dm);
    if (f.dm->OrdersHTb.isEmpty())
        f.dm->ArchiveOrder(false);
    archive.ApplyView(TOrderArchive::View::All);
    f.dm->OrdersHTb.last();
    for (auto _ : state) {
        QDir(f.folders.upload()).removeRecursively();
        archive.RebuildOrderFiles();
    }
    state.SetItemsProcessed(state.iterations() * (kRows / kOrderedEvery));
}
BENCHMARK(BM_RebuildOrderFiles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return pharm::bench::runBenchmarks(argc, argv);
}
