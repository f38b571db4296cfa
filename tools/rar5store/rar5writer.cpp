// RAR 5 as written here: the signature, a main header without flags, one file header per entry
// (its stored data right after it), an end-of-archive header. Header layout and vint encoding
// are those that the extractor's reader documents; only store (method 0) is written.

#include "pharm/rar5writer.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

namespace pharm::rar5 {
namespace {

// Builds each block as a byte string and sends it through Writer::put into a QSaveFile. The
// constructor writes the signature and main header, add() appends a file header and its data, and
// finish() closes the archive and commits it. The state shared by these steps is ok_ and error_:
// after the first failure put() writes nothing more, the first message stays, and finish() drops
// the output.
constexpr char kSignature[] = "Rar!\x1a\x07\x01\x00";

constexpr std::uint64_t kHeaderExtra = 0x0001;
constexpr std::uint64_t kHeaderData = 0x0002;
constexpr std::uint64_t kHeaderSkipIfUnknown = 0x0004;
constexpr std::uint64_t kFileDirectory = 0x0001;
constexpr std::uint64_t kFileMtime = 0x0002;
constexpr std::uint64_t kFileCrc = 0x0004;

// Least significant byte first, whatever the machine's byte order: 0x12345678 is stored as 78 56
// 34 12.
void put32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.append(char(v >> (8 * i)));
}

// Passing the previous result as crc continues the sum, so a file read in pieces gets the same CRC
// as one read whole.
std::uint32_t crcOf(QByteArrayView bytes, std::uint32_t crc = 0) {
    if (bytes.isEmpty()) // zlib takes a null pointer as a request for the start value
        return crc;
    return std::uint32_t(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), std::size_t(bytes.size())));
}

// CRC32, HEADER_SIZE, then the header from its type on.
QByteArray header(const QByteArray& body) {
    // The size counts the body alone, but the CRC covers the size field too. The main header's
    // body 01 00 00 becomes 03 01 00 00, with four CRC bytes before it.
    const QByteArray sized = vint(std::uint64_t(body.size())) + body;
    QByteArray out;
    put32(out, crcOf(sized));
    return out + sized;
}

// The size counts the type and data but not itself: type 4 with data 00 05 gives 03 04 00 05.
QByteArray record(std::uint64_t type, const QByteArray& data) {
    const QByteArray typed = vint(type) + data;
    return vint(std::uint64_t(typed.size())) + typed;
}

} // namespace

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
// The loop body runs before its test, so 0 still yields one byte.
QByteArray vint(std::uint64_t value) {
    QByteArray out;
    do {
        char c = char(value & 0x7F);
        value >>= 7;
        if (value)
            c = char(c | 0x80);
        out.append(c);
    } while (value);
    return out;
}

Writer::Writer(const QString& path)
    : out_(path) {
    if (!out_.open(QIODevice::WriteOnly)) {
        ok_ = false;
        error_ = out_.errorString();
        return;
    }
    // The length is given because the signature ends in a zero byte, at which a C-string
    // conversion would stop.
    put(QByteArray(kSignature, 8));
    put(header(vint(1) + vint(0) + vint(0)));
}

// A short write counts as a failure. Once ok_ is false nothing is written, so callers may chain
// puts and test the result at the end.
bool Writer::put(const QByteArray& bytes) {
    if (ok_ && out_.write(bytes) != bytes.size()) {
        ok_ = false;
        error_ = out_.errorString();
    }
    return ok_;
}

// Copies exactly the size already written in the header. Bytes appended to the file since then are
// left out, and a file that has become shorter is an error, since the next header would otherwise
// begin inside the promised data.
bool Writer::copyFile(const QString& source, std::uint64_t size) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        ok_ = false;
        error_ = QStringLiteral("%1: %2").arg(source, in.errorString());
        return false;
    }
    QByteArray buf(1 << 20, Qt::Uninitialized);
    std::uint64_t done = 0;
    while (ok_ && done < size) {
        const qint64 n =
            in.read(buf.data(), qint64(std::min<std::uint64_t>(size - done, buf.size())));
        if (n <= 0) {
            ok_ = false;
            error_ = QStringLiteral("%1: the file changed while it was stored").arg(source);
            return false;
        }
        // Wraps the buffer without copying; it is written before the next read overwrites it.
        put(QByteArray::fromRawData(buf.constData(), qsizetype(n)));
        done += std::uint64_t(n);
    }
    return ok_;
}

