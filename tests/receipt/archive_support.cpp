/*
 * Gives archive tests their inputs and independent answers to compare with. Expected entries come
 * from the fixtures' manifest; actual contents come from unar, whose output folder readTree can
 * scan, or from libarchive, read straight into memory. Both ways end in a Tree, which describe
 * turns into text for messages. Small RAR4 archives are also built byte by byte, for cases that
 * need chosen flags, names or attributes.
 */
#include "archive_support.h"

#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace pharm::test {

QString rarFixture(const QString& rel) {
    return sharedDir() + QStringLiteral("/fixtures/rar/") + rel;
}

QStringList allRarFixtures() {
    QStringList out;
    const QString base = rarFixture(QString());
    QDirIterator it(base, {QStringLiteral("*.rar")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(base).relativeFilePath(it.next()));
    // Directory iteration has no fixed order; sorting keeps the list the same on each machine.
    out.sort();
    return out;
}

bool ManifestEntry::has(const QString& p) const {
    return props.contains(p);
}

bool ManifestEntry::hasPrefix(const QString& p) const {
    for (const QString& s : props)
        if (s.startsWith(p))
            return true;
    return false;
}

// Scans for the "== " heading whose first word equals the given path, so a path with a blank in it
// never matches. The next heading ends the section. The value is the third word: "format : X Y"
// gives "X". An unreadable manifest or a missing entry gives a null string.
QString manifestFormat(const QString& rel) {
    QFile f(rarFixture(QStringLiteral("MANIFEST.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    bool inside = false;
    for (const QString& l : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (l.startsWith(QLatin1String("== ")))
            inside = l.mid(3).section(QLatin1Char(' '), 0, 0) == rel;
        else if (inside && l.trimmed().startsWith(QLatin1String("format :")))
            return l.trimmed().section(QLatin1Char(' '), 2, 2);
    }
    return {};
}

std::vector<ManifestEntry> manifestFor(const QString& rel) {
    QFile f(rarFixture(QStringLiteral("MANIFEST.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The name is matched lazily up to two numbers and a checksum, so it may hold blanks: "  file
    // a b.txt 12 10 0a0b0c0d unix x y" gives the name "a b.txt", size 12 and the properties "x"
    // and "y". The second number must be there but is not kept.
    static const QRegularExpression line(
        QStringLiteral(R"(^\s+(file|service)\s+(.*?)\s+(\d+)\s+(\d+)\s+([0-9a-f]{8}|none)\s+)"
                       R"((?:unix|win|dos)\s*(.*)$)"));
    std::vector<ManifestEntry> out;
    bool inside = false;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString& l : lines) {
        if (l.startsWith(QLatin1String("== "))) {
            inside = l.mid(3).section(QLatin1Char(' '), 0, 0) == rel;
            continue;
        }
        if (!inside)
            continue;
        const auto m = line.match(l);
        if (!m.hasMatch())
            continue;
        ManifestEntry e;
        e.service = m.captured(1) == QLatin1String("service");
        e.name = m.captured(2);
        e.size = m.captured(3).toULongLong();
        // For "none" the entry's crc keeps its initial value.
        if (m.captured(5) != QLatin1String("none"))
            e.crc = m.captured(5).toUInt(nullptr, 16);
        e.props = m.captured(6).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        out.push_back(e);
    }
    return out;
}

Tree readTree(const QString& dir) {
    Tree t;
    const QDir base(dir);
    // System makes the iterator list broken links and special files too, which would otherwise be
    // missing from the tree.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = base.relativeFilePath(path);
        struct stat sb {};
        // lstat does not follow links, so a symbolic link lands in others instead of being read as
        // the file it points to. An entry that cannot be examined is left out.
        if (::lstat(QFile::encodeName(path).constData(), &sb) != 0)
            continue;
        if (S_ISDIR(sb.st_mode))
            t.dirs.insert(rel);
        else if (S_ISREG(sb.st_mode))
            t.files.insert(rel, readFile(path));
        else
            t.others.append(rel);
    }
    t.others.sort();
    return t;
}

std::string describe(const Tree& t) {
    std::ostringstream s;
    // The stream stays in hex until told otherwise; without std::dec the next file's size would
    // print in hex.
    for (auto it = t.files.cbegin(); it != t.files.cend(); ++it)
        s << "  file " << it.key().toStdString() << " (" << it.value().size() << " bytes, crc "
          << std::hex << zcrc(it.value()) << std::dec << ")\n";
    QStringList dirs(t.dirs.cbegin(), t.dirs.cend());
    dirs.sort();
    for (const QString& d : dirs)
        s << "  dir  " << d.toStdString() << "\n";
    for (const QString& o : t.others)
        s << "  other " << o.toStdString() << "\n";
    return s.str();
}

std::uint32_t zcrc(const QByteArray& bytes) {
    return std::uint32_t(
        ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.constData()), std::size_t(bytes.size())));
}

// Returns unar's exit code, or -1 when the copy, the start or the two-minute wait fails or the
// process crashes. The output holds both stdout and stderr and is set only once the process has
// finished.
int runUnar(const QString& archive, const QString& outDir, QString* output) {
    // unar takes files beside an archive with a similar name for further volumes of it: give
    // it the archive alone.
    QTemporaryDir alone;
    const QString copy = alone.filePath(QStringLiteral("archive.rar"));
    if (!QFile::copy(archive, copy))
        return -1;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    // With no input to read, a question from the tool meets end of file instead of holding up the
    // test.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // -D stops unar from making an enclosing folder, so paths under outDir match those in the
    // archive; -f overwrites without asking.
    p.start(QStringLiteral("unar"), {QStringLiteral("-q"), QStringLiteral("-o"), outDir,
                                     QStringLiteral("-D"), QStringLiteral("-f"), copy});
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Entries are added to out as they are read, so after a failure it may hold part of the archive.
// It is not emptied first.
bool readWithLibarchive(const QString& archivePath, Tree& out, QString* error) {
    struct archive* a = archive_read_new();
    archive_read_support_format_rar5(a);
    archive_read_support_format_rar(a);
    bool ok = archive_read_open_filename(a, QFile::encodeName(archivePath).constData(), 65536) ==
              ARCHIVE_OK;
    struct archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    while (ok && (r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        const char* utf8 = archive_entry_pathname_utf8(e);
        const QString name = QString::fromUtf8(utf8 ? utf8 : "");
        if (archive_entry_filetype(e) == AE_IFDIR) {
            out.dirs.insert(name);
            continue;
        }
        if (archive_entry_filetype(e) != AE_IFREG) {
            out.others.append(name);
            continue;
        }
        QByteArray data;
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int d;
        while ((d = archive_read_data_block(a, &buf, &size, &offset)) == ARCHIVE_OK)
            data.append(static_cast<const char*>(buf), qsizetype(size));
        // Only a clean end of data counts. A damaged entry keeps the bytes read so far, and the
        // cleared flag ends the outer loop.
        if (d != ARCHIVE_EOF)
            ok = false;
        out.files.insert(name, data);
    }
    // The header loop stops at anything but ARCHIVE_OK, so even a warning makes the read fail.
    if (ok && r != ARCHIVE_EOF)
        ok = false;
    // The message belongs to the archive handle and must be copied before the handle is freed.
    if (!ok && error)
        *error = QString::fromLocal8Bit(archive_error_string(a) ? archive_error_string(a) : "?");
    archive_read_free(a);
    return ok;
}

namespace {

// Low byte first, as RAR stores its numbers: 0x1234 becomes 34 12.
void put16(QByteArray& b, std::uint16_t v) {
    b.append(char(v));
    b.append(char(v >> 8));
}
void put32(QByteArray& b, std::uint32_t v) {
    put16(b, std::uint16_t(v));
    put16(b, std::uint16_t(v >> 16));
}

// HEAD_CRC goes first; it covers the rest of the header.
QByteArray block(QByteArray rest) {
    // RAR4 keeps only the low 16 bits of the CRC-32 here.
    QByteArray out;
    put16(out, std::uint16_t(zcrc(rest) & 0xFFFF));
    return out + rest;
}

} // namespace

QByteArray rar4Archive(const std::vector<Rar4File>& files, std::uint16_t mainFlags) {
    // The length is given because the signature ends in a zero byte, which a plain string
    // constructor would drop.
    QByteArray out("Rar!\x1a\x07\x00", 7);
    QByteArray main;
    main.append(char(0x73));
    put16(main, mainFlags);
    // The header size counts the CRC that block() puts in front: 2 + 1 + 2 + 2 + 2 + 4 = 13.
    put16(main, 13);
    put16(main, 0);
    put32(main, 0);
    out += block(main);
    for (const Rar4File& f : files) {
        QByteArray h;
        h.append(char(0x74));
        // 0x8000 tells a reader that data follows the header, with its length in the next size
        // field.
        put16(h, std::uint16_t(0x8000 | f.flags));
        // The fixed fields take 32 bytes, CRC included; a name of 5 bytes makes the header 37. A
        // field added here must be added to this sum.
        put16(h, std::uint16_t(32 + f.name.size()));
        // Packed and unpacked sizes are equal because the data is stored uncompressed.
        put32(h, std::uint32_t(f.data.size()));
        put32(h, std::uint32_t(f.data.size()));
        h.append(char(f.host));
        put32(h, zcrc(f.data));
        put32(h, 0x58210000); // 2024-01-01
        h.append(char(20));
        h.append(char(0x30)); // store
        put16(h, std::uint16_t(f.name.size()));
        put32(h, f.attributes);
        h += f.name;
        // The file data stays outside block(), since the header CRC must not cover it.
        out += block(h) + f.data;
    }
    QByteArray end;
    end.append(char(0x7B));
    put16(end, 0x4000);
    put16(end, 7);
    return out + block(end);
}

// Changes PATH for the whole process, including the lookup of unar in runUnar, until the object is
// destroyed. Nested overrides must end in reverse order, or an outer value is lost.
PathOverride::PathOverride(const QString& path)
    : old_(qgetenv("PATH")) {
    qputenv("PATH", QFile::encodeName(path));
}

PathOverride::~PathOverride() {
    qputenv("PATH", old_);
}

} // namespace pharm::test
