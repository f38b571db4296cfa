#pragma once
// What the client engine's benchmarks share: the realistic price list, and a program folder whose
// windows show nothing and answer No.

#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/fixture/pricelist.h"
#include "pharm/fixture/scripteddialogs.h"
#include "pharm/inifile.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>

namespace pharm::bench {

// The benchmarks' main: the application object and the Russian locale the client runs in, then
// the benchmarks the command line selects.
int runBenchmarks(int argc, char** argv);

// Writes the realistic price list of `rows` rows made from `seed` (the one tools/mkprice writes,
// so the benchmarks and the demo work on the same data) to `path`; `change` may alter row `i`
// before it is written, to order it, say.
void writePriceList(const QString& path, int rows, std::uint32_t seed,
                    const std::function<void(fixture::PriceRow&, int)>& change = {});

// A program folder in a temporary folder: Options.ini with a price list received now followed
// by `settings`, and the working folders. start() runs the data module's start-up on whatever
// the caller has put into Data by then. The windows log no message dialogs, which some
// benchmarks raise at every turn.
class Program {
public:
    explicit Program(const QString& settings = {});
    void start();

    QTemporaryDir tmp;
    engine::Folders folders;
    fixture::ScriptedDialogs ui;
    std::unique_ptr<IniFile> ini;
    std::unique_ptr<engine::TDM> dm;
};

} // namespace pharm::bench
