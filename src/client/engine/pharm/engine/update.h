#pragma once
// The client's side of its own updates. Every price fetch also fetches version.txt from
// [Update] Dir; when it announces a newer version than [Update] Version and the mode accepts it,
// [Update] Download is set and the next fetch also brings the update archive client.rar. After
// that fetch the archive is unpacked in the download folder and, when the new client in it
// carries a valid signature (client.sig, checked against update.pub in the program folder), the
// updater is started and the client closes.
//
// version.txt: Windows-1251 text; of its first line only the first seven characters count, a
// decimal whole number (so at most seven digits); the rest of the file is ignored.

#include "pharm/engine/errors.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/userdialogs.h"

#include <QString>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

// version.txt does not start with a whole number.
class VersionError : public Error {
public:
    using Error::Error;
};

// The file names in the download folder.
QString UpdateArchivePath(const Folders& folders); // client.rar
QString NewClientPath(const Folders& folders);     // client (with the platform's suffix)
QString VersionFilePath(const Folders& folders);   // version.txt

// The version in the first seven characters of the first line. Throws VersionError.
int ParseVersion(const QByteArray& fileContent);

// Unpacks client.rar into the download folder (a missing or damaged archive unpacks nothing and
// is not reported) and deletes it; true when a new client is ready there. A new client whose
// signature does not check out is deleted with its signature and the user is told why and what
// to do: nothing is installed, and [Update] Download is cleared so that this version is not
// fetched again; a newer one announced in version.txt arms it anew.
bool UnpackUpdate(IniFile& ini, const Folders& folders, UserDialogs& ui);

// Reads version.txt when it is there and deletes it afterwards. A newer version is accepted
// for the next download at once ("Автоматически", the default), after the question
// ("Спрашивать") or never (any other mode). Throws VersionError, leaving the file and the
// settings as they were, when the file does not start with a whole number.
void CheckVersion(IniFile& ini, const Folders& folders, UserDialogs& ui);

// Starts the updater beside the client in the program folder and does not wait for it;
// whether it started is not judged (a missing updater leaves the new client for next time).
void StartUpdater(const Folders& folders);

// The installation step once UnpackUpdate found a new client: the message, the updater, the
// flag cleared, the main window asked to close.
void InstallUpdate(IniFile& ini, const Folders& folders, UserDialogs& ui);

} // namespace pharm::engine
