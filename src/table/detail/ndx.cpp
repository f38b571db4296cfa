/*
 * Translates between 512-byte index blocks on disk and the nodes of the tree code. readNdxHeader()
 * validates the sizes that NdxStore relies on when it steps through the entries of a page. Numeric
 * keys change form at this border: little-endian doubles on disk, sortable big-endian ones in a
 * node. A new root or block count stays in memory until storeHeader() writes it. writeNdx()
 * instead lays down a whole file from sorted keys, using the same page encoder.
 */
#include "ndx.h"

#include "pharm/cp1251.h"

#include <algorithm>
#include <cstring>

namespace pharm::table::detail {

namespace {
constexpr int kBlock = 512;
int entrySizeFor(int keyLength) {
    return ((keyLength + 3) & ~3) + 8;
}
} // namespace

NdxHeader readNdxHeader(const File& file) {
    const std::uint64_t size = file.size();
    if (size < 2 * kBlock)
        file.fail(Error::Kind::Damaged,
                  QStringLiteral("too short for an NDX index (%1 bytes)").arg(size));
    unsigned char h[kBlock];
    file.readExact(0, h, kBlock, "index header");
    NdxHeader hd;
    hd.root = le32(h);
    hd.blocks = le32(h + 4);
    hd.keyLength = le16(h + 12);
    hd.keysPerBlock = le16(h + 14);
    hd.numeric = le16(h + 16) != 0;
    hd.entrySize = le16(h + 18);
    hd.unique = h[23] != 0;
    if (hd.keyLength < 1 || hd.keyLength > 255 || (hd.numeric && hd.keyLength != 8))
        file.fail(Error::Kind::Damaged,
                  QStringLiteral("NDX key length %1 is not valid").arg(hd.keyLength));
    // Ensures that an entry has room for its key and that a full block stays within 512 bytes. For
    // 10-byte keys: entry size 20, 25 keys, 4 + 25 * 20 = 504. Two 16-bit values can multiply to
    // more than an int holds, hence the 64-bit product.
    if (hd.entrySize < hd.keyLength + 8 || hd.keysPerBlock < 1 ||
        4 + std::int64_t(hd.keysPerBlock) * hd.entrySize > kBlock)
        file.fail(Error::Kind::Damaged,
                  QStringLiteral("NDX entry size %1 with %2 keys per block is not valid")
                      .arg(hd.entrySize)
                      .arg(hd.keysPerBlock));
    // Block 0 is the header and cannot be the root; the added 1 demands that the root block is
    // present in full.
    if (hd.root == 0 || (std::uint64_t(hd.root) + 1) * kBlock > size)
        file.fail(Error::Kind::Damaged,
                  QStringLiteral("NDX root block %1 lies outside the file").arg(hd.root));
    int n = 0;
    while (24 + n < kBlock && h[24 + n] != 0)
        ++n;
    hd.keyExpression =
        cp1251::decode(QByteArrayView(reinterpret_cast<const char*>(h + 24), n)).trimmed();
    return hd;
}

NdxStore::NdxStore(File& file, const NdxHeader& header)
    : file_(file)
    , reader_(file)
    , h_(header) {
    // New blocks go after the last one in the file, whatever the header claims: a wrong count
    // there must not place a page over a live one, nor far beyond the end.
    h_.blocks = std::uint32_t(std::max<std::uint64_t>(1, (file.size() + kBlock - 1) / kBlock));
}

void NdxStore::damaged(const char* what) const {
    file_.fail(Error::Kind::Damaged, QString::fromLatin1(what));
}

void NdxStore::load(std::uint32_t id, Node& into) {
    const unsigned char* p =
        id == 0 ? nullptr : reader_.read(std::uint64_t(id) * kBlock, std::size_t(kBlock));
    if (!p)
        file_.fail(Error::Kind::Damaged,
                   QStringLiteral("NDX block %1 lies outside the file").arg(id));
    const std::uint32_t n = le32(p);
    const int e = h_.entrySize;
    const int k = h_.keyLength;
    // n is compared as unsigned before it is converted to int, so a huge count on disk cannot turn
    // negative and pass.
    if (n > std::uint32_t(h_.keysPerBlock) || 4 + int(n) * e > kBlock)
        file_.fail(Error::Kind::Damaged,
                   QStringLiteral("NDX block %1 claims %2 keys").arg(id).arg(n));
    Node* node = &into;
    // The page has no type flag: a non-zero lower block in its first entry marks a branch. The
    // loop below then holds the other entries to the same kind.
    const bool branch = le32(p + 4) != 0;
    node->leaf = !branch;
    const int entries = branch ? int(n) + 1 : int(n);
    // The entry after the n-th needs only its 4-byte lower block inside the page. With entry size
    // 20 and n = 25 it runs from 504 to 508, which passes, so its key must not be read.
    if (branch && 4 + int(n) * e + 4 > kBlock)
        file_.fail(Error::Kind::Damaged,
                   QStringLiteral("NDX block %1 claims %2 keys").arg(id).arg(n));
    node->keys.resize(std::size_t(entries) * std::size_t(k));
    node->recs.resize(std::size_t(entries));
    if (branch)
        node->kids.resize(std::size_t(entries));
    for (int i = 0; i < entries; ++i) {
        const unsigned char* en = p + 4 + i * e;
        const std::uint32_t lower = le32(en);
        unsigned char* key = node->keys.data() + std::size_t(i) * std::size_t(k);
        if (branch) {
            // A child numbered 0 or equal to its own page would send a descent into the header or
            // round in a loop.
            if (lower == 0 || lower == id)
                file_.fail(Error::Kind::Damaged,
                           QStringLiteral("NDX block %1 has a bad lower block").arg(id));
            node->kids[std::size_t(i)] = lower;
            node->recs[std::size_t(i)] = 0;
        } else {
            if (lower != 0)
                file_.fail(Error::Kind::Damaged,
                           QStringLiteral("NDX block %1 mixes leaf and branch entries").arg(id));
            node->recs[std::size_t(i)] = le32(en + 4);
        }
        if (branch && i == int(n)) {
            std::memset(key, 0, std::size_t(k)); // the parent knows it
            node->lastKeyKnown = false;
        } else if (h_.numeric) {
            putSortableDouble(leDouble(en + 8), key);
        } else {
            std::memcpy(key, en + 8, std::size_t(k));
        }
    }
    if (branch)
        checkDistinctChildren(*node, *this);
}

namespace {

template <class View> void encodePage(const View& v, unsigned char* p, const NdxHeader& h) {
    std::memset(p, 0, kBlock);
    const int e = h.entrySize;
    const std::size_t k = std::size_t(h.keyLength);
    const int count = v.count();
    // The last child of a branch has no counted key, so 5 children are stored as 4 keys. max()
    // keeps an empty branch at 0 instead of -1.
    putLe32(p, std::uint32_t(v.leaf() ? count : std::max(count - 1, 0)));
    for (int i = 0; i < count; ++i) {
        unsigned char* en = p + 4 + i * e;
        if (v.leaf())
            putLe32(en + 4, v.rec(i));
        else
            putLe32(en, v.kid(i));
        if (h.numeric)
            putLeDouble(sortableDouble(v.key(i)), en + 8);
        else
            std::memcpy(en + 8, v.key(i), k);
    }
}

} // namespace

void NdxStore::encode(const Node& node, unsigned char* p) const {
    encodePage(NodeView{node, h_.keyLength}, p, h_);
}

void NdxStore::store(const Node& node) {
    unsigned char p[kBlock];
    encode(node, p);
    file_.write(std::uint64_t(node.id) * kBlock, p, kBlock);
    // load() takes its pages from reader_, so the reader is told of the new bytes once the file
    // has them.
    reader_.wrote(std::uint64_t(node.id) * kBlock, p, kBlock);
}

bool NdxStore::fits(const Node& node) const {
    return node.size() <= h_.keysPerBlock;
}

std::uint32_t NdxStore::allocate() {
    if (!free_.empty()) {
        const std::uint32_t id = free_.back();
        free_.pop_back();
        return id;
    }
    return h_.blocks++;
}

// Released blocks are remembered by this object alone, for allocate() to hand out again, last one
// first; nothing about them is written to the file.
void NdxStore::release(std::uint32_t id) {
    free_.push_back(id);
}

// Rewrites only the first 8 bytes, so key length, type and expression stay as they are on disk.
void NdxStore::storeHeader() {
    unsigned char b[8];
    putLe32(b, h_.root);
    putLe32(b + 4, h_.blocks);
    file_.write(0, b, sizeof b);
    reader_.wrote(0, b, sizeof b);
}

void writeNdx(File& file, const QString& keyExpression, bool numeric, const SortedKeys& keys) {
    NdxHeader h;
    h.keyLength = keys.keyLength;
    h.numeric = numeric;
    h.entrySize = entrySizeFor(h.keyLength);
    h.keysPerBlock = (kBlock - 4) / h.entrySize;
    h.keyExpression = keyExpression;
    const std::size_t perLeaf = std::size_t(h.keysPerBlock);
    // Page n of the build gets block n + 1, since block 0 is the header. Three pages occupy blocks
    // 1 to 3, and the stored block count is 4.
    const BuiltTree t = buildTree(
        keys.size(), [&](std::size_t) { return perLeaf; }, h.keysPerBlock, false,
        [](std::size_t n) { return std::uint32_t(n + 1); });
    h.root = t.root;
    h.blocks = std::uint32_t(t.pages.size() + 1);

    PageWriter out(file);
    unsigned char* hp = out.at(0, kBlock);
    putLe32(hp, h.root);
    putLe32(hp + 4, h.blocks);
    putLe16(hp + 12, std::uint32_t(h.keyLength));
    putLe16(hp + 14, std::uint32_t(h.keysPerBlock));
    putLe16(hp + 16, numeric ? 1 : 0);
    putLe16(hp + 18, std::uint32_t(h.entrySize));
    // At most 512 - 24 - 1 = 487 bytes, which leaves the last byte of the block for the NUL.
    const QByteArray expr = cp1251::encode(keyExpression).left(kBlock - 24 - 1);
    std::memcpy(hp + 24, expr.constData(), std::size_t(expr.size()));
    for (const BuiltPage& page : t.pages)
        encodePage(BuiltView{page, t, keys}, out.at(std::uint64_t(page.id) * kBlock, kBlock), h);
    out.finish();
}

} // namespace pharm::table::detail
