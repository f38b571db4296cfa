// The order road on a 100,000-row price list with 200 ordered rows: writing the upload files,
// archiving the order, and rebuilding an archived order's files for a re-send.
#include "benchsupport.h"
#include "pharm/engine/orderarchive.h"
#include "pharm/engine/price.h"
#include "pharm/table/table.h"

#include <QDir>

#include <benchmark/benchmark.h>

#include <random>

using namespace pharm;
using namespace pharm::engine;

namespace {

constexpr int kRows = 100000;
constexpr int kOrderedEvery = 500;

void writePrice(const QString& path) {
    std::mt19937 rng(5);
    bench::writePriceTable(path, kRows, [&](table::Table& t, int i) {
        t.setText(u"MEDICCODE", QString::number(1000000 + i));
        t.setText(u"NAME", QStringLiteral("ПРЕПАРАТ %1 ТАБЛ. N%2").arg(rng() % 90000).arg(i % 50));
        t.setText(u"MADER", QStringLiteral("ФАРМ %1").arg(rng() % 300));
        t.setNumber(u"PRICE1", (rng() % 100000) / 100.0L);
        t.setText(u"BOX", "10");
        t.setInteger(u"ORDER", i % kOrderedEvery == 0 ? 1 + int(rng() % 5) : 0);
        t.setNumber(u"REESTRPR", (rng() % 100000) / 100.0L);
        t.setText(u"FGROUP", QStringLiteral("ГРУППА %1").arg(rng() % 400));
        t.setInteger(u"VAT", 10);
        t.setText(u"BESTBEFORE", "45900");
        t.setNumber(u"Q", 1000);
        t.setInteger(u"COLOR", 0);
        t.setBoolean(u"NEW", false);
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
}
BENCHMARK(BM_WriteOrderFiles)->Unit(benchmark::kMillisecond);

// One header and 200 lines into the archive (which grows by one order per iteration).
void BM_ArchiveOrder(benchmark::State& state) {
    Fixture& f = Fixture::get();
    for (auto _ : state)
        f.dm->ArchiveOrder(false);
    state.SetItemsProcessed(state.iterations() * (kRows / kOrderedEvery));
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
