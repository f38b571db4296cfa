// The order road on a 100,000-row price list with 200 ordered rows: writing the upload files,
// archiving the order, and rebuilding an archived order's files for a re-send.
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/orderarchive.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/table/table.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

using namespace pharm;
using namespace pharm::engine;

namespace {

constexpr int kRows = 100000;
constexpr int kOrderedEvery = 500;

class NoDialogs : public UserDialogs {
public:
    void message(const QString&) override {}
    void messageDialog(const QString&, Icon, const QString&) override {}
    bool confirm(const QString&) override { return false; }
    bool question(const QString&) override { return false; }
    void setStatusText(Panel, const QString&) override {}
    bool priceWindowOpen() const override { return true; }
    QString priceWindowAddress() const override { return QStringLiteral("ул. Ленина, 1"); }
    QStringList priceWindowMessageLines() const override {
        return {QStringLiteral("Привезти до обеда"), QStringLiteral("Спасибо!")};
    }
};

void writePrice(const QString& path) {
    std::mt19937 rng(5);
    table::createTable(path, table::Format::FoxPro2,
                       QStringList{"MEDICCODE;C;13;0", "NAME;C;100;0", "MADER;C;30;0",
                                   "PRICE1;N;10;2", "BOX;C;10;0", "ORDER;N;5;0", "REESTRPR;N;10;2",
                                   "FGROUP;C;80;0", "VAT;N;2;0", "BESTBEFORE;C;5;0", "Q;N;10;2",
                                   "COLOR;N;2;0", "NEW;L;1;0"});
    table::Table t;
    t.open(path, table::Share::Exclusive);
    for (int i = 0; i < kRows; ++i) {
        t.append();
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
        t.post();
    }
    t.close();
}

struct Fixture {
    QTemporaryDir tmp;
    Folders folders;
    NoDialogs ui;
    std::unique_ptr<IniFile> ini;
    std::unique_ptr<TDM> dm;

    Fixture() {
        const QString exe = tmp.filePath("program");
        QDir().mkpath(exe);
        QFile f(exe + "/Options.ini");
        f.open(QIODevice::WriteOnly);
        f.write(cp1251::encode(
            "Bench\r\n[Price]\r\nDate=" + formatDateTime(QDateTime::currentDateTime()) +
            "\r\n[Settings]\r\nCode=0457\r\nName=Аптека\r\nDiscount=10\r\n"));
        f.close();
        folders = Folders::forProgram(exe);
        folders.createWorkingFolders();
        folders = Folders::forProgram(exe);
        writePrice(folders.inData("price.dbf"));
        ini = std::make_unique<IniFile>(exe + "/Options.ini");
        dm = std::make_unique<TDM>(*ini, folders, ui);
        dm->DataModuleCreate();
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
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
