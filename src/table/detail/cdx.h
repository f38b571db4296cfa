#pragma once
// FoxPro compound index (.cdx): one file, several named tags, each a B+tree of 512-byte nodes.
// Numbers are little-endian unless marked BE; every node and header lies on a 512-byte boundary
// and is addressed by its byte offset in the file.
//
//   Index header, 1024 bytes (one for the tag directory at offset 0, one per tag)
//     0     4  offset of the root node
//     4     4  free node list (0 or -1 when none; the engine keeps none)
//     8     4  change counter (FoxPro's; unused here)
//     12    2  key length: the tag directory 10, character keys the field's width, numeric and
//              date keys 8, Visual FoxPro integer keys 4
//     14    1  options: 0x01 unique, 0x08 has FOR clause, 0x20 compact, 0x40 compound,
//              0x80 directory (the directory has 0xE0, a tag 0x60)
//     15    1  signature (1)
//     16  486  reserved (zeros)
//     502   2  order: 0 ascending, 1 descending
//     504   2  key expression length with its NUL (reserved; FoxPro writes it)
//     506   2  FOR expression length with its NUL (1 when none)
//     508   2  reserved
//     510   2  key expression length with its NUL
//     512 512  key expression, NUL, FOR expression, NUL
//   Node header, 12 bytes
//     0     2  attributes: 0 branch, 1 root branch, 2 leaf, 3 root leaf (Visual FoxPro adds 4)
//     2     2  number of keys n
//     4     4  left sibling on the same level (-1 none)
//     8     4  right sibling (-1 none)
//   Branch node: from 12, n entries of key (key length bytes), record number (4, BE), child
//   node offset (4, BE); an entry's key and record are the child's greatest.
//   Compact leaf node:
//     12    2  free bytes in the key area
//     14    4  record number mask
//     18    1  duplicate count mask
//     19    1  trailing count mask
//     20    1  bits of record number
//     21    1  bits of duplicate count
//     22    1  bits of trailing count
//     23    1  bytes per entry info
//     24  488  key area: n entry infos from the front, key bytes from the back
//   An entry info packs, little-endian, the record number (low bits), then the duplicate count
//   (bytes shared with the previous key of this node; 0 for the first), then the trailing count
//   (trailing blanks for character keys, trailing zero bytes for other keys, left out). The
//   remaining key length - duplicates - trailing bytes are stored, each key's bytes just before
//   the previous key's, starting at the end of the node.
//   The tag directory is such a tree whose keys are the tag names (upper case, blank padded to
//   10) and whose record numbers are the offsets of the tags' headers. Keys sort as unsigned
//   bytes; numbers and dates as big-endian doubles with the sign bit flipped (every bit for
//   negatives); dates hold the Julian day number. Equal keys are ordered by record number.
//   Deleted records keep their keys.

#include "btree.h"
#include "fileio.h"
#include "keys.h"

#include <QString>

#include <memory>
#include <vector>

namespace pharm::table::detail {

constexpr int kCdxPage = 512;
constexpr int kCdxHeader = 1024;
constexpr int kCdxKeyArea = 488;
constexpr int kCdxMaxKey = 240;

struct CdxHeader {
    std::uint32_t root = 0;
    int keyLength = 0;
    unsigned options = 0;
    bool descending = false;
    QString keyExpression;
    QString forExpression;
};

CdxHeader readCdxHeader(const File& file, std::uint64_t offset);

// The file-wide part: node allocation shared by the tags.
class CdxFile {
public:
    explicit CdxFile(File& file)
        : file_(file)
        , reader_(file)
        , end_(file.size()) {}
    File& file() { return file_; }
    // Node pages are read through this and written through write().
    const unsigned char* readPage(std::uint32_t offset) { return reader_.read(offset, kCdxPage); }
    void write(std::uint64_t offset, const void* data, std::size_t n) {
        file_.write(offset, data, n);
        reader_.wrote(offset, data, n);
    }
    std::uint32_t allocate();
    void release(std::uint32_t offset) { free_.push_back(offset); }

private:
    File& file_;
    PageReader reader_;
    std::uint64_t end_;
    std::vector<std::uint32_t> free_;
};

class CdxStore : public PageStore {
public:
    // `fill` is the byte left out as trailing (' ' for character keys, 0 otherwise).
    CdxStore(CdxFile& file, std::uint64_t headerOffset, const CdxHeader& header,
             unsigned char fill);
    int keyLength() const override { return keyLength_; }
    bool branchRecords() const override { return true; }
    bool siblings() const override { return true; }
    void load(std::uint32_t id, Node& node) override;
    void encode(const Node& node, unsigned char* page) const override;
    void store(const Node& node) override;
    bool fits(const Node& node) const override;
    std::uint32_t allocate() override { return file_.allocate(); }
    void release(std::uint32_t id) override { file_.release(id); }
    std::uint32_t root() const override { return root_; }
    void setRoot(std::uint32_t id) override { root_ = id; }
    void storeHeader() override;
    [[noreturn]] void damaged(const char* what) const override;
    std::uint32_t pageUnit() const override { return kCdxPage; }

    int leafSize(const Node& node) const; // bytes of the key area a leaf needs
    int branchCapacity() const { return (kCdxPage - 12) / (keyLength_ + 8); }

private:
    CdxFile& file_;
    std::uint64_t headerOffset_;
    int keyLength_;
    std::uint32_t root_;
    unsigned char fill_;
};

// One tag as the directory lists it.
struct CdxTagEntry {
    QString name;
    std::uint32_t headerOffset;
};
std::vector<CdxTagEntry> readCdxDirectory(CdxFile& file);

// A tag to write into a new compound file.
struct CdxTagSource {
    QString name; // upper-cased on writing
    QString keyExpression;
    unsigned char fill = ' ';
    const SortedKeys* keys = nullptr;
};
// Writes a complete compound file with these tags (replacing the content of `file`).
void writeCdx(File& file, const std::vector<CdxTagSource>& tags);

} // namespace pharm::table::detail
