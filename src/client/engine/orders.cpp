// Writing, sending and archiving the current order.
#include "pharm/engine/orders.h"
#include "pharm/engine/orderaids.h"

#include "orderfiles_p.h"

#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/ordernumber.h"
#include "pharm/engine/price.h"
#include "pharm/engine/recovery.h"
#include "pharm/engine/transfer.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdint>
#include <vector>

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
        throw EngineError(QStringLiteral("%1: не удаётся перенести в %2")
                              .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to)),
                          QStringLiteral("%1: cannot be moved to %2").arg(from, to));
}

QString uploadFolder(const TDM& dm) {
    const QString upload = dm.folders().upload();
    // The working folders are made at start-up; one removed since is made again.
    QDir().mkpath(upload);
    return upload;
}

// One archive line, taken from an ordered price row.
struct ArchiveLine {
    QString code;
    QString name;
    QString mader;
    long double price;
    std::int64_t quantity;
};

struct ArchiveEntry {
    OrderNumber number;
    std::vector<ArchiveLine> lines;
    long double sum = 0;
};

// The largest amount of the archive's N 10.2 fields (OrdersH.Sum, OrdersT.Price), and the
// width of OrdersH.Number.
constexpr long double kArchiveAmountLimit = 9999999.99L;
constexpr int kArchiveNumberWidth = 20;

bool FitsArchiveAmount(long double v) {
    return std::roundl(v * 100) <= kArchiveAmountLimit * 100;
}

// What the archive will hold for the current order, refused when it does not fit: an order that
// could not be archived must not go out, or every retry would send it again.
ArchiveEntry CollectArchiveEntry(TDM& dm) {
    ArchiveEntry entry;
    entry.number = NextOrderNumber(dm.ini());
    if (entry.number.number.size() > kArchiveNumberWidth)
        throw EngineError(
            QStringLiteral("Номер заказа «%1» длиннее %2 знаков и не помещается в архив заказов. "
                           "Заказ не записан и не отправлен. Уменьшите «Количество букв» "
                           "(раздел [Order]) или код клиента в настройках.")
                .arg(entry.number.number)
                .arg(kArchiveNumberWidth),
            QStringLiteral("order number %1: longer than Number C %2 of OrdersH")
                .arg(entry.number.number)
                .arg(kArchiveNumberWidth));

    UnfilteredAtExit unfiltered(dm.Price());
    table::Table& main = dm.MainTb;
    main.setFilter(QStringLiteral("Order>0"));
    main.setFiltered(true);
    const int code = main.field(u"MEDICCODE");
    const int name = main.field(u"NAME");
    const int mader = main.field(u"MADER");
    const int order = main.field(u"ORDER");
    for (main.first(); !main.eof(); main.next()) {
        const std::int64_t quantity = main.integer(order);
        if (quantity <= 0)
            continue;
        const PriceFields calc = dm.MainTbCalcFields();
        // The archive keeps the first 6 characters of the code and 80 of the name.
        entry.lines.push_back(ArchiveLine{main.text(code).left(6), main.text(name).left(80),
                                          main.text(mader), calc.Price, quantity});
        entry.sum += calc.Price * quantity;
        if (!FitsArchiveAmount(calc.Price) || !FitsArchiveAmount(entry.sum))
            throw EngineError(
                QStringLiteral("Сумма заказа %1 больше 9 999 999,99 и не помещается в "
                               "архив заказов. Заказ не записан и не отправлен: разделите "
                               "его на несколько заказов.")
                    .arg(entry.number.number),
                QStringLiteral("order %1: the amount does not fit Sum N 10.2 of OrdersH")
                    .arg(entry.number.number));
    }
    return entry;
}

// Undoes the lines of an entry whose writing failed half-way.
void DropArchiveLines(TDM& dm, const std::vector<std::uint32_t>& written) {
    for (table::Table* t : {&dm.OrdersTTb, &dm.OrdersHTb})
        try {
            if (t->isOpen() && t->state() != table::State::Browse)
                t->cancel();
        } catch (const table::Error&) {
            // Only the edit buffer is dropped; the lines below go either way.
        }
    for (std::uint32_t rec : written)
        try {
            if (dm.OrdersTTb.gotoRecord(rec))
                dm.OrdersTTb.deleteRecord();
        } catch (const table::Error&) {
            // The failure that ended the writing is the one reported; the rest is undone.
        }
}

