// The export through its dialog (progress bar shown, the event loop turning) against the
// engine's export alone, on a 100,000-row price list; and the 200-line order report to PDF.
#include "benchsupport.h"
#include "export/exportform.h"
#include "mainframe.h"
#include "models/orderreport.h"
#include "pharm/engine/export.h"
#include "pharm/engine/price.h"
#include "report/repform.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

constexpr int kRows = 100000;

// The main window as the export dialog sees it.
struct Frame : ui::MainFrame, bench::Program {
    QWidget main;
    QAction act;
    // The price list has to be on disk before start() runs, so that the program comes up with it
    // in its data folder.
    Frame() {
        bench::writePriceList(folders.inData("price.dbf"), kRows, 6);
        start();
    }
    // The qualified name is needed: inside Frame a bare dm means this method, not the pointer held
    // by bench::Program. The same goes for ini below.
    TDM& dm() const override { return *bench::Program::dm; }
    IniFile& ini() const override { return *bench::Program::ini; }
    UserDialogs& dialogs() override { return ui; }
    // Every Act gets the same action; the cast is there because a const method sees act as const.
    QAction* action(Act) const override { return const_cast<QAction*>(&act); }
    void bindPrintButton(QAction*) override {}
    void bindSendButton(QAction*) override {}
    QWidget* window() override { return &main; }
    void activateMainWindow() override {}

    // Built at the first call, which comes from a running benchmark and so after main has made the
    // QApplication that a QWidget requires. The benchmarks call it ahead of their timing loops,
    // which keeps the writing of the list out of the figures.
    static Frame& get() {
        static Frame f;
        return f;
    }
};

void BM_ExportCsvEngine(benchmark::State& state) {
    Frame& f = Frame::get();
    const QString file = f.tmp.filePath("engine.csv");
    qint64 rows = 0;
    for (auto _ : state) {
        // Each progress call overwrites rows, so the counter shows the last progress figure
        // reported, not a count taken from the file.
        const ExportResult r =
            ExportCsv(f.dm().Price(), file, [&](qint64 done, qint64) { rows = done; });
        if (!r.ok())
            state.SkipWithError(qPrintable(r.message));
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ExportCsvEngine)->Unit(benchmark::kMillisecond);

void BM_ExportCsvDialog(benchmark::State& state) {
    Frame& f = Frame::get();
    const QString file = f.tmp.filePath("dialog.csv");
    for (auto _ : state) {
        // A new form each turn, so its construction, showing and destruction are timed along with
        // the export.
        ui::TExportForm form(f);
        form.csvButton()->setChecked(true);
        form.fileNameEdit()->setText(file);
        form.show();
        QApplication::processEvents();
        // Called directly in place of a click. The result is read right after, so the export has
        // to end within this call.
        form.BitBtn2Click();
        if (form.result() != QDialog::Accepted)
            state.SkipWithError("export failed");
    }
}
BENCHMARK(BM_ExportCsvDialog)->Unit(benchmark::kMillisecond);

void BM_ExportWorkbookEngine(benchmark::State& state) {
    Frame& f = Frame::get();
    const QString file = f.tmp.filePath("engine.xlsx");
    for (auto _ : state) {
        const ExportResult r = ExportExcel(f.dm().Price(), file, [](qint64, qint64) {});
        if (!r.ok())
            state.SkipWithError(qPrintable(r.message));
    }
}
BENCHMARK(BM_ExportWorkbookEngine)->Unit(benchmark::kMillisecond);

void BM_ExportWorkbookDialog(benchmark::State& state) {
    Frame& f = Frame::get();
    for (auto _ : state) {
        ui::TExportForm form(f);
        form.xlsButton()->setChecked(true);
        QString written;
        // The form is given no file name here, so the opener is how the benchmark learns it. It
        // answers true without opening anything and keeps the path for the removal below, which
        // falls within the timed turn.
        form.setWorkbookOpener([&](const QString& file) {
            written = file;
            return true;
        });
        form.show();
        QApplication::processEvents();
        form.BitBtn2Click();
        if (form.result() != QDialog::Accepted)
            state.SkipWithError("export failed");
        QFile::remove(written);
    }
}
BENCHMARK(BM_ExportWorkbookDialog)->Unit(benchmark::kMillisecond);

void BM_Report200ToPdf(benchmark::State& state) {
    ui::OrderReportData d{QStringLiteral("Заявка   №  AB123      от    05.03.2026"),
                          ui::ReportLayoutFirm(),
                          QStringLiteral("Аптека №5"),
                          QStringLiteral("1 234 568,00"),
                          {}};
    // Row i carries the amount 10.5 * i, so row 200 has 2100. The amount in the heading is fixed
    // text and is not summed from the rows.
    for (int i = 1; i <= 200; ++i)
        d.rows.push_back({QStringLiteral("ТОВАР НОМЕР %1 ТАБЛЕТКИ 500 МГ N20").arg(i),
                          QStringLiteral("Фармстандарт-Лексредства"), QStringLiteral("10,50"),
                          QString::number(i), ui::ReportAmount(10.5L * i)});
    QTemporaryDir tmp;
    const QString file = tmp.filePath("report.pdf");
    for (auto _ : state) {
        if (!ui::SaveOrderReport(d, file, ui::ReportFormat::Pdf))
            state.SkipWithError("not written");
    }
    state.counters["KB"] = double(QFileInfo(file).size()) / 1e3;
}
BENCHMARK(BM_Report200ToPdf)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen while QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
