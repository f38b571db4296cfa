#pragma once
// The data module: every table of the client on its file in the data folder, the creators of
// the tables the client owns, the rules that run when a record is read, posted or scrolled to,
// and the three engine objects (customer, price list, order archive).
//
// Tables and their files (all in DataPath):
//   MainTb, ServiceTb  price.dbf, shared: the price view and the ordered rows ("Order>0")
//   OrdersHTb          OrdersH.dbf + .fpt, exclusive: one header per archived order
//   OrdersTTb          OrdersT.dbf + OrdersT.cdx (tag NumberIx), exclusive: the lines, detail of
//                      OrdersHTb on IntNumber
//   OrderFTb           the order table written for each sent order (file set per order)
//   FGroup             FGroup.dbf + FGroup.cdx (tag Name), exclusive: the distinct FGROUP values
//   AddressesTb        Addresses.dbf, exclusive: the delivery addresses
//
// Everything runs on the user-interface thread. The windows bind their grids to these tables;
// the engine objects keep references to them, so a TDM outlives everything that uses it.

#include "pharm/engine/custinfo.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/pricecalc.h"
#include "pharm/engine/userdialogs.h"
#include "pharm/table/table.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <vector>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

class TPrice;
class TOldOrders;

// Builds a new, empty table from its field list, replacing a file of that name (and its memo
// file) without asking, and opens its table on it.
struct TTableCreator {
    table::Format format = table::Format::FoxPro2;
    QStringList fields; // "name;type;width;decimals"
    table::Table* table = nullptr;
    table::Share share = table::Share::Exclusive;

    // Throws table::Error when the file cannot be made or opened.
    void CreateTable(const QString& path) const;
};

class TDM {
public:
    // Sets DataPath and creates the customer object, the price engine and the archive object
    // (none of this touches a file); the tables stay closed until DataModuleCreate.
    TDM(IniFile& ini, const Folders& folders, UserDialogs& dialogs);
    // DataModuleDestroy, then the tables close (a pending edit is posted).
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // The start-up of the data module, run once the main window is shown and the working
    // folders exist: the archive, group and address tables are created where missing and
    // opened, the third status panel is cleared, and then one block opens the price list,
    // builds its indexes, offers to deal with an unsent order and either runs the main
    // window's GetPrice (the list is older than today and the user agrees) or shows the price
    // window. Any error in that block ends it silently (on the first start there is no
    // price.dbf yet); an error before it is thrown to the caller.
    void DataModuleCreate();
    // Finishes or undoes what a run killed half-way left (see recovery.h); run first by
    // DataModuleCreate. The Russian line of what was repaired, empty when nothing was.
    QString RecoverInterruptedWork();
    // Frees the engine objects; called by the destructor, harmless to call twice.
    void DataModuleDestroy();

    IniFile& ini() const { return ini_; }
    UserDialogs& dialogs() const { return dialogs_; }
    const Folders& folders() const { return folders_; }

    TCustInfo& CustInfo() const { return *custInfo_; }
    TPrice& Price() const { return *price_; }
    TOldOrders& OldOrders() const { return *oldOrders_; }

    // The data folder, without a trailing slash.
    const QString DataPath;

    table::Table MainTb;
    table::Table ServiceTb;
    table::Table OrdersHTb;
    table::Table OrdersTTb;
    table::Table OrderFTb;
    table::Table FGroup;
    table::Table AddressesTb;

    TTableCreator CreateOrdersH;
    TTableCreator CreateOrdersT;
    TTableCreator CreateOrderF;
    TTableCreator CreateAddresses;
    TTableCreator CreateFGroup;

    // The calculated fields of MainTb's current record, with the discount and markup read
    // from the settings now. An empty ORDER counts as 0.
    PriceFields MainTbCalcFields() const;
    // The same calculation for any number of price records (Table::Record of MainTb or
    // ServiceTb, which share the file): the discount and markup are read from the settings
    // here, once, so take one per reset of a grid rather than one per cell.
    PriceCalc MainTbPriceCalc() const;
    // Q * Price of OrdersTTb's current line.
    long double OrdersTTbCalcFields() const;

    // After a price record was posted: a quantity above the stock is shown a message and cut
    // to the stock (rounded down to a whole number), then the order total is refreshed.
    void MainTbAfterPost();
    // Another archive header became current: its amount goes to the third status panel.
    void OrdersHTbAfterScroll();

    // Copies the current order (the rows whose ORDER is above 0) into the archive, one header
    // with its lines, marked as sent or not, and stores its letters in [Order] Последний номер.
    // All or nothing: an order whose number or sum does not fit the archive is refused before
    // anything is written, and a failed write leaves neither lines nor letters behind.
    // The quantities stay; the price view is unfiltered afterwards (orders.cpp). The journal
    // (recovery.h) is left saying "archived": the caller clears the quantities and then the
    // journal, and a crash in between is finished at the next start.
    void ArchiveOrder(bool sent);

    // The fields the client relies on in price.dbf (MainTb) and the part ServiceTb uses; a file
    // that differs cannot be opened.
    static const std::vector<table::FieldDecl>& PriceLayout();
    static const std::vector<table::FieldDecl>& ServiceLayout();

    // The field lists of the tables the client creates.
    static const QStringList& OrdersHFields();
    static const QStringList& OrdersTFields();
    static const QStringList& OrderFFields();
    static const QStringList& FGroupFields();
    static const QStringList& AddressesFields();

private:
    QString recoverPriceInstallation(const QMap<QString, QString>& rec);
    QString recoverOrder(const QMap<QString, QString>& rec);
    bool archiveFromUpload(const QMap<QString, QString>& rec, table::Table& headers,
                           table::Table& lines, int intNumber);
    void openGroups();
    void openAddresses();
    void openPriceBlock();

    IniFile& ini_;
    UserDialogs& dialogs_;
    const Folders folders_;

    // Declared after the tables: the engine objects hold references to them and go first.
    std::unique_ptr<TCustInfo> custInfo_;
    std::unique_ptr<TPrice> price_;
    std::unique_ptr<TOldOrders> oldOrders_;

    table::Table::Subscription mainTbPosted_;
    table::Table::Subscription serviceTbPosted_;
    table::Table::Subscription ordersHTbScrolled_;
};

} // namespace pharm::engine