// What the next start needs to finish the archiving of this order after a crash, the
// internal number aside: the header's fields that are not in the order files.
Journal::Record OrderJournal(const TDM& dm, const OrderNumber& number, bool sent,
                             const QString& stage);

// The order's tables on disk, before the step that follows counts on them.
void SyncArchive(const TDM& dm) {
    for (const char* name : {"OrdersT.dbf", "OrdersT.cdx", "OrdersH.dbf", "OrdersH.fpt"})
        SyncFile(paths::join(dm.DataPath, QString::fromLatin1(name)));
}

} // namespace

std::optional<OrderMessage> CurrentOrderMessage(const TDM& dm) {
    const UserDialogs& ui = dm.dialogs();
    if (!ui.priceWindowOpen())
        return std::nullopt;
    return OrderMessage{dm.CustInfo().GetName(), ui.priceWindowAddress(),
                        ui.priceWindowMessageLines()};
}

namespace {
Journal::Record OrderJournal(const TDM& dm, const OrderNumber& number, bool sent,
                             const QString& stage) {
    Journal::Record record{
        {QStringLiteral("op"), QStringLiteral("order")},
        {QStringLiteral("stage"), stage},
        {QStringLiteral("number"), number.number},
        {QStringLiteral("letters"), number.letters},
        {QStringLiteral("sent"), sent ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("date"), QDate::currentDate().toString(Qt::ISODate)},
        {QStringLiteral("delay"), QString::number(dm.CustInfo().GetDelay())}};
    if (const std::optional<OrderMessage> message = CurrentOrderMessage(dm))
        record.insert(QStringLiteral("text"), ArchiveText(*message));
    return record;
}
} // namespace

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
    // The user may want to look again before anything is written.
    if (!ReviewOrderBeforeSend(dm_))
        return;
    TCustInfo& info = dm_.CustInfo();
    UserDialogs& ui = dm_.dialogs();
    // An order the archive cannot hold is not sent.
    CollectArchiveEntry(dm_);
    WriteOrderFiles(info);
    for (const QString& file : QDir(dm_.folders().upload()).entryList(QDir::Files))
        SyncFile(paths::join(dm_.folders().upload(), file));
    SyncFolder(dm_.folders().upload());
    // A crash from here on is finished at the next start: once the transfer tool's marker is
    // there, the order went out and is archived from the files in the upload folder.
    const OrderNumber sending = NextOrderNumber(info.ini());
    QFile::remove(markerPath(dm_.folders()));
    Journal::write(dm_.DataPath, OrderJournal(dm_, sending, true, QStringLiteral("sending")));
    bool sent = false;
    try {
        sent = SendOrderFiles();
    } catch (...) {
        Journal::clear(dm_.DataPath);
        throw;
    }
    if (!sent) {
        Journal::clear(dm_.DataPath);
        // The files stay for a look; the next write clears the folder, and the number has not
        // advanced, so the next attempt has the same names.
        ui.message(QStringLiteral("Заявка не отправлена..."));
        return;
    }
    Journal::write(dm_.DataPath, OrderJournal(dm_, sending, true, QStringLiteral("sent")));
    QString notArchived; // why the archive did not take the sent order
    try {
        dm_.ArchiveOrder(true);
    } catch (const table::Error& e) {
        notArchived = ErrorText(e);
    } catch (const IniError& e) {
        notArchived = ErrorText(e);
    } catch (const EngineError& e) {
        notArchived = ErrorText(e);
    }
    if (!notArchived.isEmpty()) {
        // The wholesaler has the order: its number is used up and its quantities must not go
        // out a second time. Each step is tried whatever became of the one before.
        const OrderNumber number = NextOrderNumber(info.ini());
        try {
            StoreOrderLetters(dm_.ini(), number.letters);
        } catch (const IniError&) {
            // The number is then given again; the message below still tells what was sent.
        }
        bool cleared = true;
        try {
            ClearOrder();
            ShowOrderTotal(info);
        } catch (const table::Error&) {
            cleared = false;
        }
        ClearFolder(dm_.folders().upload());
        Journal::clear(dm_.DataPath);
        ui.message(QStringLiteral("Заявка %1 отправлена, но не записана в архив заказов: %2\n")
                       .arg(number.number, notArchived) +
                   (cleared ? QStringLiteral("Количества заказа сброшены, чтобы заявка не ушла "
                                             "ещё раз.")
                            : QStringLiteral("Удалите количества этого заказа, чтобы он не ушёл "
                                             "ещё раз.")));
        return;
    }
    ClearOrder();
    ServiceTb.flush();
    SyncFile(PriceFile);
    ShowOrderTotal(info);
    ClearFolder(dm_.folders().upload());
    Journal::clear(dm_.DataPath);
    ui.message(QStringLiteral("Заявка отправлена!"));
}

