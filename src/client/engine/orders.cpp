// Writing, sending and archiving the current order.
#include "pharm/engine/orders.h"

#include "orderfiles_p.h"

#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/ordernumber.h"
#include "pharm/engine/price.h"
#include "pharm/engine/transfer.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace pharm::engine {

using table::Table;

namespace {

// Whatever filter the user had on, the price view is unfiltered when an order operation ends,
// also when it fails half-way.
class UnfilteredAtExit {
public:
    explicit UnfilteredAtExit(TPrice& price)
        : price_(price) {}
    ~UnfilteredAtExit() {
        try {
            price_.SetOrderView(false);
        } catch (const table::Error&) {
            // A destructor cannot throw: the view stays filtered until the next order operation.
        }
    }
    UnfilteredAtExit(const UnfilteredAtExit&) = delete;
    UnfilteredAtExit& operator=(const UnfilteredAtExit&) = delete;

private:
    TPrice& price_;
};

void moveIntoUpload(const QString& from, const QString& to) {
    if (!QFile::rename(from, to))
        throw Error(QStringLiteral("%1: не удаётся перенести в %2")
                        .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to)),
                    QStringLiteral("%1: cannot be moved to %2").arg(from, to));
}

QString uploadFolder(const TDM& dm) {
    const QString upload = dm.folders().upload();
    // The working folders are made at start-up; one removed since is made again.
    QDir().mkpath(upload);
    return upload;
}

} // namespace

std::optional<OrderMessage> CurrentOrderMessage(const TDM& dm) {
    const UserDialogs& ui = dm.dialogs();
    if (!ui.priceWindowOpen())
        return std::nullopt;
    return OrderMessage{dm.CustInfo().GetName(), ui.priceWindowAddress(),
                        ui.priceWindowMessageLines()};
}

void TPrice::WriteOrderFiles(const TCustInfo& info) {
    const OrderNumber number = NextOrderNumber(info.ini());
    // Before anything is written or deleted: the number names both files.
    CheckOrderNumber(number.number);
    const QString upload = uploadFolder(dm_);
    ClearFolder(upload);

    const QString name = number.number + QStringLiteral(".dbf");
    const QString built = paths::join(dm_.DataPath, name);
    Table& out = dm_.OrderFTb;
    out.close();
    dm_.CreateOrderF.CreateTable(built);
    {
        UnfinishedOrderFile file(out, built);
        UnfilteredAtExit unfiltered(*this);
        SetOrderView(true);
        const int delay = info.GetDelay();
        MainTb.refresh();
        const int code = MainTb.field(u"MEDICCODE");
        const int order = MainTb.field(u"ORDER");
        OrderFileRecords records(out);
        for (MainTb.first(); !MainTb.eof(); MainTb.next())
            records.append(MainTb.text(code), MainTb.integer(order), dm_.MainTbCalcFields().Price,
                           delay);
        file.finish();
    }

    // A waiting file of that name in any letter case goes; the new one keeps its own spelling.
    QFile::remove(paths::join(upload, name));
    moveIntoUpload(built, upload + QLatin1Char('/') + name);

    if (const std::optional<OrderMessage> message = CurrentOrderMessage(dm_))
        WriteTextLines(paths::join(upload, number.number + QStringLiteral(".txt")),
                       MessageFileLines(*message));
}

bool TPrice::SendOrderFiles() {
    return engine::SendOrderFiles(dm_.ini(), dm_.folders(), dm_.dialogs());
}

void TPrice::SendCurrentOrder() {
    TCustInfo& info = dm_.CustInfo();
    UserDialogs& ui = dm_.dialogs();
    WriteOrderFiles(info);
    if (!SendOrderFiles()) {
        // The files stay for a look; the next write clears the folder, and the number has not
        // advanced, so the next attempt has the same names.
        ui.message(QStringLiteral("Заявка не отправлена..."));
        return;
    }
    dm_.ArchiveOrder(true);
    ClearOrder();
    ShowOrderTotal(info);
    ClearFolder(dm_.folders().upload());
    ui.message(QStringLiteral("Заявка отправлена!"));
}

void TDM::ArchiveOrder(bool sent) {
    OrdersHTb.setFiltered(false);
    OrdersTTb.setFiltered(false);
    const OrderNumber number = NextOrderNumber(ini_);
    StoreOrderLetters(ini_, number.letters);
    const int intNumber = OldOrders().GetLastIntNumber() + 1;

    long double sum = 0;
    {
        UnfilteredAtExit unfiltered(Price());
        MainTb.setFilter(QStringLiteral("Order>0"));
        MainTb.setFiltered(true);
        const int code = MainTb.field(u"MEDICCODE");
        const int name = MainTb.field(u"NAME");
        const int mader = MainTb.field(u"MADER");
        const int order = MainTb.field(u"ORDER");
        const int lineNumber = OrdersTTb.field(u"IntNumber");
        const int lineCode = OrdersTTb.field(u"MedicCode");
        const int lineName = OrdersTTb.field(u"Name");
        const int lineMader = OrdersTTb.field(u"Mader");
        const int linePrice = OrdersTTb.field(u"Price");
        const int lineQ = OrdersTTb.field(u"Q");
        for (MainTb.first(); !MainTb.eof(); MainTb.next()) {
            const std::int64_t quantity = MainTb.integer(order);
            if (quantity <= 0)
                continue;
            const PriceFields calc = MainTbCalcFields();
            OrdersTTb.append();
            OrdersTTb.setInteger(lineNumber, intNumber);
            // The archive keeps the first 6 characters of the code and 80 of the name.
            OrdersTTb.setText(lineCode, MainTb.text(code).left(6));
            OrdersTTb.setText(lineName, MainTb.text(name).left(80));
            OrdersTTb.setText(lineMader, MainTb.text(mader));
            OrdersTTb.setNumber(linePrice, calc.Price);
            OrdersTTb.setInteger(lineQ, quantity);
            OrdersTTb.post();
            sum += calc.Price * quantity;
        }
    }

    OrdersHTb.append();
    OrdersHTb.setInteger(u"IntNumber", intNumber);
    OrdersHTb.setText(u"Number", number.number);
    OrdersHTb.setDate(u"Date", QDate::currentDate());
    OrdersHTb.setNumber(u"Sum", sum);
    OrdersHTb.setBoolean(u"Sent", sent);
    OrdersHTb.setInteger(u"Delay", CustInfo().GetDelay());
    if (const std::optional<OrderMessage> message = CurrentOrderMessage(*this))
        OrdersHTb.setText(u"Text", ArchiveText(*message));
    OrdersHTb.post();
}

void UnsentOrderSend(TDM& dm) {
    dm.Price().SendCurrentOrder();
}

void UnsentOrderKeep(TDM&) {}

void UnsentOrderDelete(TDM& dm) {
    dm.Price().ClearOrder();
    dm.Price().ShowOrderTotal(dm.CustInfo());
}

void UnsentOrderPutAside(TDM& dm) {
    dm.ArchiveOrder(false);
    dm.Price().ClearOrder();
    dm.Price().ShowOrderTotal(dm.CustInfo());
}

} // namespace pharm::engine
