// The price grid's reading: forty visible rows of thirteen display values (ten fields and the
// three calculated prices) through Table::record, on a 100,000-row price list in name order,
// right after a filter change and after a scroll to anywhere in the list. The view must not
// move and no notification may fire; a run that sees either fails.
#include "pharm/engine/pricecalc.h"
#include "pharm/table/table.h"

#include <QDir>

#include <benchmark/benchmark.h>

#include <random>

using namespace pharm;
using namespace pharm::table;

namespace {

constexpr int kRows = 100000;
constexpr int kVisible = 40;

// The price list as the wholesaler sends it (thirteen fields), with name.ndx beside it.
QString gridTable() {
    static const QString path = [] {
        const QString dir = QDir::tempPath() + QStringLiteral("/table_bench");
        QDir().mkpath(dir);
        const QString p = dir + QStringLiteral("/grid.dbf");
        createTable(p, Format::FoxPro2,
                    QStringList{"MEDICCODE;C;13;0", "NAME;C;100;0", "MADER;C;30;0", "PRICE1;N;10;2",
                                "BOX;C;10;0", "ORDER;N;5;0", "REESTRPR;N;10;2", "FGROUP;C;80;0",
                                "VAT;N;2;0", "BESTBEFORE;C;5;0", "Q;N;10;2", "COLOR;N;2;0",
                                "NEW;L;1;0"});
        static const char* const stems[] = {"АСПИРИН", "АНАЛЬГИН", "БИНТ", "ВАЛИДОЛ",   "ЙОД",
                                            "НО-ШПА",  "ПАРАЦЕТ.", "ZINC", "IBUPROFEN", "ЦИТРАМОН"};
        std::mt19937 rng(7);
        Table t;
        t.open(p, Share::Exclusive);
        for (int i = 0; i < kRows; ++i) {
            t.append();
            t.setText(0, QString::number(100000 + i));
            t.setText(1, QStringLiteral("%1 табл. %2мг №%3")
                             .arg(QString::fromUtf8(stems[rng() % 10]))
                             .arg(5 * (1 + rng() % 200))
                             .arg(10 * (1 + rng() % 10)));
            t.setText(2, QStringLiteral("Завод %1").arg(rng() % 40));
            t.setNumber(3, (long double)(rng() % 500000) / 100);
            t.setText(4, QString::number(1 + rng() % 100));
            if (rng() % 20 == 0)
                t.setInteger(5, 1 + rng() % 10);
            t.setNumber(6, (long double)(rng() % 500000) / 100);
            t.setText(7, QStringLiteral("Группа %1").arg(rng() % 300));
            t.setInteger(8, rng() % 2 ? 10 : 20);
            t.setText(9, QStringLiteral("%1.%2").arg(1 + rng() % 12, 2, 10, QChar('0')).arg(27));
            t.setNumber(10, (long double)(rng() % 100000) / 10);
            t.setInteger(11, rng() % 4);
            t.setBoolean(12, rng() % 3 == 0);
            t.post();
        }
        t.buildIndex(QStringLiteral("gridname.ndx"), QString(), QStringLiteral("Name"));
        return p;
    }();
    return path;
}

// A price view as the window has it, with a listener on every notification.
struct Grid {
    Table t;
    engine::PriceCalc calc;
    int notified = 0;
    std::vector<Table::Subscription> subs;
    std::vector<std::uint32_t> rows;
    // The grid's columns in order; -1 for the calculated Price, With30 and Sum.
    std::vector<int> columns;
    std::uint32_t standing = 0;

    Grid() {
        t.open(gridTable());
        t.setIndexFiles(QStringLiteral("gridname.ndx"));
        t.setIndex(QStringLiteral("gridname"));
        for (const char* name : {"MEDICCODE", "NAME", "MADER", "REESTRPR", "", "", "Q", "ORDER", "",
                                 "BESTBEFORE", "BOX", "VAT", "FGROUP"})
            columns.push_back(*name ? t.field(QString::fromLatin1(name)) : -1);
        calc.discount = 5;
        calc.markup = 30;
        calc.price1Field = t.field(u"PRICE1");
        calc.orderField = t.field(u"ORDER");
        subs.push_back(t.onAfterPost([this](Table&) { ++notified; }));
        subs.push_back(t.onAfterScroll([this](Table&) { ++notified; }));
        subs.push_back(t.onReset([this](Table&) { ++notified; }));
        subs.push_back(t.onRecordChanged([this](Table&, std::uint32_t) { ++notified; }));
        for (t.first(); !t.eof(); t.next()) // every record in memory, as after some browsing
            ;
    }

    // The thirteen texts of the rows from `top` on, as the grid paints them.
    qsizetype paint(std::size_t top) const {
        qsizetype chars = 0;
        for (std::size_t i = top; i < top + kVisible && i < rows.size(); ++i) {
            const Table::Record r = t.record(rows[i]);
            const engine::PriceFields money = calc.of(r);
            for (int c = 0; c < int(columns.size()); ++c) {
                QString text;
                if (columns[std::size_t(c)] >= 0)
                    text = r.text(columns[std::size_t(c)]);
                else if (c == 4)
                    text = QString::number(double(money.Price), 'f', 2);
                else if (c == 5)
                    text = QString::number(double(money.With30), 'f', 2);
                else if (money.Sum)
                    text = QString::number(double(*money.Sum), 'f', 2);
                chars += text.size();
            }
        }
        return chars;
    }

    void check(benchmark::State& state) const {
        if (notified != 0 || t.recNo() != standing)
            state.SkipWithError("reading the rows moved the view or notified a listener");
    }
};

void BM_GridRowsAfterFilterChange(benchmark::State& state) {
    Grid g;
    const QString filters[] = {QStringLiteral("Q > 100"), QStringLiteral("Q > 200")};
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g.t.setFilter(filters[n++ % 2]);
        g.t.setFiltered(true);
        g.rows = g.t.recordNumbers(); // the model's reset: its rows in the view's order
        g.standing = g.t.recNo();
        g.notified = 0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(g.paint(0));
        g.check(state);
    }
    state.SetItemsProcessed(state.iterations() * kVisible);
}
// Each filter change walks the list (paused), so a fixed number of them.
BENCHMARK(BM_GridRowsAfterFilterChange)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_GridRowsAfterScroll(benchmark::State& state) {
    Grid g;
    g.rows = g.t.recordNumbers();
    g.standing = g.t.recNo();
    g.notified = 0;
    std::mt19937 rng(3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(g.paint(rng() % (g.rows.size() - kVisible)));
        g.check(state);
    }
    state.SetItemsProcessed(state.iterations() * kVisible);
}
BENCHMARK(BM_GridRowsAfterScroll)->Unit(benchmark::kMicrosecond);

// What the reset itself costs: the rows of the view in name order after a filter change.
void BM_GridResetAfterFilterChange(benchmark::State& state) {
    Grid g;
    const QString filters[] = {QStringLiteral("Q > 100"), QStringLiteral("Q > 200")};
    int n = 0;
    for (auto _ : state) {
        g.t.setFilter(filters[n++ % 2]);
        g.t.setFiltered(true);
        g.rows = g.t.recordNumbers();
        benchmark::DoNotOptimize(g.rows.data());
    }
}
BENCHMARK(BM_GridResetAfterFilterChange)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
