#pragma once
// A document kept as a header table and a line table joined by a link field, and the order
// archive built on it (OrdersH.dbf with its memo file, OrdersT.dbf with OrdersT.cdx).

#include <QString>

namespace pharm::table {
class Table;
}

namespace pharm::engine {

class TDM;
struct TTableCreator;

class TDocument {
public:
    TTableCreator* HeaderCreator = nullptr;
    TTableCreator* LinesCreator = nullptr;
    table::Table* HeaderTable = nullptr;
    QString HeaderFile;
    table::Table* LinesTable = nullptr;
    QString LinesFile;
    QString IndexFile; // beside the line table
    QString IndexTag;
    QString LinkField;

    // Both table files exist.
    bool FilesExist() const;
    // Creates both tables afresh and the line index on the link field. When only one of the
    // two files exists it is first moved aside under a backup name (with its memo and index
    // files), so the surviving half of an archive is never lost.
    void CreateFiles();
    // Opens the header table, then the line table with its index (rebuilt when its file is
    // missing); through the master link the line table then shows the current header's lines.
    void OpenTables();
    // Deletes the current header and its lines (marked, not removed).
    void DeleteCurrent();
    // Empties both tables physically.
    void ClearArchive();
    // The link field of the last header record in physical order; 0 when there is none or on
    // any error.
    int GetLastIntNumber();

protected:
    TDocument() = default;
    ~TDocument() = default;
};

class TOldOrders : public TDocument {
public:
    explicit TOldOrders(TDM& dm);

    // [Order] Последний номер, default empty.
    QString GetLastNumber() const;

private:
    TDM& dm_;
};

// Moves `file` and every file beside it with the same base name (memo, index) to a free backup
// name "<base>-backup-<yyyyMMdd-HHmmss>[-n].<ext>" in the same folder. Returns the new name
// of `file`. Throws Error when a file cannot be moved (nothing is then deleted).
QString MoveAsideWithCompanions(const QString& file);

} // namespace pharm::engine
