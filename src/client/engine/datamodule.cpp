/*
 * Owns the working tables and the objects that act on them, and ties the two together through
 * table events. The constructor sets the filter, the handlers and the master link, then creates
 * the helper objects. DataModuleCreate opens the files afterwards, creating missing archive, group
 * and address files, and ends with the price list. From then on a post in MainTb or ServiceTb goes
 * to price_, a MainTb post is also checked against the stock, and a scroll of OrdersHTb updates
 * the status panel.
 */
#include "pharm/engine/datamodule.h"

#include "pharm/engine/oldorders.h"
#include "pharm/engine/price.h"
#include "pharm/engine/settingsfile.h"
#include "pharm/paths.h"

#include <QFileInfo>

#include <cmath>

namespace pharm::engine {

using table::ClientType;
using table::FieldDecl;
using table::Format;
using table::Share;

namespace {
const QString kShortfall = QStringLiteral("На складе нет нужного\n\rколичества");
} // namespace

// Leaves the table open on the new file under `share`. That is why openGroups and openAddresses
// test isOpen before they open the file themselves.
void TTableCreator::CreateTable(const QString& path) const {
    // The file cannot be replaced while this process has it open.
    table->close();
    table::createTable(path, format, fields);
    table->open(path, share);
}

const std::vector<FieldDecl>& TDM::PriceLayout() {
    static const std::vector<FieldDecl> layout{
        {QStringLiteral("MEDICCODE"), ClientType::Text, 13},
        {QStringLiteral("NAME"), ClientType::Text, 100},
        {QStringLiteral("MADER"), ClientType::Text, 30},
        {QStringLiteral("PRICE1"), ClientType::Float, 0},
        {QStringLiteral("BOX"), ClientType::Text, 10},
        {QStringLiteral("ORDER"), ClientType::Integer, 0},
        {QStringLiteral("REESTRPR"), ClientType::Float, 0},
        {QStringLiteral("FGROUP"), ClientType::Text, 80},
        {QStringLiteral("VAT"), ClientType::SmallInt, 0},
        {QStringLiteral("BESTBEFORE"), ClientType::Text, 5},
        {QStringLiteral("Q"), ClientType::Float, 0},
        {QStringLiteral("COLOR"), ClientType::SmallInt, 0},
    };
    return layout;
}

const std::vector<FieldDecl>& TDM::ServiceLayout() {
    static const std::vector<FieldDecl> layout{
        {QStringLiteral("PRICE1"), ClientType::Float, 0},
        {QStringLiteral("ORDER"), ClientType::Integer, 0},
        {QStringLiteral("NAME"), ClientType::Text, 100},
        {QStringLiteral("MADER"), ClientType::Text, 30},
    };
    return layout;
}

const QStringList& TDM::OrdersHFields() {
    // Each entry is name;type;width;decimals. The width counts the decimal point too, so a Sum of
    // N;10;2 holds at most 9999999.99.
    static const QStringList f{"IntNumber;N;8;0", "Number;C;20;0", "Date;D;8;0", "Sum;N;10;2",
                               "Text;M;10;0",     "Delay;N;8;0",   "Sent;L;1;0"};
    return f;
}
const QStringList& TDM::OrdersTFields() {
    static const QStringList f{"IntNumber;N;8;0", "MedicCode;C;6;0", "Name;C;80;0",
                               "Mader;C;30;0",    "Price;N;10;2",    "Q;N;10;2"};
    return f;
}
const QStringList& TDM::OrderFFields() {
    static const QStringList f{"MedicCode;C;13;0", "Q;N;6;0", "Price;N;10;2", "Delay;N;3;0"};
    return f;
}
const QStringList& TDM::FGroupFields() {
    static const QStringList f{"Name;C;80;0"};
    return f;
}
const QStringList& TDM::AddressesFields() {
    static const QStringList f{"Address;C;80;0"};
    return f;
}

TDM::TDM(IniFile& ini, const Folders& folders, UserDialogs& dialogs)
    : DataPath(folders.dataPath)
    , CreateOrdersH{Format::FoxPro2, OrdersHFields(), &OrdersHTb, Share::Exclusive}
    , CreateOrdersT{Format::FoxPro2, OrdersTFields(), &OrdersTTb, Share::Exclusive}
    , CreateOrderF{Format::FoxPro2, OrderFFields(), &OrderFTb, Share::Shared}
    , CreateAddresses{Format::FoxPro2, AddressesFields(), &AddressesTb, Share::Exclusive}
    , CreateFGroup{Format::Clipper, FGroupFields(), &FGroup, Share::Exclusive}
    , ini_(ini)
    , dialogs_(dialogs)
    , folders_(folders) {
    // Only rows with an ordered quantity show in ServiceTb; a row whose ORDER is set to 0 drops
    // out of the view.
    ServiceTb.setFilter(QStringLiteral("Order>0"));
    ServiceTb.setFiltered(true);
    // price_ stays null until the end of the constructor and again after DataModuleDestroy, hence
    // the test. OrderPosted runs before the stock check, so it sees the quantity as entered.
    mainTbPosted_ = MainTb.onAfterPost([this](table::Table& t) {
        if (price_)
            price_->OrderPosted(t);
        MainTbAfterPost();
    });
    // No stock check follows here: ServiceLayout has no Q field to compare with.
    serviceTbPosted_ = ServiceTb.onAfterPost([this](table::Table& t) {
        if (price_)
            price_->OrderPosted(t);
    });
    ordersHTbScrolled_ = OrdersHTb.onAfterScroll([this](table::Table&) { OrdersHTbAfterScroll(); });
    // OrdersTTb follows the current row of OrdersHTb, showing the lines that share its IntNumber.
    OrdersTTb.setMaster(&OrdersHTb, QStringLiteral("IntNumber"));

    custInfo_ = std::make_unique<TCustInfo>(ini_);
    price_ = std::make_unique<TPrice>(*this);
    oldOrders_ = std::make_unique<TOldOrders>(*this);
}

TDM::~TDM() {
    // Closing the tables may post a pending edit or move a view; nothing may answer by then.
    mainTbPosted_.release();
    serviceTbPosted_.release();
    ordersHTbScrolled_.release();
    DataModuleDestroy();
}

// Frees the helpers in the reverse order of their creation. The price calculations dereference
// custInfo_ without a test, so they must not be called after this.
void TDM::DataModuleDestroy() {
    oldOrders_.reset();
    price_.reset();
    custInfo_.reset();
}

void TDM::DataModuleCreate() {
    ProtectSettingsFile(ini_, dialogs_);
    TOldOrders& archive = OldOrders();
    if (!archive.FilesExist())
        archive.CreateFiles();
    // The files must exist by now, which the step above sees to on a first start.
    archive.OpenTables();
    openGroups();
    openAddresses();
    // Cleared after the archive is opened, because a scroll of OrdersHTb writes its sum to this
    // same panel.
    dialogs_.setStatusText(UserDialogs::Panel::Total, QString());
    openPriceBlock();
}

void TDM::openGroups() {
    const QString file = paths::join(DataPath, QStringLiteral("FGroup.dbf"));
    if (!QFileInfo::exists(file))
        CreateFGroup.CreateTable(file);
    if (!FGroup.isOpen())
        FGroup.open(file, Share::Exclusive);
    const QString index = paths::join(DataPath, QStringLiteral("FGroup.cdx"));
    // The index is built only when its file is missing, and the table must already be open for
    // that.
    if (!QFileInfo::exists(index))
        FGroup.buildIndex(index, QStringLiteral("Name"), QStringLiteral("Name"));
    FGroup.setIndexFiles(QLatin1Char('"') + index + QLatin1Char('"'));
    FGroup.setIndex(QStringLiteral("Name"));
}

void TDM::openAddresses() {
    const QString file = paths::join(DataPath, QStringLiteral("Addresses.dbf"));
    if (!QFileInfo::exists(file))
        CreateAddresses.CreateTable(file);
    if (!AddressesTb.isOpen())
        AddressesTb.open(file, Share::Exclusive);
}

// The order of the steps matters: the view is opened before its indexes are built, and an unsent
// order is raised before a new list is offered. A table or date error at any step skips all the
// later ones; other exceptions pass to the caller.
void TDM::openPriceBlock() {
    TPrice& price = Price();
    try {
        // Without a price list (the first start) the block ends here.
        price.OpenPriceView();
        price.BuildPriceIndexes();
        if (price.HasOrder()) {
            dialogs_.enableSendOrder();
            dialogs_.showUnsentOrderPrompt(UserDialogs::UnsentOrderPrompt::StartUp);
        }
        if (price.AskForNewPrice())
            dialogs_.runGetPrice();
        else
            price.ShowPrice();
    } catch (const table::Error&) {
        // No price list, or one that does not open or index: start-up is complete either way,
        // the main window simply has no price window.
    } catch (const PriceDateError&) {
        // No date of the installed list: neither the question nor the price window.
    }
}

// Collects the percentages and field positions once, so that one result can serve many rows. It is
// a snapshot: take a new one after the settings change or MainTb is opened on another layout.
PriceCalc TDM::MainTbPriceCalc() const {
    PriceCalc calc;
    calc.discount = custInfo_->GetDiscount();
    calc.markup = custInfo_->GetMarkUp();
    calc.price1Field = MainTb.fieldIndex(u"PRICE1");
    calc.orderField = MainTb.fieldIndex(u"ORDER");
    return calc;
}

// Works on the current row of MainTb and builds a fresh PriceCalc on each call, which means
// reading the settings each time.
PriceFields TDM::MainTbCalcFields() const {
    const long double price1 = MainTb.number(QStringLiteral("PRICE1"));
    const long double order = MainTb.number(QStringLiteral("ORDER"));
    return MainTbPriceCalc().of(price1, order);
}

// The amount of the current order line, not rounded here: Q 3 at Price 12.50 gives 37.50.
long double TDM::OrdersTTbCalcFields() const {
    return OrdersTTb.number(QStringLiteral("Q")) * OrdersTTb.number(QStringLiteral("Price"));
}

void TDM::MainTbAfterPost() {
    if (!price_)
        return;
    const int order = MainTb.field(QStringLiteral("ORDER"));
    const long double stock = MainTb.number(QStringLiteral("Q"));
    // With ORDER 5 and stock 3.7 the user is told, ORDER becomes 3 and is posted again. That inner
    // post reaches OrderPosted with 3 and finds 3.7 enough. An order equal to the stock passes.
    if (stock < MainTb.number(order)) {
        dialogs_.messageDialog(kShortfall, UserDialogs::Icon::Information);
        // ORDER is whole: a fractional stock rounds down so the quantity never exceeds it.
        // This post runs the rule again, which then finds no shortfall.
        MainTb.edit();
        MainTb.setInteger(order, static_cast<std::int64_t>(std::floor(stock)));
        MainTb.post();
    }
    // After a correction this runs twice, first for the inner post and then for the outer one;
    // both show the total of the corrected order.
    price_->ShowOrderTotal(*custInfo_);
}

void TDM::OrdersHTbAfterScroll() {
    dialogs_.setStatusText(UserDialogs::Panel::Total,
                           ArchiveSumText(OrdersHTb.number(QStringLiteral("Sum"))));
}

} // namespace pharm::engine
