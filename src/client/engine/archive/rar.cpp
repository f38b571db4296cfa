// RAR archive headers as this reader understands them. All numbers are little-endian.
//
// RAR 1.5-4.x ("RAR 4")
//   The file starts with the marker 52 61 72 21 1A 07 00 ("Rar!" 1A 07 00); blocks follow up
//   to the end-of-archive block (archives of RAR 1.5-2.x, and some others, simply end after the
//   last block). Every block starts with
//     offset size
//     0      2    HEAD_CRC    low 16 bits of the CRC32 of header bytes 2 .. HEAD_SIZE-1
//     2      1    HEAD_TYPE   0x73 main, 0x74 file, 0x7A service (comment, recovery record,
//                             NTFS streams...), 0x7B end of archive; 0x75-0x79: comment,
//                             authenticity, subblock and recovery blocks of RAR 1.5-2.x
//     3      2    HEAD_FLAGS  0x8000: ADD_SIZE follows
//     5      2    HEAD_SIZE   size of the whole header, these 7 bytes included
//     7      4    ADD_SIZE    (when flagged) size of the data that follows the header
//   Main header (0x73): 7 HIGH_POS_AV (2), 9 POS_AV (4), [13 ENCRYPT_VER (1)].
//     Flags: 0x0001 volume, 0x0002 comment inside the header (RAR 1.5-2.x: HEAD_CRC then
//     covers bytes 2..12 only), 0x0008 solid, 0x0080 block headers encrypted (nothing after
//     this header can be read without the password), 0x0100 first volume.
//   File header (0x74) and service header (0x7A); PACK_SIZE bytes of data follow them:
//     7  PACK_SIZE (4)     11 UNP_SIZE (4)     15 HOST_OS (1): 0 MS-DOS, 1 OS/2, 2 Windows,
//     3 Unix, 4 Mac OS, 5 BeOS     16 FILE_CRC (4): CRC32 of the unpacked data
//     20 FTIME (4): MS-DOS date and time     24 UNP_VER (1): 15, 20, 26, 29, 36
//     25 METHOD (1): 0x30 store .. 0x35 best     26 NAME_SIZE (2)
//     28 ATTR (4): Windows attributes, or the Unix st_mode
//     [32 HIGH_PACK_SIZE (4), 36 HIGH_UNP_SIZE (4)] with flag 0x0100
//     FILE_NAME (NAME_SIZE), [SALT (8) with flag 0x0400], [extended times with flag 0x1000],
//     [RAR 1.5-2.x: an embedded comment block with flag 0x0008; HEAD_CRC then covers the
//     header up to it].
//     Flags: 0x0001 and 0x0002 data continued from and in another volume, 0x0004 encrypted,
//     0x0010 solid (unpacking continues the previous file's dictionary), 0x00E0 all set: a
//     folder, 0x0100 64-bit sizes, 0x0200 Unicode name, 0x0800 older version of a file.
//     A Unicode name is "legacy\0encoded": the legacy code-page form, a NUL and the UTF-16
//     name packed as RAR packs it (decodeRar4Unicode); without the NUL the field is UTF-8.
//     Names without the flag are in the code page of the packing host. UNP_SIZE 0xFFFFFFFF
//     without flag 0x0100 means the size is unknown.
//   The old recovery block (0x78) keeps its data size at offset 7 whether flagged or not.
//   HEAD_CRC of the RAR 1.5-2.x blocks: a comment (0x75) covers bytes 2..12, a subblock (0x77)
//   covers its data too; authenticity blocks (0x76, 0x79; main flag 0x0020) have none usable.
//
// RAR 5
//   The file starts with 52 61 72 21 1A 07 01 00; headers follow up to the end-of-archive
//   header. Sizes and flags are "vint": 7 bits a byte, low bits first, bit 7 set in every byte
//   but the last, at most 10 bytes. Every header is
//     CRC32 (4)          of everything from HEADER_SIZE to the end of the header
//     HEADER_SIZE vint   size of the rest, HEADER_TYPE up to the end of the header (<= 2 MB)
//     HEADER_TYPE vint   1 main, 2 file, 3 service, 4 archive encryption, 5 end of archive
//     HEADER_FLAGS vint  0x0001 extra area, 0x0002 data area, 0x0008 and 0x0010 data continued
//                        from and in another volume
//     [EXTRA_SIZE vint] [DATA_SIZE vint]
//     fields of the header type; the last EXTRA_SIZE bytes of the header are extra records,
//     and DATA_SIZE bytes of data follow the header.
//   Main header: ARCHIVE_FLAGS vint (0x0001 volume, 0x0002 volume number follows, 0x0004
//     solid), [VOLUME_NUMBER vint].
//   Archive encryption header: everything after it is encrypted.
//   File and service headers: FILE_FLAGS vint (0x0001 folder, 0x0002 MTIME follows, 0x0004
//     DATA_CRC follows, 0x0008 size unknown), UNPACKED_SIZE vint, ATTRIBUTES vint (Windows
//     attributes or Unix st_mode), [MTIME (4): Unix time], [DATA_CRC (4)],
//     COMPRESSION vint (bits 0-5 version, bit 6 solid, bits 7-9 method: 0 store),
//     HOST_OS vint (0 Windows, 1 Unix), NAME_LENGTH vint, NAME (UTF-8, '/' between folders).
//     Service headers (comment "CMT", quick open "QO", recovery record "RR", NTFS streams
//     "STM"...) carry no files.
//   Extra records: SIZE vint (of TYPE and DATA), TYPE vint, DATA. Those of file headers:
//     0x01 encryption: the data, its CRC and its hash are encrypted
//     0x02 hash: HASH_TYPE vint (0 BLAKE2sp), 32 bytes of hash
//     0x04 version: FLAGS vint, VERSION vint (an older copy of a file)
//     0x05 redirection: TYPE vint (1 Unix symlink, 2 Windows symlink, 3 junction, 4 hard link,
//          5 file copy), FLAGS vint, NAME_LENGTH vint, NAME
//     0x03 times, 0x06 Unix owner, 0x07 service data: not needed here.
//   End of archive header: FLAGS vint (0x0001 more volumes follow).

