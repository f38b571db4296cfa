#pragma once
// The archive window's engine ("старые заказы"): its three views of the archive, deleting one
// order or all of them, and sending archived orders again.
//
// The window shows the data module's OrdersHTb (one row per order) and OrdersTTb (the lines of
// the current order, through the master link on IntNumber). Orders chosen in the window are
// handed in as physical record numbers of OrdersHTb (Table::recNo()), in the order the window's
// selection keeps them.
//
// Re-sending rebuilds each chosen order's upload files from the archive: Data/Upload/NUMBER.DBF
// (built in the data folder, then moved: a table of that name already waiting there is sent
// instead) and Data/Upload/NUMBER.txt (the archived message and a CR LF). Everything waiting in
// the upload folder goes out; only after a successful transfer are the chosen orders marked as
// sent, and the folder's "*.dbf" and "*.txt" are deleted whatever the outcome.

#include <cstdint>
#include <vector>

namespace pharm::engine {

class TDM;

class TOrderArchive {
public:
    // The view tree's items, by position.
    enum class View {
        Sent = 0,   // "Отправленные": "sent=.T."
        Unsent = 1, // "Неотправленные": "Sent<>.T.", the one the window opens with
        All = 2,    // "Все": no filter
    };

    explicit TOrderArchive(TDM& dm);

    // Filters the order list for `view`; when it then shows no order, the line list is emptied
    // too ("IntNumber<0"), else the line list shows the current order's lines.
    void ApplyView(View view);
    // "Сумма : " and the current order's amount in the status bar.
    void ShowSum();

    // "Удалить  запись?"; on Yes the current order and its lines go and `view` is applied again.
    // Errors are swallowed. Whether the user said Yes.
    bool DeleteExecute(View view);
    // "Удалить все записи?"; on Yes both archive tables are emptied. Whether the user said Yes.
    bool DeleteAllExecute();

    // Writes the upload files of the current order. Throws OrderNumberError for a number that
    // cannot name a file, and the table's error when the order table cannot be made.
    void RebuildOrderFiles();
    // Rebuilds the chosen orders, sends everything waiting in the upload folder with
    // "Заявки отправлены!" or "Заявки не отправлены...", marks the chosen orders as sent only
    // after success, refreshes the order list and empties the upload folder of order tables
    // and message files. A rebuild that fails throws before anything is sent or marked.
    // Whether the transfer succeeded.
    bool SendExecute(const std::vector<std::uint32_t>& selected);
    // Sends what waits in the upload folder; true when the transfer tool left its marker.
    bool ResendOrderFiles();

private:
    TDM& dm_;
};

} // namespace pharm::engine
