#pragma once
// A started program folder for the receipt tests (the data module on a price list received
// today), the wholesaler's price tables and archives, and the real transfer tool beside it.

#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/fixture/pricelist.h"
#include "pharm/fixture/scripteddialogs.h"
#include "pharm/inifile.h"
#include "testsupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace pharm::test {

using fixture::priceFields;
using fixture::PriceRow;
using fixture::ScriptedDialogs;

// A row as these tests describe it: ten in a box, the register price equal to the price, VAT 10,
// the shelf life "01.27". No `order` leaves ORDER blank.
PriceRow receiptRow(const QString& name, const QString& group, double price = 1,
                    std::optional<int> order = {}, const QString& code = QStringLiteral("0001"),
                    const QString& mader = QStringLiteral("ФАРМ"), double q = 100);
// The same with REESTRPR, VAT and Q left empty.
PriceRow blankNumbers(PriceRow row);

// The price list of these tests: PRICE1 with three decimals, so 10.125 can be stored.
inline QStringList priceFieldList() {
    return priceFields(3);
}
// A FoxPro 2 price table with these rows; its bytes.
QByteArray priceTable(const std::vector<PriceRow>& rows,
                      const QStringList& fields = priceFieldList());

// The calls of the windows these tests do not look at.
QStringList unloggedCalls();

// A RAR 5 archive of (name, bytes) entries, as the wholesaler packs it.
QByteArray rarArchive(const std::vector<std::pair<QByteArray, QByteArray>>& entries);

class ReceiptProgram {
public:
    // A program folder (its path holds a blank) with Options.ini made of `settings` after the
    // title (and [Price] Date received today unless they hold one), the working folders and,
    // unless `rows` is empty, a price list.
    explicit ReceiptProgram(const std::vector<PriceRow>& rows, const QString& settings = {});
    ~ReceiptProgram();

    // The start-up of the data module; the log of what it showed is cleared.
    void start();
    // Copies the real transfer tool into the program folder.
    bool installShuttle() const;

    QString exe(const QString& name = {}) const;
    QString data(const QString& name) const { return exe("Data/" + name); }
    QString download(const QString& name) const { return exe("Data/Download/" + name); }
    QStringList downloadFiles() const;

    engine::TDM& dm() const { return *dm_; }
    engine::TPrice& price() const;
    IniFile& ini() const { return *ini_; }
    // The names of the price view's rows in its current order and filter.
    QStringList names() const;
    // The group list in its index order.
    QStringList groups() const;
    // The installed files: price.dbf, name.ndx, mader.ndx, FGroup.dbf and Options.ini.
    std::vector<QByteArray> installed() const;

    TempDir tmp;
    engine::Folders folders;
    ScriptedDialogs ui;

private:
    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<engine::TDM> dm_;
};

// [Price] Date as the start-up needs it to show the price window: received today.
QString todaysPriceDate();

} // namespace pharm::test