void TDM::ArchiveOrder(bool sent) {
    OrdersHTb.setFiltered(false);
    OrdersTTb.setFiltered(false);
    // Everything the entry needs is gathered and checked before the first record is written.
    const ArchiveEntry entry = CollectArchiveEntry(*this);
    const int intNumber = OldOrders().GetLastIntNumber() + 1;
    Journal::Record record = OrderJournal(*this, entry.number, sent,
                                          sent ? QStringLiteral("sent") : QStringLiteral("aside"));
    record.insert(QStringLiteral("intnumber"), QString::number(intNumber));
    Journal::write(DataPath, record);

    // Header and lines go in together or not at all: lines left behind would join the next
    // order that is given the same internal number.
    std::vector<std::uint32_t> written;
    {
        // Whatever ends the writing early takes the lines written so far with it.
        struct DropUnfinished {
            TDM& dm;
            const std::vector<std::uint32_t>& written;
            bool sent;
            bool finished = false;
            ~DropUnfinished() {
                if (finished)
                    return;
                DropArchiveLines(dm, written);
                // A sent order's journal stays for the caller, which clears the order itself.
                if (!sent)
                    Journal::clear(dm.DataPath);
            }
        } drop{*this, written, sent};
        const int lineNumber = OrdersTTb.field(u"IntNumber");
        const int lineCode = OrdersTTb.field(u"MedicCode");
        const int lineName = OrdersTTb.field(u"Name");
        const int lineMader = OrdersTTb.field(u"Mader");
        const int linePrice = OrdersTTb.field(u"Price");
        const int lineQ = OrdersTTb.field(u"Q");
        for (const ArchiveLine& line : entry.lines) {
            OrdersTTb.append();
            OrdersTTb.setInteger(lineNumber, intNumber);
            OrdersTTb.setText(lineCode, line.code);
            OrdersTTb.setText(lineName, line.name);
            OrdersTTb.setText(lineMader, line.mader);
            OrdersTTb.setNumber(linePrice, line.price);
            OrdersTTb.setInteger(lineQ, line.quantity);
            OrdersTTb.post();
            written.push_back(OrdersTTb.recNo());
        }

        OrdersHTb.append();
        OrdersHTb.setInteger(u"IntNumber", intNumber);
        OrdersHTb.setText(u"Number", entry.number.number);
        OrdersHTb.setDate(u"Date", QDate::currentDate());
        OrdersHTb.setNumber(u"Sum", entry.sum);
        OrdersHTb.setBoolean(u"Sent", sent);
        OrdersHTb.setInteger(u"Delay", CustInfo().GetDelay());
        if (const std::optional<OrderMessage> message = CurrentOrderMessage(*this))
            OrdersHTb.setText(u"Text", ArchiveText(*message));
        OrdersHTb.post();
        drop.finished = true;
    }
    // The header is the moment the entry takes effect; on disk before the letters move on.
    OrdersTTb.flush();
    OrdersHTb.flush();
    SyncArchive(*this);
    // Only a complete entry advances the letters.
    StoreOrderLetters(ini_, entry.number.letters);
    record.insert(QStringLiteral("stage"), QStringLiteral("archived"));
    Journal::write(DataPath, record);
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
    dm.ServiceTb.flush();
    SyncFile(dm.Price().PriceFile);
    Journal::clear(dm.DataPath);
    dm.Price().ShowOrderTotal(dm.CustInfo());
}

} // namespace pharm::engine
