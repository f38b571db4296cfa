/*
 * Starts the client on a prepared program folder and drives it through its own data module and
 * price object. Results come back on two paths: from the client's open tables, or from the DBF
 * files on disk, through a second table handle or a Python reader process. The first path moves
 * the client's cursors, so the order of calls matters: the lines a test sees depend on the order
 * made current before.
 */
#include "shop.h"

#include "pharm/table/table.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace pharm::test {

Shop::Shop(const std::vector<PriceRow>& rows, const QString& settings)
    : Program(priceDateLine(QDate::currentDate()) + settings, QString::fromUtf8("Моя аптека")) {
    folders.createWorkingFolders();
    // The price file has to be in place before start(), so that the client comes up with these
    // rows.
    writePriceTable(data("price.dbf"), rows);
    ui.priceWindow = true;
    start();
    // The start-up's own calls (the unsent-order prompt when rows are ordered) are not the test's.
    ui.log.clear();
}

QStringList Shop::uploadFiles() const {
    return QDir(data("Upload")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QStringList Shop::dataFiles() const {
    return QDir(data("")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString Shop::lastLetters() const {
    return ini().readString("Order", QString::fromUtf8("Последний номер"), "<missing>");
}

void Shop::order(const QString& name, int quantity) {
    table::Table& main = dm().MainTb;
    // ASSERT_TRUE leaves only this function: a missing name changes no quantity, but the calling
    // test runs on.
    ASSERT_TRUE(main.locate(u"NAME", name)) << name.toStdString();
    price().SetOrderQty(quantity);
}

QStringList Shop::quantities() const {
    // A separate handle has its own cursor, so the client's current price row stays put. Entries
    // look like "ЦИТРАМОН=3".
    table::Table t;
    t.open(data("price.dbf"), table::Share::Shared);
    QStringList out;
    for (t.first(); !t.eof(); t.next())
        out << t.text(u"NAME").left(8) + "=" + QString::number(t.integer(u"ORDER"));
    return out;
}

QStringList Shop::shownOrders() const {
    table::Table& headers = dm().OrdersHTb;
    QStringList out;
    for (headers.first(); !headers.eof(); headers.next())
        out << headers.text(u"Number");
    headers.first();
    return out;
}

QStringList Shop::shownLines() const {
    table::Table& lines = dm().OrdersTTb;
    QStringList out;
    for (lines.first(); !lines.eof(); lines.next())
        out << lines.text(u"Name").left(8);
    return out;
}

std::uint32_t Shop::select(const QString& number) const {
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed search the
    // number of whatever record is current is still returned.
    EXPECT_TRUE(dm().OrdersHTb.locate(u"Number", number)) << number.toStdString();
    return dm().OrdersHTb.recNo();
}

QStringList dbfRows(const QString& file) {
    QProcess reader;
    reader.start("/usr/bin/python3", {sourceDir() + "/tests/orders/dbfrows.py", file});
    // This is also false when the interpreter could not be started.
    if (!reader.waitForFinished(60000)) {
        ADD_FAILURE() << "dbfrows.py did not finish";
        return {};
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        ADD_FAILURE() << "dbfrows.py " << file.toStdString() << ": "
                      << reader.readAllStandardError().toStdString();
        return {};
    }
    QStringList lines = QString::fromUtf8(reader.readAllStandardOutput()).split('\n');
    // Output that ends in a newline splits into one empty string too many: "a\nb\n" gives "a", "b"
    // and "".
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList dbfRecords(const QString& file) {
    QStringList out;
    for (const QString& line : dbfRows(file))
        if (line.contains('='))
            if (!line.startsWith("version="))
                out << line;
    return out;
}

// The first order takes the quantities the price rows already carry, so this needs a freshly
// started shop. Each ClearOrder keeps those quantities out of the next order.
void fillArchive(Shop& shop) {
    shop.dm().ArchiveOrder(true);
    shop.price().ClearOrder();
    shop.order(QString::fromUtf8("БИСЕПТОЛ"), 4);
    shop.dm().ArchiveOrder(false);
    shop.price().ClearOrder();
    shop.order(QString::fromUtf8("АСПИРИН"), 1);
    shop.dm().ArchiveOrder(false);
    shop.price().ClearOrder();
    shop.ui.log.clear();
}

std::vector<PriceRow> orderRows() {
    // The readable part has 25 characters with its final blank; 75 more make 100.
    const QString longName = QString::fromUtf8("АНАЛЬГИН ТАБЛ. 500МГ №10 ") + QString(75, 'X');
    return {
        priceRow(QString::fromUtf8("ЦИТРАМОН П"), QString::fromUtf8("ФАРМСТАНДАРТ"), 10.125, 3, 100,
                 QString::fromUtf8("Анальгетики"), "1234567890123"),
        priceRow(QString::fromUtf8("БИСЕПТОЛ"), QString::fromUtf8("ПОЛЬФА"), 33.3, {}, 10,
                 QString::fromUtf8("Антибиотики"), "000111"),
        priceRow(longName, QString::fromUtf8("АКРИХИН"), 20.5, 2, 50,
                 QString::fromUtf8("Анальгетики"), "000457"),
        priceRow(QString::fromUtf8("АСПИРИН"), QString::fromUtf8("БАЙЕР"), 5.5, 0, 10,
                 QString::fromUtf8("Анальгетики"), "000222"),
        priceRow(QString::fromUtf8("ВАЛИДОЛ"), QString::fromUtf8("АВВА"), 1.005, 5, 10,
                 QString::fromUtf8("Сердечные"), "12"),
    };
}

} // namespace pharm::test
