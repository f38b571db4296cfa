#pragma once
// A writer of RAR 5 archives whose files are stored, not compressed: enough for the demo
// wholesaler's price and update archives and for the tests, which also need archives that carry
// what real ones may (wrong checksums, encryption records, links, hostile names).

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <optional>

namespace pharm::rar5 {

enum class Host { Windows = 0, Unix = 1 };

// Link records of RAR 5 ("redirection").
enum class Redirection {
    None = 0,
    UnixSymlink = 1,
    WindowsSymlink = 2,
    Junction = 3,
    HardLink = 4,
    FileCopy = 5
};

struct Entry {
    QByteArray name; // stored name, UTF-8, '/' between folders
    bool directory = false;
    QByteArray data;    // the contents, unless sourceFile is given
    QString sourceFile; // a file to store, read when the entry is added
    Host host = Host::Windows;
    // Windows attributes or Unix st_mode; 0 for the usual ones (archive or folder attribute,
    // 0644 or 0755 with the file type).
    std::uint32_t attributes = 0;
    std::optional<std::uint32_t> mtime; // Unix time

    // What the tests need to build archives that must be refused.
    std::optional<std::uint32_t> crc; // written instead of the true CRC32
    bool omitCrc = false;
    QByteArray blake2sp;    // a hash record with these 32 bytes
    bool encrypted = false; // an encryption record; the data stay as given
    Redirection redirection = Redirection::None;
    QByteArray linkTarget;
    std::optional<std::uint64_t> version; // a version record: an older copy of a file
};

class Writer {
public:
    // The archive appears under `path` only when finish() succeeds.
    explicit Writer(const QString& path);
    bool add(const Entry& entry);
    bool finish();
    QString error() const { return error_; }

private:
    bool put(const QByteArray& bytes);
    bool copyFile(const QString& source, std::uint64_t size);

    QSaveFile out_;
    QString error_;
    bool ok_ = true;
};

// Encodes a RAR 5 variable-length integer.
QByteArray vint(std::uint64_t value);

} // namespace pharm::rar5
