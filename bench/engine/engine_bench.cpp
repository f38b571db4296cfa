// The price engine on a 100,000-row price list: opening it (view, both indexes, group list),
// one name-search keystroke, and one quantity post with its stock check and order total.
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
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

class NoDialogs : public UserDialogs {
public:
    void message(const QString&) override {}
    void messageDialog(const QString&, Icon, const QString&) override {}
    bool confirm(const QString&) override { return false; }
    bool question(const QString&) override { return false; }
    void setStatusText(Panel, const QString&) override {}
};

// Names built from Cyrillic syllables as drug names are, 300 manufacturers, 400 groups, a
// few ordered rows: the shape of a wholesaler's list.
void writePrice(const QString& path) {
    static const char16_t* syllables[] = {u"АС", u"ПИ", u"РИН", u"БИ", u"СЕП", u"ТОЛ", u"КА",
                                          u"НО", u"ВА", u"ЦИТ", u"РА", u"МОН", u"ЛО",  u"ЗИН",
                                          u"ДЕ", u"КС", u"ФЕН", u"ТА", u"МИ",  u"ГЕЛЬ"};
    std::mt19937 rng(4);
    auto word = [&](int parts) {
        QString w;
        for (int i = 0; i < parts; ++i)
            w += QString::fromUtf16(syllables[rng() % std::size(syllables)]);
        return w;
    };
    table::createTable(path, table::Format::FoxPro2,
                       QStringList{"MEDICCODE;C;13;0", "NAME;C;100;0", "MADER;C;30;0",
                                   "PRICE1;N;10;2", "BOX;C;10;0", "ORDER;N;5;0", "REESTRPR;N;10;2",
                                   "FGROUP;C;80;0", "VAT;N;2;0", "BESTBEFORE;C;5;0", "Q;N;10;2",
                                   "COLOR;N;2;0", "NEW;L;1;0"});
    QStringList maders, groups;
    for (int i = 0; i < 300; ++i)
        maders << word(3) + " ФАРМ";
    for (int i = 0; i < 400; ++i)
        groups << word(4) + " СРЕДСТВА";
    table::Table t;
    t.open(path, table::Share::Exclusive);
    for (int i = 0; i < kRows; ++i) {
        t.append();
        t.setText(u"MEDICCODE", QString::number(100000 + i));
        t.setText(u"NAME", word(2 + int(rng() % 3)) + " ТАБЛ. " + QString::number(rng() % 500) +
                               "МГ N" + QString::number(10 + rng() % 50));
        t.setText(u"MADER", maders[int(rng() % maders.size())]);
        t.setNumber(u"PRICE1", (rng() % 100000) / 100.0L);
        t.setText(u"BOX", "10");
        if (i % 5000 == 0)
            t.setInteger(u"ORDER", 1 + int(rng() % 5));
        t.setNumber(u"REESTRPR", (rng() % 100000) / 100.0L);
        t.setText(u"FGROUP", groups[int(rng() % groups.size())]);
        t.setInteger(u"VAT", 10);
        t.setText(u"BESTBEFORE", "45900");
        t.setNumber(u"Q", rng() % 1000);
        t.setInteger(u"COLOR", 0);
        t.setBoolean(u"NEW", rng() % 20 == 0);
        t.post();
    }
    t.close();
}

// A started program folder with the price list open, shared by every benchmark.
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
            "Bench\r\n[Price]\r\nDate=" + formatDateTime(QDateTime::currentDateTime()) + "\r\n"));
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

// One typed character after "АСП" and the backspace that takes it back: two keystrokes a turn.
void BM_SearchKeystroke(benchmark::State& state) {
    Fixture& f = Fixture::get();
    TPrice& price = f.dm->Price();
    price.SearchText = QString::fromUtf16(u"АСП");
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
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
