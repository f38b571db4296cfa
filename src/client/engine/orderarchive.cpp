/*
 * Serves the order archive: it filters the view, deletes orders and sends chosen ones again. A
 * repeated sending rebuilds each order's table and text file from the archive into the upload
 * folder, sends them in one go, marks the orders as sent on success and then clears the folder.
 * Everything works on the shared tables of dm_, and rebuilding reads whichever header is current,
 * so the header must be selected first.
 */
#include "pharm/engine/orderarchive.h"

#include "orderfiles_p.h"

#include "pharm/engine/datamodule.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/orderfiles.h"
#include "pharm/engine/transfer.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFile>

namespace pharm::engine {

using table::Table;

TOrderArchive::TOrderArchive(TDM& dm)
    : dm_(dm) {}

void TOrderArchive::ApplyView(View view) {
    Table& headers = dm_.OrdersHTb;
    switch (view) {
    case View::Sent:
        headers.setFilter(QStringLiteral("sent=.T."));
        headers.setFiltered(true);
        break;
    case View::Unsent:
        headers.setFilter(QStringLiteral("Sent<>.T."));
        headers.setFiltered(true);
        break;
    case View::All:
        headers.setFiltered(false);
        break;
    }
    Table& lines = dm_.OrdersTTb;
    // Tested after the header filter is set, since that decides whether any order is left. With
    // none in view, the condition on a negative number keeps lines of hidden orders off the
    // display.
    if (headers.isEmpty()) {
        lines.setFilter(QStringLiteral("IntNumber<0"));
        lines.setFiltered(true);
    } else {
        lines.setFiltered(false);
    }
}

void TOrderArchive::ShowSum() {
    dm_.OrdersHTbAfterScroll();
}

bool TOrderArchive::DeleteExecute(View view) {
    if (!dm_.dialogs().confirm(QStringLiteral("Удалить  запись?")))
        return false;
    try {
        dm_.OldOrders().DeleteCurrent();
        // The deleted order may have been the last one in view, and the lines must then be hidden.
        ApplyView(view);
    } catch (const table::Error&) {
        // An order that cannot be deleted stays; the window stays as it is.
    }
    return true;
}

bool TOrderArchive::DeleteAllExecute() {
    if (!dm_.dialogs().confirm(QStringLiteral("Удалить все записи?")))
        return false;
    dm_.OldOrders().ClearArchive();
    return true;
}

void TOrderArchive::RebuildOrderFiles() {
    Table& header = dm_.OrdersHTb;
    Table& lines = dm_.OrdersTTb;
    const QString number = header.text(u"Number");
    // Checked before any folder or file is touched, because the number becomes part of every path
    // below.
    CheckOrderNumber(number);
    const QString upload = dm_.folders().upload();
    QDir().mkpath(upload);

    Table& out = dm_.OrderFTb;
    out.close();
    // Capitals here; the first sending wrote ".dbf". The tool sends each file under its name.
    const QString name = number + QStringLiteral(".DBF");
    const QString built = paths::join(dm_.DataPath, name);
    dm_.CreateOrderF.CreateTable(built);
    {
        // Until finish() is reached, an exception, even one from writing the text file, closes and
        // removes the table. Only a table closed whole gets to the move into the upload folder.
        UnfinishedOrderFile file(out, built);
        const int delay = static_cast<int>(header.integer(u"Delay"));
        const int code = lines.field(u"MedicCode");
        const int q = lines.field(u"Q");
        const int price = lines.field(u"Price");
        OrderFileRecords records(out);
        lines.refresh();
        for (lines.first(); !lines.eof(); lines.next())
            records.append(lines.text(code), lines.number(q), lines.number(price), delay);
        WriteText(paths::join(upload, number + QStringLiteral(".txt")),
                  header.text(u"Text") + QStringLiteral("\r\n"));
        file.finish();
    }
    // A table of that name already waiting is the one that is sent; the rebuilt one stays.
    MoveFileTo(built, paths::join(upload, name));
}

bool TOrderArchive::ResendOrderFiles() {
    // The qualifier selects the free function; without it the name would find this member.
    return engine::ResendOrderFiles(dm_.ini(), dm_.folders(), dm_.dialogs());
}

bool TOrderArchive::SendExecute(const std::vector<std::uint32_t>& selected) {
    Table& headers = dm_.OrdersHTb;
    for (std::uint32_t rec : selected)
        if (headers.gotoRecord(rec))
            RebuildOrderFiles();

    const bool sent = ResendOrderFiles();
    dm_.dialogs().message(sent ? QStringLiteral("Заявки отправлены!")
                               : QStringLiteral("Заявки не отправлены..."));
    // After a failed sending the flags stay as they were, so the orders can be chosen again. The
    // upload files are removed either way, as they can be rebuilt from the archive.
    if (sent) {
        const int flag = headers.field(u"Sent");
        for (std::uint32_t rec : selected) {
            if (!headers.gotoRecord(rec))
                continue;
            headers.edit();
            headers.setBoolean(flag, true);
            headers.post();
        }
    }
    headers.refresh();
    RemoveUploadFiles(dm_.folders());
    return sent;
}

} // namespace pharm::engine
