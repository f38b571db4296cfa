#pragma once
// The order table written record by record: by the current order's write and by the
// archive's rebuild of an older order.

#include <QString>

namespace pharm::table {
class Table;
}

namespace pharm::engine {

// Appends records to an open order table (MedicCode, Q, Price, Delay), the fields looked up
// once.
class OrderFileRecords {
public:
    explicit OrderFileRecords(table::Table& out);
    void append(const QString& code, long double q, long double price, int delay);

private:
    table::Table& out_;
    int code_;
    int q_;
    int price_;
    int delay_;
};

// Closes the order table, dropping a record that could not be posted; a table that was not
// finished is removed, so no half order is left to be sent.
void CloseOrderFile(table::Table& table, const QString& file, bool finished);

// The order table being written: unless finish() is reached, whatever ends the writing closes
// and removes it.
class UnfinishedOrderFile {
public:
    UnfinishedOrderFile(table::Table& out, const QString& file)
        : out_(out)
        , file_(file) {}
    ~UnfinishedOrderFile() {
        if (!finished_)
            CloseOrderFile(out_, file_, false);
    }
    UnfinishedOrderFile(const UnfinishedOrderFile&) = delete;
    UnfinishedOrderFile& operator=(const UnfinishedOrderFile&) = delete;

    // Closes the complete table; throws the table's error when it cannot be closed, and the
    // table, which may then be incomplete, is removed like an unfinished one.
    void finish() {
        CloseOrderFile(out_, file_, true);
        finished_ = true;
    }

private:
    table::Table& out_;
    QString file_;
    bool finished_ = false;
};

} // namespace pharm::engine
