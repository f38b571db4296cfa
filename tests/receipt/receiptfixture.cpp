/*
 * Builds a program folder on disk, with settings, working folders and an optional price table, and
 * starts the data module on it. The constructor only prepares files. start() must run before
 * price(), names(), groups() and the inline dm() and ini() are used, because they dereference
 * pointers that start() fills. Whatever has to lie in the folder at start-up, such as extra files,
 * goes in between the two. The free functions supply the rows, table bytes and archives that other
 * tests use as well.
 */
#include "receiptfixture.h"

#include "pharm/cp1251.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/rar5writer.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pharm::test {

PriceRow receiptRow(const QString& name, const QString& group, double price,
                    std::optional<int> order, const QString& code, const QString& mader, double q) {
    return {.code = code,
            .name = name,
            .mader = mader,
            .price = price,
            .box = QStringLiteral("10"),
            .order = order,
            .registerPrice = price,
            .group = group,
            .vat = 10,
            .bestBefore = QStringLiteral("01.27"),
            .stock = q,
            .color = 0};
}

PriceRow blankNumbers(PriceRow row) {
    row.registerPrice.reset();
    row.vat.reset();
    row.stock.reset();
    return row;
}

QByteArray priceTable(const std::vector<PriceRow>& rows, const QStringList& fields) {
    return fixture::priceListBytes(rows, fields);
}

QStringList unloggedCalls() {
    return {"minimize",  "restore",          "uncheck filters", "unsent order prompt",
            "get price", "enable send order"};
}

QByteArray rarArchive(const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
    // The writer works on a path, so the archive is a real file for a moment. finish() must come
    // before the read, and the bytes are read out before the folder is removed on return.
    QTemporaryDir dir;
    const QString path = dir.filePath("a.rar");
    rar5::Writer w(path);
    for (const auto& [name, data] : entries)
        EXPECT_TRUE(w.add({.name = name, .data = data})) << w.error().toStdString();
    EXPECT_TRUE(w.finish()) << w.error().toStdString();
    return readFile(path);
}

QString todaysPriceDate() {
    return formatDateTime(QDateTime(QDate::currentDate(), QTime(7, 0)));
}

ReceiptProgram::ReceiptProgram(const std::vector<PriceRow>& rows, const QString& settings) {
    const QString dir = tmp.file("My Pharmacy");
    QDir().mkpath(dir);
    writeFile(dir + "/Options.ini", cp1251::encode("Электронный заказ\r\n" + settings));
    // A separate, short-lived IniFile adds the date; a Date given in `settings` wins, so a test
    // can choose another day.
    IniFile ini(dir + "/Options.ini");
    if (!ini.valueExists("Price", "Date"))
        ini.writeString("Price", "Date", todaysPriceDate());
    folders = engine::Folders::forProgram(dir);
    folders.createWorkingFolders();
    ui.unlogged = unloggedCalls();
    ui.onUnscripted = [](const QString& entry) { addFailure("unexpected " + entry); };
    if (!rows.empty())
        writeFile(data("price.dbf"), priceTable(rows));
}

ReceiptProgram::~ReceiptProgram() {
    // The data module was handed *ini_, so it goes before the settings do.
    dm_.reset();
    ini_.reset();
}

void ReceiptProgram::start() {
    ini_ = std::make_unique<IniFile>(folders.inProgram("Options.ini"));
    dm_ = std::make_unique<engine::TDM>(*ini_, folders, ui);
    dm_->DataModuleCreate();
    ui.log.clear();
}

bool ReceiptProgram::installShuttle() const {
    // QFile::copy does not overwrite: a second call in the same folder returns false.
    return QFile::copy(binDir() + "/Shuttle", exe("Shuttle"));
}

QString ReceiptProgram::exe(const QString& name) const {
    return name.isEmpty() ? folders.exePath : folders.exePath + "/" + name;
}

QStringList ReceiptProgram::downloadFiles() const {
    return QDir(exe("Data/Download"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

engine::TPrice& ReceiptProgram::price() const {
    return dm_->Price();
}

QStringList ReceiptProgram::names() const {
    QStringList out;
    table::Table& t = dm_->MainTb;
    if (!t.isOpen())
        return out;
    // The walk moves the cursor of the data module's own table. It ends on the first row, not
    // where it stood before.
    for (t.first(); !t.eof(); t.next())
        out << t.text(u"NAME");
    t.first();
    return out;
}

QStringList ReceiptProgram::groups() const {
    QStringList out;
    table::Table& t = dm_->FGroup;
    for (t.first(); !t.eof(); t.next())
        out << t.text(u"Name");
    return out;
}

std::vector<QByteArray> ReceiptProgram::installed() const {
    std::vector<QByteArray> out;
    for (const char* name :
         {"Data/price.dbf", "Data/name.ndx", "Data/mader.ndx", "Data/FGroup.dbf", "Options.ini"}) {
        // A file that can't be opened gives "<missing>", so comparing two snapshots tells an
        // absent file from an empty one.
        QFile f(exe(QString::fromLatin1(name)));
        out.push_back(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>"));
    }
    return out;
}

} // namespace pharm::test
