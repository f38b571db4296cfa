/*
 * Sets up what a benchmark run needs: Qt and the locale, a generated price list, and a program
 * folder on disk. Program's constructor only prepares files and paths; start() then opens the
 * settings and creates the data module, so Data can be filled between the two.
 */
#include "benchsupport.h"

#include "pharm/cp1251.h"
#include "pharm/fixture/pricegen.h"
#include "pharm/format.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <benchmark/benchmark.h>

namespace pharm::bench {

int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

void writePriceList(const QString& path, int rows, std::uint32_t seed,
                    const std::function<void(fixture::PriceRow&, int)>& change) {
    fixture::PriceListGenerator generator(seed);
    fixture::PriceListWriter writer(path);
    for (int i = 0; i < rows; ++i) {
        fixture::PriceRow row = generator.next();
        // An empty std::function throws when called, hence the test.
        if (change)
            change(row, i);
        writer.add(row);
    }
    writer.finish();
}

Program::Program(const QString& settings) {
    const QString exe = tmp.filePath("program");
    QDir().mkpath(exe);
    QFile f(exe + "/Options.ini");
    f.open(QIODevice::WriteOnly);
    // Settings beginning with a key rather than a section header continue [Price]: "A=1" lands
    // right after Date.
    f.write(cp1251::encode("Bench\r\n[Price]\r\nDate=" +
                           formatDateTime(QDateTime::currentDateTime()) + "\r\n" + settings));
    // Closing flushes the buffered text, so start() can read it.
    f.close();
    folders = engine::Folders::forProgram(exe);
    folders.createWorkingFolders();
    folders = engine::Folders::forProgram(exe);
    ui.unlogged = {QStringLiteral("dialog: ")};
}

void Program::start() {
    ini = std::make_unique<IniFile>(folders.exePath + "/Options.ini");
    // The module is built from *ini, so ini must be created first.
    dm = std::make_unique<engine::TDM>(*ini, folders, ui);
    dm->DataModuleCreate();
}

} // namespace pharm::bench
