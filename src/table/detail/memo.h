#pragma once
// Memo files: the texts of a table's memo fields, addressed by block number.
//
// FPT (FoxPro 2, Visual FoxPro). All numbers big-endian.
//   Header, 512 bytes
//     0     4  next free block (where the next memo is appended)
//     4     2  unused
//     6     2  block size in bytes (FoxPro's default 64; 1 is legal)
//     8   504  unused (zeros)
//   Blocks are numbered from the start of the file in units of the block size; the first one
//   after the header is 512 / block size (rounded up). A memo starts on a block:
//     0     4  type: 0 picture, 1 text, 2 object
//     4     4  length of the data in bytes
//     8   ...  data, padded with zeros to a whole number of blocks
//   FoxPro rewrites a memo in place when the new text fits its old blocks, and appends it
//   otherwise (the old blocks are then lost until the table is packed). The engine does the same.
//
// DBT, dBase III (version byte 0x83). Numbers little-endian, blocks of 512 bytes.
//   Header block: 0  4  next free block; the rest unused (byte 16 holds 0x03).
//   A memo starts on a block and ends with 0x1A 0x1A; it is never rewritten in place.
//
// DBT, dBase IV (0x8B). Header: 0  4  next free block; 20  2  block size (512 when 0).
//   A memo block starts with FF FF 08 00, then a 4-byte length that counts these 8 bytes.

#include "dbf.h"
#include "fileio.h"

#include <QByteArray>

namespace pharm::table::detail {

class MemoFile {
public:
    // Opens an existing memo file; throws NotFound or Damaged.
    void open(const QString& path, MemoKind kind, bool writable);
    // Writes a new, empty memo file (replacing the file).
    static void create(const QString& path, MemoKind kind);
    void close() { file_.close(); }
    bool isOpen() const { return file_.isOpen(); }
    const QString& path() const { return file_.path(); }
    MemoKind kind() const { return kind_; }
    int blockSize() const { return blockSize_; }
    std::uint32_t nextFree() const { return nextFree_; }

    // The data of the memo at `block`; throws Damaged when the block is not a memo within the
    // file.
    QByteArray read(std::uint32_t block) const;
    // Stores `data` for a field that held the memo at `oldBlock` (0: none) and returns the
    // block now holding it (0 for empty data, which needs no block).
    std::uint32_t write(std::uint32_t oldBlock, QByteArrayView data);
    // Back to a header without memos.
    void empty();
    // Where the file ends now, and putting it back there: what write() appended since is cut
    // off (a post that failed takes back its memos).
    struct Mark {
        std::uint32_t nextFree = 0;
        std::uint64_t size = 0;
    };
    Mark mark() const { return {nextFree_, file_.size()}; }
    void rollback(const Mark& m);
    // Re-reads the header (another program may have appended).
    void refresh();

private:
    std::uint64_t blockOffset(std::uint32_t block) const;
    void writeNextFree();

    File file_;
    MemoKind kind_ = MemoKind::None;
    int blockSize_ = 512;
    std::uint32_t nextFree_ = 1;
};

} // namespace pharm::table::detail