bool Writer::add(const Entry& e) {
    if (!ok_)
        return false;
    // The data's size and CRC come first in the header, so a file is read twice.
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    if (!e.directory) {
        if (e.sourceFile.isEmpty()) {
            size = std::uint64_t(e.data.size());
            crc = crcOf(e.data);
        } else {
            QFile in(e.sourceFile);
            if (!in.open(QIODevice::ReadOnly)) {
                ok_ = false;
                error_ = QStringLiteral("%1: %2").arg(e.sourceFile, in.errorString());
                return false;
            }
            QByteArray buf(1 << 20, Qt::Uninitialized);
            for (qint64 n; (n = in.read(buf.data(), buf.size())) > 0;) {
                crc = crcOf(QByteArrayView(buf.constData(), qsizetype(n)), crc);
                size += std::uint64_t(n);
            }
        }
    }

    QByteArray extra;
    if (e.encrypted) // AES-256, with password check: version, flags, KDF count, salt, IV, check
        extra += record(0x01, vint(0) + vint(1) + QByteArray(1, char(15)) + QByteArray(16, '\x11') +
                                  QByteArray(16, '\x22') + QByteArray(12, '\x33'));
    if (!e.blake2sp.isEmpty())
        extra += record(0x02, vint(0) + e.blake2sp);
    if (e.version)
        extra += record(0x04, vint(0) + vint(*e.version));
    if (e.redirection != Redirection::None)
        extra += record(0x05, vint(std::uint64_t(e.redirection)) + vint(0) +
                                  vint(std::uint64_t(e.linkTarget.size())) + e.linkTarget);

    std::uint32_t attributes = e.attributes;
    if (attributes == 0)
        attributes = e.host == Host::Windows ? (e.directory ? 0x10 : 0x20)
                                             : (e.directory ? 040755 : 0100644);
    std::uint64_t fileFlags = e.directory ? kFileDirectory : 0;
    if (e.mtime)
        fileFlags |= kFileMtime;
    // With omitCrc set the field is absent altogether, so a given crc is ignored as well.
    if (!e.directory && !e.omitCrc)
        fileFlags |= kFileCrc;

    // libarchive wants a data area on every file header, folders included.
    std::uint64_t headerFlags = kHeaderData;
    if (!extra.isEmpty())
        headerFlags |= kHeaderExtra;
    // Field order is fixed: the extra area's size is present only when its flag is set and
    // precedes the data size, while the extra records themselves come last, after the name.
    QByteArray body = vint(2) + vint(headerFlags);
    if (!extra.isEmpty())
        body += vint(std::uint64_t(extra.size()));
    body += vint(size);
    // This second size is the unpacked one, equal to the data size above because nothing is
    // compressed.
    body += vint(fileFlags) + vint(size) + vint(attributes);
    if (e.mtime)
        put32(body, *e.mtime);
    if (fileFlags & kFileCrc)
        put32(body, e.crc.value_or(crc));
    body += vint(0) /* store, version 0 */ + vint(std::uint64_t(e.host)) +
            vint(std::uint64_t(e.name.size())) + e.name + extra;
    // A folder ends with its header, whose data size is 0; a file's bytes must follow at once,
    // before another header is put.
    if (!put(header(body)) || e.directory)
        return ok_;
    return e.sourceFile.isEmpty() ? put(e.data) : copyFile(e.sourceFile, size);
}

// Call it once, after the last add(). If an earlier step failed, put() does nothing here and the
// commit is skipped, so the result is false and error() still holds the first cause.
bool Writer::finish() {
    put(header(vint(5) + vint(kHeaderSkipIfUnknown) + vint(0)));
    if (ok_ && !out_.commit()) {
        ok_ = false;
        error_ = out_.errorString();
    }
    if (!ok_)
        out_.cancelWriting();
    return ok_;
}

} // namespace pharm::rar5
