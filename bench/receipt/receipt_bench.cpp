// The price receipt on a 100,000-row price list: the local import (copy, extraction, the check
// of the table, the rename, both indexes, the group list) and its parts, and the two exports.
#include "benchsupport.h"
#include "pharm/archive/extract.h"
#include "pharm/engine/export.h"
#include "pharm/engine/price.h"
#include "pharm/engine/receipt.h"
#include "pharm/rar5writer.h"
#include "pharm/table/table.h"

#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

constexpr int kRows = 100000;

void writePrice(const QString& path) {
    bench::writePriceList(path, kRows, 6);
}

// A started program folder with a price list, and the wholesaler's archive of another one.
struct Fixture : bench::Program {
    QString archive; // price.rar with the 100,000-row table and a news file
    qint64 tableBytes = 0;

    Fixture() {
        const QString table = tmp.filePath("price.dbf");
        writePrice(table);
        tableBytes = QFileInfo(table).size();
        archive = tmp.filePath("price.rar");
        rar5::Writer w(archive);
        w.add({.name = "price.dbf", .sourceFile = table});
        w.add({.name = "news.rtf", .data = "{\\rtf1 news}"});
        if (!w.finish())
            qFatal("%s", qPrintable(w.error()));
        QFile::copy(table, folders.inData("price.dbf"));
        start();
    }
    static Fixture& get() {
        static Fixture f;
        return f;
    }
};

// The whole local import of a 100,000-row list, as "Импорт" runs it.
void BM_ImportPrice(benchmark::State& state) {
    Fixture& f = Fixture::get();
    for (auto _ : state) {
        if (!f.dm->Price().ImportPrice(f.archive))
            state.SkipWithError(qPrintable("import failed: " + f.ui.calls("message").join('|')));
    }
    state.SetBytesProcessed(state.iterations() * f.tableBytes);
}
BENCHMARK(BM_ImportPrice)->Unit(benchmark::kMillisecond);

// Its first part: the archive copied into the download folder and unpacked there.
void BM_CopyAndExtract(benchmark::State& state) {
    Fixture& f = Fixture::get();
    const QString target = PriceArchivePath(f.folders);
    for (auto _ : state) {
        QFile::remove(target);
        QFile::copy(f.archive, target);
        if (!archive::ExtractArchive(target, f.folders.download()))
            state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(state.iterations() * f.tableBytes);
}
BENCHMARK(BM_CopyAndExtract)->Unit(benchmark::kMillisecond);

// The engine's part of an installation once the new table is in place: the view opened, both
// indexes and the group list rebuilt, the list shown.
void BM_IndexesAndGroups(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TPrice& price = f.dm->Price();
    for (auto _ : state) {
        price.ClosePrice();
        price.OpenPriceView();
        price.BuildPriceIndexes();
        price.RebuildGroups();
        price.ShowPrice();
    }
}
BENCHMARK(BM_IndexesAndGroups)->Unit(benchmark::kMillisecond);

ExportProgress countRows(qint64& rows) {
    return [&rows](qint64 done, qint64) { rows = done; };
}

// The text export of every row and column, with the progress told after every row.
void BM_ExportCsv(benchmark::State& state) {
    Fixture& f = Fixture::get();
    const QString file = f.tmp.filePath("out.csv");
    qint64 rows = 0;
    for (auto _ : state) {
        const ExportResult r = ExportCsv(f.dm->Price(), file, countRows(rows));
        if (!r.ok())
            state.SkipWithError(qPrintable(r.message));
    }
    state.counters["rows"] = double(rows);
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

// The workbook of every row and column.
void BM_ExportExcel(benchmark::State& state) {
    Fixture& f = Fixture::get();
    const QString file = f.tmp.filePath("out.xlsx");
    qint64 rows = 0;
    for (auto _ : state) {
        const ExportResult r = ExportExcel(f.dm->Price(), file, countRows(rows));
        if (!r.ok())
            state.SkipWithError(qPrintable(r.message));
    }
    state.counters["rows"] = double(rows);
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_ExportExcel)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return pharm::bench::runBenchmarks(argc, argv);
}
