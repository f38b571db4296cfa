#pragma once
// Helpers of the archive tests: the RAR fixtures and their manifest, independent readers
// (unar, libarchive) and a folder's contents as a value.

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace pharm::test {

// ../shared/fixtures/rar/<rel>.
QString rarFixture(const QString& rel);
// Every fixture, as "rar4/x.rar" etc.
QStringList allRarFixtures();

// One entry line of MANIFEST.txt.
struct ManifestEntry {
    bool service = false;
    QString name;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    QStringList props; // "dir", "store", "ENCRYPTED", "solid", "symlink->x", ...
    bool has(const QString& p) const;
    bool hasPrefix(const QString& p) const;
};
std::vector<ManifestEntry> manifestFor(const QString& rel);
// "RAR4" or "RAR5", as the manifest says.
QString manifestFormat(const QString& rel);

// Everything in a folder: files with their bytes, folders, and anything else (links...).
struct Tree {
    QMap<QString, QByteArray> files;
    QSet<QString> dirs;
    QStringList others;
    bool operator==(const Tree&) const = default;
};
Tree readTree(const QString& dir);
// For failure messages.
std::string describe(const Tree& t);

std::uint32_t zcrc(const QByteArray& bytes);

// unar from Debian into `outDir`; its exit code (-1 when it did not run) and output.
int runUnar(const QString& archive, const QString& outDir, QString* output = nullptr);
// The archive as libarchive reads it on its own (names as UTF-8); false with a message on error.
bool readWithLibarchive(const QString& archive, Tree& out, QString* error);

// A RAR 4 archive of stored files, built byte by byte for the cases no fixture has.
struct Rar4File {
    QByteArray name; // the name field as stored
    QByteArray data;
    std::uint16_t flags = 0; // added to LONG_BLOCK
    std::uint8_t host = 2;   // Windows
    std::uint32_t attributes = 0x20;
};
QByteArray rar4Archive(const std::vector<Rar4File>& files, std::uint16_t mainFlags = 0);

// Sets PATH for the lifetime of the object.
class PathOverride {
public:
    explicit PathOverride(const QString& path);
    ~PathOverride();

private:
    QByteArray old_;
};

} // namespace pharm::test
