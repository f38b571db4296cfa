#pragma once
// A program folder for engine tests: Options.ini, the working folders, a price list when the
// test wants one, the scripted windows and the data module; and the Perl XBase reader that
// checks the files the engine wrote.

#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/fixture/pricelist.h"
#include "pharm/fixture/scripteddialogs.h"
#include "pharm/inifile.h"
#include "qtprinters.h"
#include "testsupport.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pharm::test {

using fixture::priceFields;
using fixture::PriceRow;
using fixture::ScriptedDialogs;

// A row as these tests describe it: ten in a box, the register price equal to the price, VAT 10
// and a shelf life given as a day number. No `order` leaves ORDER blank.
PriceRow priceRow(const QString& name, const QString& mader, double price, std::optional<int> order,
                  double q, const QString& group, const QString& code = QStringLiteral("0001"));

// The price list of these tests: PRICE1 with three decimals, so 10.125 can be stored.
inline QStringList priceFieldList() {
    return priceFields(3);
}
// Writes a FoxPro 2 price table through the table engine.
void writePriceTable(const QString& path, const std::vector<PriceRow>& rows,
                     const QStringList& fields = priceFieldList());

// "[Price]\r\nDate=..." holding `date` at 10:00 in the user's locale format.
QString priceDateLine(const QDate& date);

class Program {
public:
    // A program folder named `folder` (by default a name holding a blank), with Options.ini
    // made of `ini` (the title line is added in front). Nothing else exists yet.
    explicit Program(const QString& ini = {},
                     const QString& folder = QStringLiteral("My Pharmacy"));

    QString exe() const { return folders.exePath; }
    QString data(const QString& name) const { return folders.exePath + "/Data/" + name; }

    // The start-up: the working folders, the settings object, the data module and its create
    // handler, as the main window runs them.
    void start();
    // Frees the data module (releasing the exclusive tables) and the settings object.
    void stop();

    engine::TDM& dm() const { return *dm_; }
    engine::TPrice& price() const;
    IniFile& ini() const { return *ini_; }

    TempDir tmp;
    engine::Folders folders;
    ScriptedDialogs ui;

private:
    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<engine::TDM> dm_;
};

// Runs tests/engine/xbread.pl with `args`; its output lines, decoded from Windows-1251. A
// failing reader fails the test.
QStringList xbread(const QStringList& args);

} // namespace pharm::test
