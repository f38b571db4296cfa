#pragma once
// Unpacking the wholesaler's RAR archives (the price list, the program update).
//
// ExtractArchive puts every file of a RAR 4 or RAR 5 archive into the target folder under its
// stored name, creating the archive's folders inside it and replacing files of the same name
// (matched ignoring case, as everywhere in this system). It is all or nothing: the files are
// unpacked into a private folder inside the target, each one is checked against the checksum
// the archive stores for it, and only then are they renamed into place; when anything fails the
// leftovers are removed and the target keeps exactly the files it had.
//
// Refused, failing the whole extraction: encrypted entries or headers, links, devices and
// names that would leave the target (absolute, "..", "\" paths, drive letters), multi-volume
// sets. Solid RAR 4 archives and RAR 1.5-2.x ones, which libarchive cannot read, go through
// unar when it is installed.

#include "pharm/archive/rar.h"
#include "pharm/result.h"

#include <QString>
#include <QStringList>

namespace pharm::archive {

// The cause in `kind`, the reason in Russian naming the archive in `message`.
struct ExtractResult : Result<ArchiveError> {
    QStringList files; // full paths of the files put in place, in archive order
};

ExtractResult ExtractArchive(const QString& archive, const QString& targetFolder);

} // namespace pharm::archive
