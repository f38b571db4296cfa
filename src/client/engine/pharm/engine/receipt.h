#pragma once
// Receiving a new price list. The wholesaler's archive price.rar arrives in Data/Download and
// holds the table price.dbf, often with news files beside it; the table is unpacked there,
// checked, and put in place of Data/price.dbf, whose indexes name.ndx and mader.ndx and the
// group list FGroup.dbf are then rebuilt. The TPrice operations are declared in price.h.

#include <QString>

namespace pharm::engine {

class TDM;
struct Folders;

// What the user is told when no new list could be installed (nine blanks after the break).
QString PriceNotReceivedText();
// The same, followed on the next lines by why the new list was refused (the table's or the
// file's fault in Russian, then the English detail).
QString PriceNotReceivedText(const QString& reason);

// Data/Download/price.rar and the table unpacked from it.
QString PriceArchivePath(const Folders& folders);
QString UnpackedPricePath(const Folders& folders);

// The "Получить прайс" action. When the list holds an unsent order it first asks "Имеется
// неотправленный заказ.\n\rОтправить?"; Yes sends the order and fetches nothing (false). Then
// ReceivePrice, and when a
// list was installed the program update (UnpackUpdate, then the installation step that starts
// the updater and asks the main window to close), the version check, and the news (InstallNews
// and a fresh news window). A version file that is not a number is shown as an error and ends
// the steps before the news. Returns whether a new list was installed.
bool GetPrice(TDM& dm);

} // namespace pharm::engine
