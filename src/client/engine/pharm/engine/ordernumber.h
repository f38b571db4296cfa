#pragma once
// Order numbers: a run of lower-case Latin letters that counts up in base 26 ("a".."z") with
// every archived order, followed by the customer code. The letters of the last archived order
// are kept in [Order] Последний номер.

#include <QChar>
#include <QString>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

// The successor of one letter: empty or blank -> 'a'; 'z' -> 'a' with a carry; else the next code.
QChar NextLetter(QChar c, bool* carry);

// The letters after `last` for a letter count of `n`: empty -> n times 'a'; all 'z' -> all 'a';
// a shorter value is completed with 'a' without advancing; characters after the n-th stay.
QString NextOrderLetters(const QString& last, int n);

struct OrderNumber {
    QString letters; // to be stored when the order is archived
    QString number;  // letters + the trimmed customer code
};

// The number of the next order from [Order] Последний номер, [Order] Количество букв (default
// `defaultLetterCount`; below 1 reads as 1) and [Settings] Code. Nothing is stored.
OrderNumber NextOrderNumber(const IniFile& ini, int defaultLetterCount = 1);

// Stores the letters of an archived order.
void StoreOrderLetters(IniFile& ini, const QString& letters);

// Whether an order number can name files in the upload folder: no path separators, no "..",
// no control characters, not empty. Such numbers come from what the user typed (code, letters).
bool IsSafeOrderNumber(const QString& number);

} // namespace pharm::engine
