#pragma once
// The updater's file work: puts a downloaded new client in place of the installed one.
//
// Names are relative to the program folder and match ignoring letter case:
//   Data/Download/client      the new client, unpacked there by the client
//   Data/Download/client.sig  its detached signature, checked against update.pub
//   client                    the installed client
//   client.old                the previous client; one generation only
// (each with the platform's executable suffix after "client").
//
// The swap is ordered so that a crash at any moment leaves a complete client in place: the
// installed client is first hard-linked (or copied) to the backup name, then the new one is
// renamed over it, which is atomic. A client still running keeps its file open and runs on;
// its next start runs the new one.

#include "pharm/result.h"

#include <QString>

namespace pharm::update {

enum class Outcome {
    Installed, // the new client is in place, the former one is client.old
    NotFound,  // no new client in the download folder; nothing changed
    Rejected,  // its signature is missing or bad; nothing installed
    Failed,    // a file operation failed; the installed client is still the former one
};

// The outcome in `kind`; `message` in Russian: why it was rejected or what failed.
using InstallResult = pharm::Result<Outcome>;

// Does the whole installation in `programDir` (empty: the working folder).
InstallResult installNewClient(const QString& programDir = QString());

} // namespace pharm::update
