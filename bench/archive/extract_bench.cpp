// Unpacking a price-sized archive: a 100,000-row price table (about 23 MB) stored in RAR 5
// with two news files, as the wholesaler sends it, into a download folder that holds the
// previous delivery (so every file is replaced).

#include "pharm/archive/checksum.h"
#include "pharm/archive/extract.h"
#include "pharm/archive/rar.h"
#include "pharm/rar5writer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRows = 100000;
// The deletion flag byte plus the twelve field widths of the layout below: 1 + 231 = 232. Change a
// width and this must change with it.
constexpr int kRecordSize = 232;

// A DBF header of the price table's shape and rows of plausible text and numbers.
QByteArray priceTable() {
    QByteArray t;
    const int fields = 12;
    // The 32-byte prefix, one 32-byte descriptor per field and the closing 0x0D: 32 + 384 + 1 =
    // 417, written below as the bytes A1 01. With the rows and the end mark the table comes to
    // 23,200,418 bytes.
    const int headerSize = 32 + 32 * fields + 1;
    t.reserve(headerSize + kRows * kRecordSize + 1);
    t.append(char(0x03));
    t.append("\x7c\x05\x14", 3);
    for (int v : {kRows}) // record count, little-endian
        for (int i = 0; i < 4; ++i)
            t.append(char(v >> (8 * i)));
    t.append(char(headerSize & 0xFF)).append(char(headerSize >> 8));
    t.append(char(kRecordSize & 0xFF)).append(char(kRecordSize >> 8));
    // Pads the prefix to its 32 bytes: 1 + 3 + 4 + 2 + 2 are already written.
    t.append(QByteArray(20, '\0'));
    const struct {
        const char* name;
        char type;
        int len;
    } layout[fields] = {{"CODE", 'C', 10},  {"NAME", 'C', 80},     {"MADER", 'C', 40},
                        {"PRICE", 'N', 12}, {"REESTRPR", 'N', 12}, {"Q", 'N', 10},
                        {"NDS", 'N', 4},    {"SROK", 'D', 8},      {"GROUP", 'C', 20},
                        {"UPAK", 'N', 6},   {"ORDER", 'N', 10},    {"NOTE", 'C', 19}};
    for (const auto& f : layout) {
        QByteArray d(32, '\0');
        // Replaces as many zeros as the name has letters, so the descriptor stays 32 bytes and
        // offsets 11 and 16 keep their meaning.
        d.replace(0, int(qstrlen(f.name)), f.name);
        d[11] = f.type;
        d[16] = char(f.len);
        t.append(d);
    }
    t.append(char(0x0D));
    QByteArray row(kRecordSize, ' ');
    for (int r = 0; r < kRows; ++r) {
        // At most 40 bytes, so it covers CODE and the start of NAME and leaves the other columns
        // blank. As 7919 shares no factor with 100000, every row gets a different number before
        // ".50"; row 13 gets 2947.
        const QByteArray text = QByteArray::number(100000 + r) +
                                " \xc0\xcd\xc0\xcb\xdc\xc3\xc8\xcd \xd2\xc0\xc1. 500\xec\xe3 N" +
                                QByteArray::number(r % 97) + "  " +
                                QByteArray::number((r * 7919) % 100000) + ".50";
        // Texts differ in length: row 12 ends in 95028.50 and row 13 in 2947.50, which would
        // otherwise keep a stray last "0".
        row.fill(' ');
        // Starts at 1 to keep the deletion flag a space, which marks a live record.
        row.replace(1, qMin(text.size(), kRecordSize - 1), text);
        t.append(row);
    }
    t.append(char(0x1A));
    return t;
}

struct Fixture {
    QTemporaryDir dir;
    QString archive;
    QString blakeArchive;
    QString table;
    // Size of the table alone; the throughput figures leave out the small news files.
    qint64 bytes = 0;

    Fixture() {
        const QByteArray price = priceTable();
        bytes = price.size();
        table = dir.filePath("price.dbf");
        QFile f(table);
        if (!f.open(QIODevice::WriteOnly) || f.write(price) != price.size())
            std::abort();
        // Flushes the table to disk before the archive writer is given its path.
        f.close();
        archive = write("price.rar", price, false);
        blakeArchive = write("price-blake2.rar", price, true);
    }

    // Packs the table from the file on disk, so that file must be complete first; `price` serves
    // only for the BLAKE2sp digest and must hold the same bytes.
    QString write(const char* name, const QByteArray& price, bool blake) {
        const QString path = dir.filePath(name);
        pharm::rar5::Writer w(path);
        pharm::rar5::Entry p;
        p.name = "price.dbf";
        p.sourceFile = table;
        if (blake) {
            pharm::archive::Blake2sp h;
            h.update(price);
            p.blake2sp = h.final();
        }
        pharm::rar5::Entry news;
        news.name = "news.rtf";
        news.data = QByteArray("{\\rtf1 news}").repeated(200);
        pharm::rar5::Entry own = news;
        own.name = "0001.rtf";
        if (!w.add(p) || !w.add(news) || !w.add(own) || !w.finish())
            std::abort();
        return path;
    }
};

Fixture& fixture() {
    // Built on first use, which is the size line printed in main, so no benchmark times it.
    static Fixture f;
    return f;
}

void BM_ExtractPriceArchive(benchmark::State& state, bool blake) {
    Fixture& f = fixture();
    // Each checksum variant keeps its own folder between iterations, so from its second extraction
    // on the files are already there to be replaced.
    const QString target = f.dir.filePath(blake ? "Download-b" : "Download");
    for (auto _ : state) {
        const auto r = pharm::archive::ExtractArchive(blake ? f.blakeArchive : f.archive, target);
        if (!r.ok()) {
            state.SkipWithError(qPrintable(r.message));
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK_CAPTURE(BM_ExtractPriceArchive, crc32, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractPriceArchive, blake2sp, true)->Unit(benchmark::kMillisecond);

void BM_ReadHeaders(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(pharm::archive::ReadRarHeaders(f.archive).entries.size());
}
BENCHMARK(BM_ReadHeaders)->Unit(benchmark::kMicrosecond);

// What the extraction costs beyond moving the bytes: a plain copy of the table.
void BM_CopyBaseline(benchmark::State& state) {
    Fixture& f = fixture();
    const QString copy = f.dir.filePath("copy.dbf");
    for (auto _ : state) {
        // QFile::copy refuses to overwrite, so every turn after the first would fail without this;
        // the removal is timed too.
        QFile::remove(copy);
        if (!QFile::copy(f.table, copy)) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Checked before the fixture exists, so a mistyped option ends the program without building
    // the archives.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("price table: %d rows, %lld bytes\n", kRows,
                static_cast<long long>(fixture().bytes));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
