#pragma once
// What a RAR archive says about itself, read straight from its headers (RAR 1.5-4.x and RAR 5).
// The extractor uses it to check libarchive's output against the stored checksums and to refuse
// what must not be unpacked (encrypted entries, links, names leaving the target folder).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace pharm::archive {

// Why an archive could not be unpacked.
enum class ArchiveError {
    None,
    CannotOpen,   // missing or unreadable file
    NotRar,       // no RAR signature
    Damaged,      // bad header or data, wrong checksum, cut short
    Encrypted,    // password-protected entries or headers
    UnsafeEntry,  // a name leaving the target, a link or a special file
    Unsupported,  // a RAR feature we do not unpack (volumes, RAR 1.4 and older)
    ToolMissing,  // the archive needs unar, which is not installed
    NameConflict, // a file and a folder of one name
    WriteFailed,  // the target folder could not be written
};

enum class RarFormat { Rar4, Rar5 };

enum class RarEntryType {
    File,
    Directory,
    Symlink,  // Unix or Windows symbolic link, junction
    HardLink, // hard link or RAR 5 file copy: data taken from another entry
    Special,  // device, pipe, socket
};

struct RarEntry {
    QByteArray rawName; // as stored (RAR 4: the name field up to its Unicode part)
    QString name;       // decoded; folder separators as stored ('/' or '\')
    RarEntryType type = RarEntryType::File;
    std::uint64_t size = 0; // unpacked size
    bool sizeKnown = true;
    std::optional<std::uint32_t> crc32;
    QByteArray blake2sp; // 32 bytes when RAR 5 stores this hash instead of or beside the CRC
    bool encrypted = false;
    bool solid = false;           // compressed as a continuation of the entries before it
    bool oldVersion = false;      // an older copy kept by RAR's version control
    bool split = false;           // data continues from or into another volume
    bool stored = false;          // uncompressed
    int unpackVersion = 0;        // RAR 4: version of the compression (15, 20, 26, 29, 36)
    bool embeddedComment = false; // RAR 1.5-2.x comment inside the file header
    bool unixHost = false;
    bool executable = false; // Unix permissions with an execute bit
    std::uint64_t attributes = 0;
    std::int64_t headerOffset = 0;
    std::int64_t dataOffset = 0;
    std::uint64_t packedSize = 0;
};

struct RarArchive {
    ArchiveError error = ArchiveError::None;
    QString message; // readable reason when error is set

    RarFormat format = RarFormat::Rar5;
    bool solid = false;            // the archive's own solid flag
    bool headersEncrypted = false; // nothing after the main header can be read without a password
    bool volume = false;           // a part of a multi-volume set
    bool embeddedComment = false;  // RAR 1.5-2.x comment inside the main header
    bool endFound = false;         // the end-of-archive header was seen
    // RAR 4 names without a Unicode form are Windows-1251, or UTF-8 when they come from a Unix
    // host and all are valid UTF-8; this names the choice ("windows-1251" or "utf-8").
    QByteArray legacyNameEncoding = "windows-1251";
    // Files and folders in archive order; comments and other service blocks are left out.
    std::vector<RarEntry> entries;

    bool ok() const { return error == ArchiveError::None; }
};

RarArchive ReadRarHeaders(const QString& path);

} // namespace pharm::archive
