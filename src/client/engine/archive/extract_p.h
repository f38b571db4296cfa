#pragma once
// Pieces of ExtractArchive shared by its two unpackers (libarchive and unar) and the step that
// puts the checked files in place.

#include "pharm/archive/checksum.h"
#include "pharm/archive/extract.h"
#include "pharm/archive/rar.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pharm::archive::detail {

// A failure on its way to the caller.
struct Failure {
    ArchiveError error = ArchiveError::None;
    QString message;
    explicit operator bool() const { return error != ArchiveError::None; }
};

QString fileLabel(const QString& path); // the file name alone, for messages
QString systemError(int err);           // strerror in the user's words where we have them

// Sums the bytes of one entry as they are written and compares them with its header.
class Verifier {
public:
    explicit Verifier(const RarEntry& entry);
    void add(const void* data, std::size_t size);
    // Empty when size and every stored checksum agree; otherwise why not.
    QString check() const;

private:
    const RarEntry& entry_;
    std::uint64_t bytes_ = 0;
    std::uint32_t crc_ = 0;
    bool blake_ = false;
    mutable Blake2sp blake2sp_;
};

// A private folder (mode 0700) inside the target where files wait until all are checked.
class Staging {
public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging();

    Failure create(const QString& target);
    const QString& dir() const { return dir_; }
    QString path(const QString& leaf) const { return dir_ + QLatin1Char('/') + leaf; }

private:
    QString dir_;
};

// One unpacked and checked file.
struct Staged {
    std::size_t entry = 0; // index into RarArchive::entries
    QString path;          // where it waits in the staging folder
};

// Unpackers: every file entry that is to be installed ends up checked in `out`.
Failure unpackWithLibarchive(const QString& archive, const RarArchive& ar, const Staging& st,
                             std::vector<Staged>& out);
Failure unpackWithUnar(const QString& archive, const RarArchive& ar,
                       const std::vector<QStringList>& components, const Staging& st,
                       std::vector<Staged>& out);

// Renames the staged files into the target (and creates its folders); on failure puts back
// what it had changed. `components` are the checked path components of every entry.
Failure install(const QString& target, const RarArchive& ar,
                const std::vector<QStringList>& components, const std::vector<Staged>& staged,
                const Staging& st, QStringList& installed);

} // namespace pharm::archive::detail
