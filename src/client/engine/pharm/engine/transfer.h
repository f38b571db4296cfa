#pragma once
// The client's side of every exchange with the wholesaler: it writes the job file Files.ftp,
// runs the transfer tool beside itself and waits for it, then judges the outcome (uploads by the
// marker `ok`, downloads by the files that arrived).
//
// The job file's layout is in pharm/jobfile.h.

#include "pharm/engine/folders.h"
#include "pharm/engine/userdialogs.h"

#include <QString>
#include <QStringList>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

// Used when [Price] url is missing.
QString defaultPriceUrl();

// Starts `program` with `arguments`, its own folder as working folder, and waits for it to end
// without a time limit; user input is not handled meanwhile, but the windows keep painting.
// False at once when it cannot be started.
bool RunAndWait(const QString& program, const QStringList& arguments = {});

// Writes Files.ftp for every "*.dbf" and then every "*.txt" file of the upload folder (names
// matched ignoring case). `resend` gives every line the description "заказ " + file name;
// otherwise ".dbf" files are "заказ" and ".txt" files "сообщение".
void writeUploadJobFile(const IniFile& ini, const Folders& folders, bool resend);
// Writes Files.ftp for the price list and, unless updates are off, the update check.
void writePriceJobFile(const IniFile& ini, const Folders& folders);
// (Both throw jobfile::JobFileError naming the job file when it cannot be written.)

// Send the upload folder's files; true when the transfer tool left `ok`. Throws EngineError,
// running nothing, when a marker from an earlier run cannot be deleted, and JobFileError when the
// job file cannot be written.
bool SendOrderFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui);
bool ResendOrderFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui);
// Fetch the price list (and the update files); the caller judges by the files that arrived.
void FetchPriceFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui);

// The job file and the marker, and the transfer tool's path.
QString jobFilePath(const Folders& folders);
QString markerPath(const Folders& folders);
QString transferToolPath(const Folders& folders);

} // namespace pharm::engine
