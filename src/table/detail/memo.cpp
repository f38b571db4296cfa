/*
 * Stores, fetches and takes back memo texts in three disk layouts that share one numbering rule: a
 * block's offset is its number times blockSize_. open() comes first, because it sets kind_, which
 * decides byte order, prefix and end mark in the later calls, and loads blockSize_ and nextFree_
 * from the header. write() either reuses the old blocks or appends at nextFree_ and advances it,
 * in memory and in the file. rollback() undoes appends by means of a mark taken earlier.
 */
#include "memo.h"

#include <cstring>
#include <vector>

namespace pharm::table::detail {

namespace {

constexpr int kHeader = 512;
constexpr std::uint32_t kMaxMemo = 256u
                                   << 20; // no memo of ours is that long; a bigger length is damage

QByteArray fptHeader(std::uint32_t nextFree, int blockSize) {
    QByteArray h(kHeader, '\0');
    auto* p = reinterpret_cast<unsigned char*>(h.data());
    putBe32(p, nextFree);
    putBe16(p + 6, std::uint32_t(blockSize));
    return h;
}

QByteArray dbtHeader(MemoKind kind, std::uint32_t nextFree) {
    QByteArray h(kHeader, '\0');
    auto* p = reinterpret_cast<unsigned char*>(h.data());
    putLe32(p, nextFree);
    if (kind == MemoKind::Dbt3)
        p[16] = 0x03;
    else
        putLe16(p + 20, kHeader);
    return h;
}

} // namespace

void MemoFile::open(const QString& path, MemoKind kind, bool writable) {
    file_.open(path, writable ? File::Mode::ReadWrite : File::Mode::Read);
    kind_ = kind;
    refresh();
}

void MemoFile::refresh() {
    unsigned char h[32];
    if (file_.readSome(0, h, sizeof h) != sizeof h)
        file_.fail(Error::Kind::Damaged, QStringLiteral("memo file header is short"));
    if (kind_ == MemoKind::Fpt) {
        nextFree_ = be32(h);
        blockSize_ = be16(h + 6);
        if (blockSize_ == 0)
            file_.fail(Error::Kind::Damaged, QStringLiteral("memo block size is 0"));
    } else {
        nextFree_ = le32(h);
        blockSize_ = kHeader;
        if (kind_ == MemoKind::Dbt4) {
            const int bs = le16(h + 20);
            if (bs != 0)
                blockSize_ = bs;
        }
    }
    // The first block wholly behind the header, rounded up: size 64 gives 575 / 64 = 8, size 1
    // gives 512, size 1024 gives 1. With a lower nextFree_ the next append would overwrite the
    // header.
    const std::uint32_t first = std::uint32_t((kHeader + blockSize_ - 1) / blockSize_);
    if (nextFree_ < first)
        nextFree_ = first; // some writers leave 0 in a fresh file
}

void MemoFile::create(const QString& path, MemoKind kind) {
    File f;
    f.open(path, File::Mode::Create);
    const QByteArray h = kind == MemoKind::Fpt ? fptHeader(kHeader / 64, 64) : dbtHeader(kind, 1);
    f.write(0, h.constData(), std::size_t(h.size()));
}

std::uint64_t MemoFile::blockOffset(std::uint32_t block) const {
    return std::uint64_t(block) * std::uint64_t(blockSize_);
}

QByteArray MemoFile::read(std::uint32_t block) const {
    const std::uint64_t size = file_.size();
    const std::uint64_t off = blockOffset(block);
    // Block 0 is the header, and with small blocks more numbers fall inside it: at size 64, blocks
    // 1 to 7 start at offsets 64 to 448 and are refused.
    if (block == 0 || off < kHeader || off >= size)
        file_.fail(Error::Kind::Damaged,
                   QStringLiteral("memo block %1 lies outside the memo file").arg(block));
    if (kind_ == MemoKind::Fpt || kind_ == MemoKind::Dbt4) {
        unsigned char h[8];
        if (file_.readSome(off, h, 8) != 8)
            file_.fail(Error::Kind::Damaged,
                       QStringLiteral("memo block %1 is cut short").arg(block));
        std::uint64_t len;
        std::uint64_t start = off + 8;
        if (kind_ == MemoKind::Fpt) {
            len = be32(h + 4);
        } else {
            if (!(h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00))
                file_.fail(Error::Kind::Damaged,
                           QStringLiteral("memo block %1 has no dBase IV block mark").arg(block));
            len = le32(h + 4);
            // The stored length counts the 8-byte prefix, so 108 means 100 bytes of text. A value
            // under 8 is read as an empty memo; the unsigned subtraction would otherwise wrap to a
            // huge length.
            len = len >= 8 ? len - 8 : 0;
        }
        // Checked before the buffer is allocated, so a damaged length cannot ask for gigabytes.
        // The sum is taken in 64 bits and cannot wrap.
        if (len > kMaxMemo || start + len > size)
            file_.fail(Error::Kind::Damaged,
                       QStringLiteral("memo block %1 claims %2 bytes past the end of the file")
                           .arg(block)
                           .arg(len));
        QByteArray data(qsizetype(len), Qt::Uninitialized);
        file_.readExact(start, data.data(), std::size_t(len), "memo");
        return data;
    }
    // dBase III: up to the first 0x1A (or the end of the file).
    QByteArray data;
    std::uint64_t pos = off;
    char buf[kHeader];
    // Reads 512 bytes at a time up to the first mark. Running out of file or passing kMaxMemo
    // leaves the loop for the failure below, so a memo without a mark is not returned in part.
    while (pos < size) {
        const std::size_t n = file_.readSome(pos, buf, sizeof buf);
        if (n == 0)
            break;
        const void* mark = std::memchr(buf, kEofMark, n);
        if (mark) {
            data.append(buf, static_cast<const char*>(mark) - buf);
            return data;
        }
        data.append(buf, qsizetype(n));
        if (std::uint64_t(data.size()) > kMaxMemo)
            break;
        pos += n;
    }
    file_.fail(Error::Kind::Damaged, QStringLiteral("memo block %1 has no end mark").arg(block));
}

void MemoFile::writeNextFree() {
    unsigned char b[4];
    if (kind_ == MemoKind::Fpt)
        putBe32(b, nextFree_);
    else
        putLe32(b, nextFree_);
    file_.write(0, b, 4);
}

void MemoFile::rollback(const Mark& m) {
    // The file is only cut, not lengthened, and the header is rewritten only if the free block
    // moved. With nothing appended since the mark, the file stays untouched.
    if (file_.size() > m.size)
        file_.truncate(m.size);
    if (nextFree_ != m.nextFree) {
        nextFree_ = m.nextFree;
        writeNextFree();
    }
}

std::uint32_t MemoFile::write(std::uint32_t oldBlock, QByteArrayView data) {
    if (data.isEmpty())
        return 0;
    if (std::uint64_t(data.size()) > kMaxMemo)
        file_.fail(Error::Kind::Value,
                   QStringLiteral("memo text of %1 bytes is too long").arg(data.size()));
    std::vector<char> block;
    if (kind_ == MemoKind::Fpt) {
        block.resize(8 + std::size_t(data.size()));
        putBe32(reinterpret_cast<unsigned char*>(block.data()), 1);
        putBe32(reinterpret_cast<unsigned char*>(block.data()) + 4, std::uint32_t(data.size()));
    } else if (kind_ == MemoKind::Dbt4) {
        block.resize(8 + std::size_t(data.size()));
        auto* p = reinterpret_cast<unsigned char*>(block.data());
        p[0] = 0xFF;
        p[1] = 0xFF;
        p[2] = 0x08;
        p[3] = 0x00;
        putLe32(p + 4, std::uint32_t(data.size()) + 8);
    } else {
        block.resize(std::size_t(data.size()) + 2);
        block[block.size() - 2] = char(kEofMark);
        block[block.size() - 1] = char(kEofMark);
    }
    const std::size_t header = kind_ == MemoKind::Dbt3 ? 0 : 8;
    std::memcpy(block.data() + header, data.data(), std::size_t(data.size()));
    // Rounded up to whole blocks: 100 bytes in an FPT with 64-byte blocks make 108 with the
    // prefix, (108 + 63) / 64 = 2 blocks, 128 bytes written.
    const std::uint64_t blocks =
        (block.size() + std::size_t(blockSize_) - 1) / std::size_t(blockSize_);
    block.resize(std::size_t(blocks * std::uint64_t(blockSize_)), '\0');

    if (kind_ == MemoKind::Fpt && oldBlock != 0) {
        // In place when the new text fits the old memo's blocks.
        const std::uint64_t off = blockOffset(oldBlock);
        unsigned char h[8];
        if (off >= kHeader && file_.readSome(off, h, 8) == 8) {
            const std::uint64_t oldBlocks =
                (8 + std::uint64_t(be32(h + 4)) + std::uint64_t(blockSize_) - 1) /
                std::uint64_t(blockSize_);
            // The old extent comes from the length on disk, so it counts only if it ends within
            // the allocated blocks. A memo shortened in place is measured by its new, smaller
            // length the next time.
            if (blocks <= oldBlocks && oldBlock + oldBlocks <= nextFree_) {
                file_.write(off, block.data(), block.size());
                return oldBlock;
            }
        }
    }
    refresh(); // another opener may have appended meanwhile
    const std::uint32_t at = nextFree_;
    if (std::uint64_t(at) + blocks > 0xFFFFFFFFull)
        file_.fail(Error::Kind::Value, QStringLiteral("memo file is full"));
    // The text goes out before the header moves on: if this write fails, the header on disk still
    // names the same free block.
    file_.write(blockOffset(at), block.data(), block.size());
    nextFree_ = std::uint32_t(at + blocks);
    writeNextFree();
    return at;
}

void MemoFile::empty() {
    const QByteArray h =
        kind_ == MemoKind::Fpt
            ? fptHeader(std::uint32_t((kHeader + blockSize_ - 1) / blockSize_), blockSize_)
            : dbtHeader(kind_, 1);
    // FPT keeps its block size, while a dBase IV file goes back to 512. refresh() then brings
    // blockSize_ and nextFree_ in line with the header just written.
    file_.truncate(0);
    file_.write(0, h.constData(), std::size_t(h.size()));
    refresh();
}

} // namespace pharm::table::detail
