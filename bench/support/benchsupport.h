#pragma once
// What the client engine's benchmarks share: a price list of the wholesaler's layout written row
// by row, drug-like names for it, and a program folder whose windows show nothing.

#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/userdialogs.h"
#include "pharm/inifile.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <random>

namespace pharm::table {
class Table;
}

namespace pharm::bench {

// The benchmarks' main: the application object and the Russian locale the client runs in, then
// the benchmarks the command line selects.
int runBenchmarks(int argc, char** argv);

// The wholesaler's layout of price.dbf.
QStringList priceFields();

// Creates a FoxPro 2 price table at `path` with `rows` records; `fill` sets the fields of
// record `i` between its append and its post.
void writePriceTable(const QString& path, int rows,
                     const std::function<void(table::Table&, int)>& fill);

// Names built from Cyrillic syllables as drug names are, 300 manufacturers and 400 groups, all
// drawn from `rng`: the shape of a wholesaler's list.
class DrugNames {
public:
    explicit DrugNames(std::mt19937& rng);

    QString name();
    const QString& mader();
    const QString& group();

private:
    QString word(int parts);

    std::mt19937& rng_;
    QStringList maders_;
    QStringList groups_;
};

// Windows that show nothing and answer No. The price window exists when `priceWindow` says so
// and sends `address` and `messageLines` with an order.
class QuietDialogs : public engine::UserDialogs {
public:
    void message(const QString& text) override { lastMessage = text; }
    void messageDialog(const QString&, Icon, const QString&) override {}
    bool confirm(const QString&) override { return false; }
    bool question(const QString&) override { return false; }
    void setStatusText(Panel, const QString&) override {}
    bool priceWindowOpen() const override { return priceWindow; }
    QString priceWindowAddress() const override { return address; }
    QStringList priceWindowMessageLines() const override { return messageLines; }

    QString lastMessage;
    bool priceWindow = false;
    QString address;
    QStringList messageLines;
};

// A program folder in a temporary folder: Options.ini with a price list received now followed
// by `settings`, and the working folders. start() runs the data module's start-up on whatever
// the caller has put into Data by then.
class Program {
public:
    explicit Program(const QString& settings = {});
    void start();

    QTemporaryDir tmp;
    engine::Folders folders;
    QuietDialogs ui;
    std::unique_ptr<IniFile> ini;
    std::unique_ptr<engine::TDM> dm;
};

} // namespace pharm::bench