#include "pharm/archive/rar.h"

#include "pharm/archive/checksum.h"
#include "pharm/cp1251.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace pharm::archive {
namespace {

constexpr char kRar4Signature[] = "Rar!\x1a\x07\x00";
constexpr char kRar5Signature[] = "Rar!\x1a\x07\x01\x00";
constexpr char kRar14Signature[] = "RE~^";

constexpr std::uint64_t kRar5MaxHeader = 2 * 1024 * 1024;

inline std::uint16_t get16(const QByteArray& b, qsizetype at) {
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}
inline std::uint32_t get32(const QByteArray& b, qsizetype at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The kind of entry an st_mode from a Unix host stands for; a plain file's mode with the
// header's directory flag is a directory.
RarEntryType unixEntryType(std::uint64_t mode, bool dirFlag) {
    switch (mode & 0xF000) {
    case 0x4000:
        return RarEntryType::Directory;
    case 0xA000:
        return RarEntryType::Symlink;
    case 0x8000:
    case 0:
        return dirFlag ? RarEntryType::Directory : RarEntryType::File;
    default:
        return RarEntryType::Special;
    }
}

bool validUtf8(QByteArrayView bytes) {
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = dec(bytes);
    return !dec.hasError();
}

class Parser {
public:
    Parser(const QString& path, RarArchive& out)
        : file_(path)
        , out_(out) {}

    void run() {
        if (!file_.open(QIODevice::ReadOnly)) {
            fail(ArchiveError::CannotOpen, QStringLiteral("Не удалось открыть архив %1: %2")
                                               .arg(displayName(), file_.errorString()));
            return;
        }
        size_ = file_.size();
        const QByteArray head = readAt(0, 8);
        if (head.startsWith(QByteArrayView(kRar5Signature, 8))) {
            out_.format = RarFormat::Rar5;
            parseRar5();
        } else if (head.startsWith(QByteArrayView(kRar4Signature, 7))) {
            out_.format = RarFormat::Rar4;
            parseRar4();
        } else if (head.startsWith(kRar14Signature)) {
            fail(ArchiveError::Unsupported,
                 QStringLiteral("Архив %1 в формате RAR 1.4 или старше не поддерживается")
                     .arg(displayName()));
        } else {
            fail(ArchiveError::NotRar,
                 QStringLiteral("Файл %1 не является архивом RAR").arg(displayName()));
        }
    }

private:
    QString displayName() const { return QFileInfo(file_.fileName()).fileName(); }

    void fail(ArchiveError e, const QString& message) {
        if (out_.error != ArchiveError::None)
            return;
        out_.error = e;
        out_.message = message;
    }
    void damaged(const QString& why) {
        fail(ArchiveError::Damaged,
             QStringLiteral("Архив %1 повреждён: %2").arg(displayName(), why));
    }
    void truncated() { damaged(QStringLiteral("он обрывается раньше конца")); }
    void badHeader(std::int64_t at) {
        damaged(QStringLiteral("испорчен заголовок по смещению %1").arg(at));
    }

    QByteArray readAt(std::int64_t pos, std::int64_t n) {
        if (!file_.seek(pos))
            return {};
        return file_.read(n);
    }

    // ---- RAR 4 -------------------------------------------------------------------------

    void parseRar4() {
        std::int64_t pos = 7;
        bool mainSeen = false;
        bool avAllowed = false;
        while (out_.ok()) {
            if (pos == size_)
                break; // archives of RAR 1.5-2.x end without an end block
            if (size_ - pos < 7)
                return truncated();
            const QByteArray base = readAt(pos, 7);
            if (base.size() < 7)
                return truncated();
            const std::uint16_t headCrc = get16(base, 0);
            const std::uint8_t type = std::uint8_t(base[2]);
            const std::uint16_t flags = get16(base, 3);
            const std::uint16_t headSize = get16(base, 5);
            if (headSize < 7)
                return badHeader(pos);
            if (pos + headSize > size_)
                return truncated();
            const QByteArray h = readAt(pos, headSize);
            if (h.size() < headSize)
                return truncated();

            auto crcOver = [&](qsizetype end) {
                return std::uint16_t(crc32(0, QByteArrayView(h).sliced(2, end - 2)) & 0xFFFF);
            };
            std::uint64_t dataSize = 0;
            if (type == 0x73) {
                if (headSize < 13)
                    return badHeader(pos);
                const bool comment = flags & 0x0002;
                if (crcOver(headSize) != headCrc && !(comment && crcOver(13) == headCrc))
                    return badHeader(pos);
                mainSeen = true;
                avAllowed = flags & 0x0020;
                out_.volume = flags & 0x0001;
                out_.embeddedComment = comment;
                out_.solid = flags & 0x0008;
                if (flags & 0x0080) {
                    out_.headersEncrypted = true;
                    return;
                }
            } else if (type == 0x74 || type == 0x7A) {
                if (!mainSeen)
                    return badHeader(pos);
                RarEntry e;
                if (!parseRar4File(h, flags, headCrc, e))
                    return badHeader(pos);
                dataSize = e.packedSize;
                e.headerOffset = pos;
                e.dataOffset = pos + headSize;
                if (type == 0x74) {
                    out_.entries.push_back(std::move(e));
                    unicodeFlag_.push_back(flags & 0x0200);
                }
            } else if (type == 0x7B) {
                if (crcOver(headSize) != headCrc)
                    return badHeader(pos);
                out_.endFound = true;
                break;
            } else if (type >= 0x75 && type <= 0x79) {
                if ((type == 0x78 || (flags & 0x8000)) && headSize < 11)
                    return badHeader(pos);
                if (type == 0x78 || (flags & 0x8000))
                    dataSize = get32(h, 7);
                if (!oldBlockIntact(pos, h, type, headCrc, dataSize, avAllowed))
                    return badHeader(pos);
            } else {
                return badHeader(pos); // no such block: a damaged type byte
            }
            if (std::uint64_t(size_ - pos - headSize) < dataSize)
                return truncated();
            pos += headSize + std::int64_t(dataSize);
        }
        if (out_.ok() && !mainSeen)
            badHeader(7);
        // RAR 2.9 and later end an archive with its end block: without it, one cut after a
        // whole entry would pass for complete and install only the entries before the cut.
        // Older archives simply end after their last block.
        if (out_.ok() && !out_.endFound &&
            std::any_of(out_.entries.begin(), out_.entries.end(),
                        [](const RarEntry& e) { return e.unpackVersion >= 29; }))
            truncated();
        if (out_.ok())
            decodeRar4Names();
    }

    // The blocks of RAR 1.5-2.x: a comment's HEAD_CRC covers its first 13 bytes, a subblock's
    // its data too, a recovery block's its header; authenticity blocks have no usable CRC and
    // are taken only where the main header announces them.
    bool oldBlockIntact(std::int64_t pos, const QByteArray& h, std::uint8_t type,
                        std::uint16_t headCrc, std::uint64_t dataSize, bool avAllowed) {
        auto low16 = [](std::uint32_t c) { return std::uint16_t(c & 0xFFFF); };
        switch (type) {
        case 0x75:
            return h.size() >= 13 && low16(crc32(0, QByteArrayView(h).sliced(2, 11))) == headCrc;
        case 0x77: {
            if (dataSize > 1024 * 1024)
                return false;
            const QByteArray data = readAt(pos + h.size(), std::int64_t(dataSize));
            return low16(crc32(crc32(0, QByteArrayView(h).sliced(2)), data)) == headCrc;
        }
        case 0x78:
            return low16(crc32(0, QByteArrayView(h).sliced(2))) == headCrc;
        default:
            return avAllowed;
        }
    }

    bool parseRar4File(const QByteArray& h, std::uint16_t flags, std::uint16_t headCrc,
                       RarEntry& e) {
        if (h.size() < 32)
            return false;
        std::uint64_t pack = get32(h, 7);
        std::uint64_t unp = get32(h, 11);
        const std::uint8_t host = std::uint8_t(h[15]);
        const std::uint32_t fileCrc = get32(h, 16);
        e.unpackVersion = std::uint8_t(h[24]);
        const std::uint8_t method = std::uint8_t(h[25]);
        const std::uint16_t nameSize = get16(h, 26);
        const std::uint32_t attr = get32(h, 28);
        qsizetype at = 32;
        if (flags & 0x0100) {
            if (h.size() < 40)
                return false;
            pack |= std::uint64_t(get32(h, 32)) << 32;
            unp |= std::uint64_t(get32(h, 36)) << 32;
            at = 40;
        } else if (unp == 0xFFFFFFFFu) {
            e.sizeKnown = false;
        }
        if (h.size() - at < nameSize)
            return false;
        e.rawName = h.mid(at, nameSize);
        at += nameSize;
        if (flags & 0x0400)
            at += 8;
        e.embeddedComment = flags & 0x0008;
        const std::uint16_t full = std::uint16_t(crc32(0, QByteArrayView(h).sliced(2)) & 0xFFFF);
        const bool crcOk =
            full == headCrc ||
            (e.embeddedComment && at <= h.size() &&
             std::uint16_t(crc32(0, QByteArrayView(h).sliced(2, at - 2)) & 0xFFFF) == headCrc);
        if (!crcOk)
            return false;

        e.packedSize = pack;
        e.size = unp;
        e.crc32 = fileCrc;
        e.split = flags & 0x0003;
        e.encrypted = flags & 0x0004;
        e.solid = flags & 0x0010;
        e.oldVersion = flags & 0x0800;
        e.stored = method == 0x30;
        e.attributes = attr;
        // Unix, Mac OS and BeOS hosts store the st_mode; MS-DOS, OS/2 and Windows attributes.
        e.unixHost = host >= 3;
        const bool dirFlag = (flags & 0x00E0) == 0x00E0;
        if (e.unixHost) {
            e.type = unixEntryType(attr, dirFlag);
            e.executable = e.type == RarEntryType::File && (attr & 0111);
        } else {
            e.type = dirFlag || (attr & 0x10) ? RarEntryType::Directory : RarEntryType::File;
        }
        return true;
    }

    // Names of one archive share one legacy code page: UTF-8 when every legacy name is valid
    // UTF-8 and comes from a Unix host (RAR for Unix writes the locale's UTF-8), else
    // Windows-1251, the code page of this system's files.
    void decodeRar4Names() {
        bool utf8 = true;
        bool anyHigh = false;
        for (std::size_t i = 0; i < out_.entries.size(); ++i) {
            const RarEntry& e = out_.entries[i];
            if (unicodeFlag_[i])
                continue;
            const bool high = std::any_of(e.rawName.begin(), e.rawName.end(),
                                          [](char c) { return std::uint8_t(c) >= 0x80; });
            if (!high)
                continue;
            anyHigh = true;
            if (!e.unixHost || !validUtf8(e.rawName))
                utf8 = false;
        }
        out_.legacyNameEncoding = anyHigh && utf8 ? "utf-8" : "windows-1251";
        for (std::size_t i = 0; i < out_.entries.size(); ++i) {
            RarEntry& e = out_.entries[i];
            const qsizetype nul = e.rawName.indexOf('\0');
            const QByteArray legacy = nul >= 0 ? e.rawName.left(nul) : e.rawName;
            if (unicodeFlag_[i] && nul < 0 && validUtf8(e.rawName)) {
                e.name = QString::fromUtf8(e.rawName);
            } else if (unicodeFlag_[i] && nul >= 0) {
                e.name = decodeRar4Unicode(legacy, e.rawName.mid(nul + 1));
                if (e.name.isEmpty())
                    e.name = decodeLegacy(legacy, utf8);
            } else {
                e.name = decodeLegacy(legacy, utf8 && anyHigh);
            }
            e.rawName = legacy;
        }
    }

    static QString decodeLegacy(const QByteArray& bytes, bool utf8) {
        return utf8 ? QString::fromUtf8(bytes) : cp1251::decode(bytes);
    }

    // RAR 3's packed UTF-16: a high byte, then groups of four 2-bit opcodes, each opcode
    // taking its operands from the following bytes:
    //   0: one low byte, high byte 0;  1: one low byte with the common high byte;
    //   2: a full 16-bit character;    3: a run copied from the legacy name, length L+2
    //      (L < 0x80), or (L & 0x7F)+2 characters of (legacy byte + correction) with the high
    //      byte when L >= 0x80 (a correction byte follows).
    static QString decodeRar4Unicode(const QByteArray& legacy, const QByteArray& enc) {
        QString out;
        const qsizetype n = enc.size();
        if (n == 0)
            return out;
        auto at = [&](qsizetype i) { return std::uint8_t(enc[i]); };
        qsizetype pos = 0;
        const std::uint16_t high = std::uint16_t(at(pos++)) << 8;
        std::uint8_t flags = 0;
        int flagBits = 0;
        const qsizetype maxLen = 0x10000;
        while (pos < n && out.size() < maxLen) {
            if (flagBits == 0) {
                flags = at(pos++);
                flagBits = 8;
            }
            switch (flags >> 6) {
            case 0:
                if (pos >= n)
                    return out;
                out.append(QChar(char16_t(at(pos++))));
                break;
            case 1:
                if (pos >= n)
                    return out;
                out.append(QChar(char16_t(at(pos++) | high)));
                break;
            case 2:
                if (pos + 1 >= n)
                    return out;
                out.append(QChar(char16_t(at(pos) | std::uint16_t(at(pos + 1)) << 8)));
                pos += 2;
                break;
            default: {
                if (pos >= n)
                    return out;
                int len = at(pos++);
                if (len & 0x80) {
                    if (pos >= n)
                        return out;
                    const std::uint8_t correction = at(pos++);
                    for (len = (len & 0x7F) + 2; len > 0 && out.size() < legacy.size(); --len) {
                        const auto c = std::uint8_t(std::uint8_t(legacy[out.size()]) + correction);
                        out.append(QChar(char16_t(c | high)));
                    }
                } else {
                    for (len += 2; len > 0 && out.size() < legacy.size(); --len)
                        out.append(QChar(char16_t(std::uint8_t(legacy[out.size()]))));
                }
                break;
            }
            }
            flags = std::uint8_t(flags << 2);
            flagBits -= 2;
        }
        return out;
    }

    // ---- RAR 5 -------------------------------------------------------------------------

    class Fields {
    public:
        Fields(const QByteArray& b, qsizetype from, qsizetype to)
            : b_(b)
            , pos_(from)
            , end_(to) {}
        bool vint(std::uint64_t& v) {
            v = 0;
            for (int shift = 0; shift < 70; shift += 7) {
                if (pos_ >= end_)
                    return false;
                const std::uint8_t c = std::uint8_t(b_[pos_++]);
                if (shift == 63 && (c & 0x7E))
                    return false;
                v |= std::uint64_t(c & 0x7F) << shift;
                if (!(c & 0x80))
                    return true;
            }
            return false;
        }
        bool u32(std::uint32_t& v) {
            if (end_ - pos_ < 4)
                return false;
            v = get32(b_, pos_);
            pos_ += 4;
            return true;
        }
        bool bytes(std::uint64_t n, QByteArray& v) {
            if (std::uint64_t(end_ - pos_) < n)
                return false;
            v = b_.mid(pos_, qsizetype(n));
            pos_ += qsizetype(n);
            return true;
        }
        qsizetype pos() const { return pos_; }
        qsizetype end() const { return end_; }

    private:
        const QByteArray& b_;
        qsizetype pos_;
        qsizetype end_;
    };

    void parseRar5() {
        std::int64_t pos = 8;
        bool mainSeen = false;
        while (out_.ok()) {
            if (pos == size_) {
                // RAR 5 always ends with its end header: without it files may be missing.
                return truncated();
            }
            const QByteArray pre = readAt(pos, 7);
            if (pre.size() < 5)
                return truncated();
            Fields sizeField(pre, 4, pre.size());
            std::uint64_t headerSize = 0;
            if (!sizeField.vint(headerSize) || headerSize == 0 || headerSize > kRar5MaxHeader)
                return badHeader(pos);
            const qsizetype sizeLen = sizeField.pos() - 4;
            const std::int64_t total = 4 + sizeLen + std::int64_t(headerSize);
            if (pos + total > size_)
                return truncated();
            const QByteArray h = readAt(pos, total);
            if (h.size() < total)
                return truncated();
            if (crc32(0, QByteArrayView(h).sliced(4)) != get32(h, 0))
                return badHeader(pos);

            Fields f(h, 4 + sizeLen, h.size());
            std::uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
            if (!f.vint(type) || !f.vint(flags))
                return badHeader(pos);
            if ((flags & 0x0001) && !f.vint(extraSize))
                return badHeader(pos);
            if ((flags & 0x0002) && !f.vint(dataSize))
                return badHeader(pos);
            if (extraSize > std::uint64_t(f.end() - f.pos()))
                return badHeader(pos);
            const qsizetype extraStart = f.end() - qsizetype(extraSize);
            if (std::uint64_t(size_ - pos - total) < dataSize)
                return truncated();

            if (type == 1) {
                std::uint64_t archiveFlags = 0;
                if (!f.vint(archiveFlags))
                    return badHeader(pos);
                mainSeen = true;
                out_.volume = archiveFlags & 0x0001;
                out_.solid = archiveFlags & 0x0004;
            } else if (type == 2 || type == 3) {
                if (!mainSeen)
                    return badHeader(pos);
                RarEntry e;
                Fields body(h, f.pos(), extraStart);
                Fields extra(h, extraStart, h.size());
                if (!parseRar5File(body, extra, e))
                    return badHeader(pos);
                e.split = flags & 0x0018;
                e.headerOffset = pos;
                e.dataOffset = pos + total;
                e.packedSize = dataSize;
                if (type == 2)
                    out_.entries.push_back(std::move(e));
            } else if (type == 4) {
                out_.headersEncrypted = true;
                return;
            } else if (type == 5) {
                out_.endFound = true;
                return;
            } else if (!mainSeen) {
                return badHeader(pos);
            }
            pos += total + std::int64_t(dataSize);
        }
    }

    bool parseRar5File(Fields& f, Fields& extra, RarEntry& e) {
        std::uint64_t fileFlags = 0, attr = 0, compression = 0, host = 0, nameLen = 0;
        std::uint32_t mtime = 0, crc = 0;
        if (!f.vint(fileFlags) || !f.vint(e.size) || !f.vint(attr))
            return false;
        if ((fileFlags & 0x0002) && !f.u32(mtime))
            return false;
        if ((fileFlags & 0x0004) && !f.u32(crc))
            return false;
        if (!f.vint(compression) || !f.vint(host) || !f.vint(nameLen) ||
            !f.bytes(nameLen, e.rawName))
            return false;
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        e.name = dec(e.rawName);
        if (dec.hasError())
            return false;
        if (fileFlags & 0x0004)
            e.crc32 = crc;
        e.sizeKnown = !(fileFlags & 0x0008);
        e.attributes = attr;
        e.solid = compression & 0x40;
        e.stored = ((compression >> 7) & 7) == 0;
        e.unixHost = host == 1;
        if (fileFlags & 0x0001)
            e.type = RarEntryType::Directory;
        else if (e.unixHost)
            e.type = unixEntryType(attr, false);
        e.executable = e.unixHost && e.type == RarEntryType::File && (attr & 0111);

        while (extra.pos() < extra.end()) {
            std::uint64_t recSize = 0;
            if (!extra.vint(recSize) || recSize == 0 ||
                recSize > std::uint64_t(extra.end() - extra.pos()))
                return false;
            QByteArray rec;
            extra.bytes(recSize, rec);
            Fields r(rec, 0, rec.size());
            std::uint64_t recType = 0;
            if (!r.vint(recType))
                return false;
            switch (recType) {
            case 0x01:
                e.encrypted = true;
                break;
            case 0x02: {
                std::uint64_t hashType = 0;
                if (!r.vint(hashType))
                    return false;
                if (hashType == 0 && !r.bytes(32, e.blake2sp))
                    return false;
                break;
            }
            case 0x04:
                e.oldVersion = true;
                break;
            case 0x05: {
                std::uint64_t redirType = 0;
                if (!r.vint(redirType))
                    return false;
                e.type = redirType == 4 || redirType == 5 ? RarEntryType::HardLink
                                                          : RarEntryType::Symlink;
                break;
            }
            default:
                break;
            }
        }
        return true;
    }

    QFile file_;
    RarArchive& out_;
    std::int64_t size_ = 0;
    std::vector<bool> unicodeFlag_;
};

} // namespace

RarArchive ReadRarHeaders(const QString& path) {
    RarArchive out;
    Parser(path, out).run();
    return out;
}

} // namespace pharm::archive
