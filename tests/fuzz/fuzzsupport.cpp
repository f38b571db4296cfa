/*
 * Builds the shared tables on first use and hands out copies of them, so that each input starts
 * from the same bytes. The whole table is written through the table library, then its bytes are
 * altered to make the damaged one; both are kept in memory for the rest of the run. Files go under
 * one temporary folder, and a failed check ends in fail(), which aborts the process.
 */
#include "fuzzsupport.h"

#include "pharm/table/table.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pharm::fuzz {

namespace {

// Created on first use and removed by its destructor. abort() runs no destructors, so after fail()
// the folder stays.
QTemporaryDir& root() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/pharm-fuzz-XXXXXX"));
    if (!dir.isValid())
        fail(QStringLiteral("no scratch folder"));
    return dir;
}

FixedTable makeFixed() {
    using namespace pharm::table;
    const QString dir = scratch(QStringLiteral("fixed"));
    FixedTable f;
    f.dbf = dir + QStringLiteral("/fixed.dbf");
    createTable(f.dbf, Format::FoxPro2,
                QStringList{"NUM;N;8;0", "NAME;C;20;0", "PRICE;N;10;2", "DAY;D;8;0", "OK;L;1;0",
                            "NOTE;M;10;0"});
    Table t;
    t.open(f.dbf);
    for (int i = 0; i < 60; ++i) {
        t.append();
        // 101 is prime, so the 60 numbers are distinct but out of order: 0, 37, 74, 10 and so on.
        // The names below repeat, having only 13 values.
        t.setInteger(u"NUM", (i * 37) % 101);
        t.setText(u"NAME", QStringLiteral("Имя %1").arg(i * 7 % 13));
        t.setNumber(u"PRICE", i * 1.25L);
        // Every fifth date stays blank; days stop at 28, so each is valid in any month.
        if (i % 5)
            t.setDate(u"DAY", QDate(2024, 1 + i % 12, 1 + i % 28));
        t.setBoolean(u"OK", i % 2);
        // arg() comes after repeated() and fills in every copy; record 39 gets 40 of them.
        if (i % 3 == 0)
            t.setText(u"NOTE", QString(QStringLiteral("Заметка %1. ")).repeated(1 + i % 40).arg(i));
        t.post();
        if (i % 11 == 4)
            t.deleteRecord();
    }
    // Closed before the files are read back as bytes.
    t.close();
    f.dbfBytes = readFile(f.dbf);
    f.fptBytes = readFile(dir + QStringLiteral("/fixed.fpt"));
    return f;
}

FixedTable makeDamaged(const FixedTable& good) {
    FixedTable f;
    const QString dir = scratch(QStringLiteral("damaged"));
    f.dbf = dir + QStringLiteral("/damaged.dbf");
    QByteArray b = good.dbfBytes;
    // Header and record lengths are little-endian 16-bit values in the DBF header.
    const int header = quint8(b[8]) | quint8(b[9]) << 8;
    const int record = quint8(b[10]) | quint8(b[11]) << 8;
    // A torn tail the header does not count (more claimed than there are is refused at open).
    b[4] = char(quint8(b[4]) - 3);
    // A record is 58 bytes, so 30 go and the last one is torn; the count, now 57, stays below the
    // 59 whole records.
    b.chop(record / 2 + 1);
    // Garbage where numbers, dates, logicals and memo block numbers stand.
    for (int r = 1; r < 50; r += 3) {
        char* rec = b.data() + header + r * record;
        // Neither value is a valid flag, which is a space or an asterisk.
        rec[0] = r % 2 ? 'X' : '\0';                       // deletion flag
        rec[1 + (r % 8)] = char(0x80 + r);                 // NUM
        std::memcpy(rec + 1 + 8 + 20 + 2, "-.-", 3);       // PRICE
        // Month 99.
        std::memcpy(rec + 1 + 8 + 20 + 10, "20249931", 8); // DAY
        rec[1 + 8 + 20 + 10 + 8] = 'x';                    // OK
        std::memcpy(rec + 1 + 8 + 20 + 10 + 8 + 1, r % 2 ? "9999999999" : "    -12345", 10);
    }
    f.dbfBytes = b;
    f.fptBytes = good.fptBytes;
    f.fptBytes.truncate(f.fptBytes.size() * 2 / 3);
    writeFile(f.dbf, f.dbfBytes);
    writeFile(dir + QStringLiteral("/damaged.fpt"), f.fptBytes);
    return f;
}

} // namespace

QString scratch(const QString& name) {
    const QString path = root().filePath(name);
    QDir().mkpath(path);
    return path;
}

void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        fail(QStringLiteral("cannot write ") + path);
}

// A file that cannot be opened reads as empty, so expectUnchanged() reports it unless empty bytes
// were expected.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

const FixedTable& fixedTable(bool damaged) {
    // Must come first: the damaged table is made from these bytes.
    static const FixedTable good = makeFixed();
    static const FixedTable bad = makeDamaged(good);
    return damaged ? bad : good;
}

void copyFixedTable(bool damaged, const QString& path, const QByteArray* memo) {
    const FixedTable& f = fixedTable(damaged);
    writeFile(path, f.dbfBytes);
    QString fpt = path;
    // Swaps the last four characters, so `path` must end in a three-letter extension.
    fpt.replace(fpt.size() - 4, 4, QStringLiteral(".fpt"));
    writeFile(fpt, memo ? *memo : f.fptBytes);
}

void expectUnchanged(const QString& path, const QByteArray& bytes) {
    if (readFile(path) != bytes)
        fail(path + QStringLiteral(" changed by reading it read-only"));
}

void fail(const QString& message) {
    std::fprintf(stderr, "fuzz check failed: %s\n", message.toLocal8Bit().constData());
    std::abort();
}

} // namespace pharm::fuzz
