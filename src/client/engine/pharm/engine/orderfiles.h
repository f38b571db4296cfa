#pragma once
// The files an order travels in, and the folder they wait in.
//
// For one order two files wait in Data/Upload, both named after the order number (order letters
// followed by the trimmed customer code, e.g. aab0457):
//   aab0457.dbf  FoxPro 2 table: MedicCode C 13, Q N 6, Price N 10.2, Delay N 3; one record per
//                ordered price row (an order re-sent from the archive is rebuilt as AB123.DBF)
//   aab0457.txt  Windows-1251 text, every line ended by CR LF: the customer name, the chosen
//                delivery address when there is one, then the lines of the order message
// The wholesaler receives nothing else from the client.

#include "pharm/engine/errors.h"

#include <QString>
#include <QStringList>

namespace pharm::engine {

struct Folders;

// Deletes every file of `folder` (hidden ones and links too); subfolders stay. A missing folder
// is left alone. False when some file could not be deleted.
bool ClearFolder(const QString& folder);

// Deletes the order tables ("*.dbf") and message files ("*.txt") waiting in the upload folder,
// names matched ignoring case. False when some file could not be deleted.
bool RemoveUploadFiles(const Folders& folders);

// An order number that cannot name a file in the upload folder: it would hold a path
// separator, "..", or a control character. The text says so in the user's words.
class OrderNumberError : public Error {
public:
    explicit OrderNumberError(const QString& number);
    const QString& number() const { return number_; }

private:
    QString number_;
};

// Throws OrderNumberError unless IsSafeOrderNumber(number).
void CheckOrderNumber(const QString& number);

// What travels with an order besides its rows, taken from the price window.
struct OrderMessage {
    QString name;      // [Settings] Name
    QString address;   // the address selector's text; empty when none is chosen
    QStringList lines; // the lines of the message box, as shown
};

// The lines of the message file: name, the address when not empty, the message lines.
QStringList MessageFileLines(const OrderMessage& message);
// The archived message (header field Text): name, a CR and the address when not empty, then a
// CR and the message lines joined by CR LF. The separators after the name and the address are
// a lone CR, as stored archives have them.
QString ArchiveText(const OrderMessage& message);

// Creates or replaces `path` with `lines` in Windows-1251, each followed by CR LF. Characters
// without a Windows-1251 form are written as '?'. Throws Error naming the file
// when it cannot be written; a file that was there stays whole.
void WriteTextLines(const QString& path, const QStringList& lines);
// Creates or replaces `path` with `text` in Windows-1251, as it is, without adding anything.
void WriteText(const QString& path, const QString& text);

// Moves `from` to `to` (replacing nothing: false when `to` exists or the move fails).
bool MoveFileTo(const QString& from, const QString& to);

} // namespace pharm::engine
