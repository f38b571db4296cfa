#pragma once
// dBase III single index (.ndx). All numbers little-endian; the file is a run of 512-byte blocks.
//
//   Block 0, header
//     0     4  root block
//     4     4  number of blocks in the file (the next block to allocate)
//     8     4  reserved (0)
//     12    2  key length (character keys: the field's width, at most 100; numeric and date
//              keys: 8)
//     14    2  keys per block: (512 - 4) / entry size
//     16    2  key type: 0 character, 1 numeric or date
//     18    2  entry size: key length rounded up to a multiple of 4, plus 8
//     20    3  reserved
//     23    1  unique flag (the engine writes 0: duplicates allowed)
//     24  488  key expression, ASCII, NUL terminated ("NAME")
//   Blocks 1.., nodes
//     0     4  number of keys n
//     4   ...  n entries of `entry size` bytes:
//                0  4  lower block: the child holding keys up to this one (0 in a leaf)
//                4  4  record number (0 in a branch)
//                8  .  key (character: blank padded; numeric: double; date: Julian day as a
//                      double), padded to the entry size
//   A branch holds n keys and n + 1 lower blocks: a last entry follows the n-th with only its
//   lower block meaningful (the greatest keys). A branch's key is the greatest key of its child.
//   Equal keys are kept together in any record order; deleted records keep their keys.

#include "btree.h"
#include "fileio.h"
#include "keys.h"

#include <QString>

namespace pharm::table::detail {

struct NdxHeader {
    std::uint32_t root = 0;
    std::uint32_t blocks = 0;
    int keyLength = 0;
    int keysPerBlock = 0;
    bool numeric = false;
    int entrySize = 0;
    bool unique = false;
    QString keyExpression;
};

constexpr int kNdxMaxKey = 100;

NdxHeader readNdxHeader(const File& file);

class NdxStore : public PageStore {
public:
    NdxStore(File& file, const NdxHeader& header);
    int keyLength() const override { return h_.keyLength; }
    bool branchRecords() const override { return false; }
    bool siblings() const override { return false; }
    void load(std::uint32_t id, Node& node) override;
    void encode(const Node& node, unsigned char* page) const override;
    void store(const Node& node) override;
    bool fits(const Node& node) const override;
    std::uint32_t allocate() override;
    void release(std::uint32_t id) override;
    std::uint32_t root() const override { return h_.root; }
    void setRoot(std::uint32_t id) override { h_.root = id; }
    void storeHeader() override;
    [[noreturn]] void damaged(const char* what) const override;
    std::uint32_t pageUnit() const override { return 1; }

private:
    File& file_;
    PageReader reader_;
    NdxHeader h_;
    std::vector<std::uint32_t> free_;
};

// Writes a complete NDX file (replacing the content of `file`).
void writeNdx(File& file, const QString& keyExpression, bool numeric, const SortedKeys& keys);

} // namespace pharm::table::detail
