#pragma once
// A started client for the order tests: a program folder (its path holds blanks and Cyrillic)
// with Options.ini, a price list received today, the data module, and scripted windows whose
// price window offers an address and message lines. Tables the client wrote are read back with
// python3-dbfread (dbfrows.py).

#include "qtprinters.h"

#include "enginefixture.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/fixture/scripteddialogs.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace pharm::test {

class Shop : public Program {
public:
    // `settings` is added after the title line and [Price] Date.
    Shop(const std::vector<PriceRow>& rows, const QString& settings);

    QString upload(const QString& name) const { return data("Upload/" + name); }
    // The names in the upload folder, sorted.
    QStringList uploadFiles() const;
    // The names of the files (not folders) in the data folder, sorted.
    QStringList dataFiles() const;

    QString lastLetters() const;

    // Types `quantity` into the row named `name`, as the price window does.
    void order(const QString& name, int quantity);
    // ORDER of every price row by name, in the file's order; 0 for an empty one.
    QStringList quantities() const;

    // The numbers the archive's order list shows; the first one is current afterwards.
    QStringList shownOrders() const;
    // The names (first 8 characters) in the line list of the current order.
    QStringList shownLines() const;
    // Makes the archived order `number` current in the order list; its record number.
    std::uint32_t select(const QString& number) const;
};

// dbfrows.py on `file`: the header and field lines, then one line per record.
QStringList dbfRows(const QString& file);
// Only the record lines of dbfRows.
QStringList dbfRecords(const QString& file);

// Archives three orders of orderRows() with the letters after aaa and code 0457: aab0457 sent
// (its three lines), aac0457 (БИСЕПТОЛ 4) and aad0457 (АСПИРИН 1) put aside; no row is ordered
// afterwards and the log is cleared.
void fillArchive(Shop& shop);

// Three ordered rows and two that are not, for the order of customer 0457: "ЦИТРАМОН" with a
// 13-character code, "АНАЛЬГИН" with a name of 100 characters.
std::vector<PriceRow> orderRows();

} // namespace pharm::test
