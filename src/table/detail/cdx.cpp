/*
 * Reads and writes CDX index data: tag headers, tree nodes as page images, and the directory that
 * names the tags. A leaf entry packs a record number, the count of bytes shared with the key
 * before, and the count of trailing fill bytes; only the bytes between are stored, from the page
 * end backwards. CdxStore serves a BTree, which loads and stores single nodes through it, while
 * writeCdx builds a whole file from sorted keys in one pass. Both ways of writing go through
 * encodePage, so they produce the same node format that load() unpacks. Sizes must be computed
 * with the same rules as encoding, which is why layoutFor, trailingFill and commonPrefix are
 * shared.
 */
#include "cdx.h"

#include "pharm/cp1251.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pharm::table::detail {

namespace {

// Written to disk for a missing neighbour. It has the same bits as kNoPage, so load() can take the
// link words as they stand.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// At least one bit even for 0, so that a field never has zero width. 10 needs 4 bits, 255 needs 8.
int bitsFor(std::uint32_t v) {
    return std::max(1, int(std::bit_width(v)));
}

// How one leaf entry is packed: from the low bits up, recBits of record number, then keyBits for
// the shared count and keyBits for the trailing count, in `bytes` bytes.
struct LeafLayout {
    int keyBits = 0;
    int recBits = 0;
    int bytes = 0;
};

// Picks the fewest whole bytes, but not under 3, that hold the greatest record number and two
// counts of up to keyLength; spare bits go to the record number, up to 32. Key length 10 takes 4
// bits per count: with record 1000 (10 bits) an entry is 3 bytes and recBits is 24 - 8 = 16.
// Record 65536 needs 17 bits, so the entry grows to 4 bytes with recBits 24.
LeafLayout layoutFor(int keyLength, std::uint32_t maxRec) {
    LeafLayout l;
    l.keyBits = bitsFor(std::uint32_t(keyLength));
    const int need = bitsFor(maxRec);
    l.bytes = std::max(3, (need + 2 * l.keyBits + 7) / 8);
    l.recBits = std::min(32, l.bytes * 8 - 2 * l.keyBits);
    return l;
}

// Word at a time: keys are mostly blank padding and long shared prefixes.
int trailingFill(const unsigned char* key, int k, unsigned char fill) {
    // The multiplication copies the fill byte into all eight bytes of the word, so byte order does
    // not matter to the comparison. memcpy is used because the key may lie at any alignment.
    const std::uint64_t pattern = 0x0101010101010101ull * fill;
    int t = 0;
    while (t + 8 <= k) {
        std::uint64_t w;
        std::memcpy(&w, key + k - t - 8, 8);
        if (w != pattern)
            break;
        t += 8;
    }
    // Finishes the last partial or mismatching word byte by byte. For "AB" padded to 12 the word
    // loop counts 8 and this one 2 more, giving 10; a key that is all fill gives k.
    while (t < k && key[k - 1 - t] == fill)
        ++t;
    return t;
}

int commonPrefix(const unsigned char* a, const unsigned char* b, int k) {
    int i = 0;
    while (i + 8 <= k) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            // Equal bytes cancel to zero, so the first set bit, counted from the end that comes
            // first in memory, lies in the first differing byte. On a little-endian machine a
            // difference first in byte 2 gives 16 to 23 zero bits, and dividing by 8 gives 2.
            const std::uint64_t d = x ^ y;
            // The lowest differing byte in memory order, whichever way the machine loads words.
            if constexpr (std::endian::native == std::endian::little)
                return i + std::countr_zero(d) / 8;
            else
                return i + std::countl_zero(d) / 8;
        }
        i += 8;
    }
    while (i < k && a[i] == b[i])
        ++i;
    return i;
}

// Copies up to the first zero byte, or all n bytes when there is none, so a missing terminator
// does not lead past the pool.
QByteArray expressionBytes(const unsigned char* pool, int n) {
    int len = 0;
    while (len < n && pool[len] != 0)
        ++len;
    return QByteArray(reinterpret_cast<const char*>(pool), len);
}

} // namespace

// Reads a tag's header, or the directory's at offset 0, and throws Damaged before any caller can
// use a bad key length or root. The root's presence in the file is tested in 64 bits, so that a
// root near 4 GB cannot wrap around and pass.
CdxHeader readCdxHeader(const File& file, std::uint64_t offset) {
    const std::uint64_t size = file.size();
    if (offset % kCdxPage != 0 || offset + kCdxHeader > size)
        file.fail(Error::Kind::Damaged,
                  QStringLiteral("CDX index header at %1 lies outside the file").arg(offset));
    unsigned char h[kCdxHeader];
    file.readExact(offset, h, kCdxHeader, "index header");
    CdxHeader hd;
    hd.root = le32(h);
    hd.keyLength = le16(h + 12);
    hd.options = h[14];
    hd.descending = le16(h + 502) != 0;
    if (hd.keyLength < 1 || hd.keyLength > kCdxMaxKey)
        file.fail(Error::Kind::Damaged,
                  QStringLiteral("CDX key length %1 is not valid").arg(hd.keyLength));
    if (hd.root % kCdxPage != 0 || hd.root < kCdxHeader || std::uint64_t(hd.root) + kCdxPage > size)
        file.fail(Error::Kind::Damaged,
                  QStringLiteral("CDX root node %1 lies outside the file").arg(hd.root));
    const QByteArray key = expressionBytes(h + 512, 512);
    // The FOR condition follows the key expression's terminating zero: after "NAME" it starts at
    // byte 5 of the pool. A key expression that fills the pool leaves no room, and the condition
    // is then empty.
    const int forStart = int(key.size()) + 1;
    const QByteArray cond =
        forStart < 512 ? expressionBytes(h + 512 + forStart, 512 - forStart) : QByteArray();
    hd.keyExpression = cp1251::decode(key).trimmed();
    hd.forExpression = cp1251::decode(cond).trimmed();
    return hd;
}

// Hands out released pages first, the latest released one before the others, and grows the file's
// end only when there are none.
std::uint32_t CdxFile::allocate() {
    if (!free_.empty()) {
        const std::uint32_t at = free_.back();
        free_.pop_back();
        return at;
    }
    // Rounds up to a page boundary, because load() refuses node addresses that are not multiples
    // of the page size. With 512-byte pages an end of 1537 becomes 2048.
    end_ = (end_ + kCdxPage - 1) / kCdxPage * kCdxPage;
    // Node addresses are 32-bit byte offsets, so growth stops here, before the cast below could
    // cut one short.
    if (end_ + kCdxPage > 0xFFFFFFFFull)
        file_.fail(Error::Kind::Value, QStringLiteral("CDX index would outgrow 4 GB"));
    const std::uint32_t at = std::uint32_t(end_);
    end_ += kCdxPage;
    return at;
}

CdxStore::CdxStore(CdxFile& file, std::uint64_t headerOffset, const CdxHeader& header,
                   unsigned char fill)
    : file_(file)
    , headerOffset_(headerOffset)
    , keyLength_(header.keyLength)
    , root_(header.root)
    , fill_(fill) {}

void CdxStore::damaged(const char* what) const {
    file_.file().fail(Error::Kind::Damaged, QString::fromLatin1(what));
}

// Unpacks a page into full-length keys. Everything read from the page that steers a copy or an
// index is checked first, and a bad value throws Damaged. A leaf may have no keys, but a branch
// needs at least one.
void CdxStore::load(std::uint32_t id, Node& into) {
    File& f = file_.file();
    const unsigned char* p = id % kCdxPage != 0 || id < kCdxHeader ? nullptr : file_.readPage(id);
    if (!p)
        f.fail(Error::Kind::Damaged, QStringLiteral("CDX node %1 lies outside the file").arg(id));
    const int attr = le16(p);
    const int n = le16(p + 2);
    Node* node = &into;
    node->left = le32(p + 4);
    node->right = le32(p + 8);
    const int k = keyLength_;
    if (attr > 7) // Visual FoxPro sets 4 beside root (1) and leaf (2)
        f.fail(Error::Kind::Damaged,
               QStringLiteral("CDX node %1 has unknown attributes %2").arg(id).arg(attr));
    node->leaf = (attr & 2) != 0;
    node->keys.resize(std::size_t(n) * std::size_t(k));
    node->recs.resize(std::size_t(n));
    if (!node->leaf) {
        if (n < 1 || n > branchCapacity())
            f.fail(Error::Kind::Damaged,
                   QStringLiteral("CDX branch node %1 claims %2 keys").arg(id).arg(n));
        node->kids.resize(std::size_t(n));
        for (int i = 0; i < n; ++i) {
            // Branch entries have a fixed size: the whole key, then record number and child
            // address, both big-endian, unlike the little-endian fields at the head of the node.
            const unsigned char* e = p + 12 + i * (k + 8);
            std::memcpy(node->keys.data() + std::size_t(i) * std::size_t(k), e, std::size_t(k));
            node->recs[std::size_t(i)] = be32(e + k);
            const std::uint32_t kid = be32(e + k + 4);
            // A child that is misaligned, lies within the file's first header or is the node
            // itself cannot be a node below this one; the last case would send a descent round in
            // a circle.
            if (kid % kCdxPage != 0 || kid < kCdxHeader || kid == id)
                f.fail(Error::Kind::Damaged,
                       QStringLiteral("CDX branch node %1 points at %2").arg(id).arg(kid));
            node->kids[std::size_t(i)] = kid;
        }
        checkDistinctChildren(*node, *this);
        return;
    }
    const std::uint32_t recMask = le32(p + 14);
    const unsigned dupMask = p[18], trailMask = p[19];
    const int recBits = p[20], dupBits = p[21], trailBits = p[22], bytes = p[23];
    // The widths come from the page itself. At most 8 bytes lets an entry fit the 64-bit word it
    // is gathered in, and bounding n * bytes keeps the entry array inside the page.
    if (bytes < 1 || bytes > 8 || recBits > 32 || dupBits > 16 || trailBits > 16 ||
        recBits + dupBits + trailBits > bytes * 8 || n * bytes > kCdxKeyArea)
        f.fail(Error::Kind::Damaged,
               QStringLiteral("CDX leaf node %1 has an impossible layout").arg(id));
    int pos = kCdxPage; // key bytes run backwards from the end
    const int infoEnd = 24 + n * bytes;
    for (int i = 0; i < n; ++i) {
        std::uint64_t v = 0;
        for (int b = bytes - 1; b >= 0; --b)
            v = (v << 8) | p[24 + i * bytes + b];
        const std::uint32_t rec = std::uint32_t(v) & recMask;
        const int dup = int((v >> recBits) & dupMask);
        const int trail = int((v >> (recBits + dupBits)) & trailMask);
        // Counts adding up to more than the key length would make `stored` negative and the copy
        // length huge. The first key has no key before it to share bytes with.
        if (dup + trail > k || (i == 0 && dup != 0))
            f.fail(Error::Kind::Damaged,
                   QStringLiteral("CDX leaf node %1 has a bad key %2").arg(id).arg(i + 1));
        const int stored = k - dup - trail;
        pos -= stored;
        if (pos < infoEnd)
            f.fail(Error::Kind::Damaged,
                   QStringLiteral("CDX leaf node %1 overflows its key area").arg(id));
        unsigned char* key = node->keys.data() + std::size_t(i) * std::size_t(k);
        // The key before is already rebuilt in full just ahead in the array, so entries have to be
        // unpacked front to back.
        if (dup > 0)
            std::memcpy(key, key - k, std::size_t(dup));
        std::memcpy(key + dup, p + pos, std::size_t(stored));
        // Trailing bytes exist only as a count, so fill_ must be the byte the node was written
        // with, or the keys come back different.
        std::memset(key + dup + stored, fill_, std::size_t(trail));
        node->recs[std::size_t(i)] = rec;
    }
}

// Bytes the leaf would take as encodePage writes it, entries and key bytes together. It follows
// the same layout and sharing rules; if the two differed, a leaf that passes fits() could run its
// keys into its entries. The entry width depends on the greatest record number, so adding one
// large record can widen every entry in the leaf.
int CdxStore::leafSize(const Node& node) const {
    const int k = keyLength_;
    const int n = node.size();
    std::uint32_t maxRec = 1;
    for (std::uint32_t r : node.recs)
        maxRec = std::max(maxRec, r);
    const LeafLayout l = layoutFor(k, maxRec);
    int size = n * l.bytes;
    const unsigned char* prev = nullptr;
    int prevTrail = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char* key = node.keys.data() + std::size_t(i) * std::size_t(k);
        const int trail = trailingFill(key, k, fill_);
        // Sharing stops at the bytes the key before really stores. With k = 10, "AB" followed by
        // "AB  C" has 4 bytes in common, but the first key stores only 2, so dup is 2 and the 3
        // bytes "  C" are stored.
        const int dup = prev ? std::min({commonPrefix(prev, key, k), k - trail, k - prevTrail}) : 0;
        size += k - dup - trail;
        prev = key;
        prevTrail = trail;
    }
    return size;
}

// Branch entries are all of one size, so a count decides; a leaf's size depends on its keys and
// record numbers and is measured anew.
bool CdxStore::fits(const Node& node) const {
    if (node.leaf)
        return leafSize(node) <= kCdxKeyArea;
    return node.size() <= branchCapacity();
}

namespace {

// A built leaf whose keys' trailing fill and shared prefixes are known already.
struct PackedLeaf : BuiltView {
    const std::uint8_t* trails;
    const std::uint8_t* commons;
};

// Fills one page from any view of a node. The caller must have made sure that it fits, as nothing
// here checks for room. The root mark comes from comparing the page's id with `root`, so a lone
// leaf that is the root gets attributes 3.
template <class View>
void encodePage(const View& v, unsigned char* p, int k, unsigned char fill, std::uint32_t root) {
    std::memset(p, 0, kCdxPage);
    const int n = v.count();
    putLe16(p, (v.leaf() ? 2u : 0u) | (v.id() == root ? 1u : 0u));
    putLe16(p + 2, std::uint32_t(n));
    putLe32(p + 4, v.left() == kNoPage ? kNone : v.left());
    putLe32(p + 8, v.right() == kNoPage ? kNone : v.right());
    if (!v.leaf()) {
        for (int i = 0; i < n; ++i) {
            unsigned char* e = p + 12 + i * (k + 8);
            std::memcpy(e, v.key(i), std::size_t(k));
            putBe32(e + k, v.rec(i));
            putBe32(e + k + 4, v.kid(i));
        }
        return;
    }
    std::uint32_t maxRec = 1;
    for (int i = 0; i < n; ++i)
        maxRec = std::max(maxRec, v.rec(i));
    const LeafLayout l = layoutFor(k, maxRec);
    // Shifting a 32-bit value by 32 is undefined in C++, hence the separate case for full-width
    // record numbers.
    const std::uint32_t recMask = l.recBits >= 32 ? 0xFFFFFFFFu : (1u << l.recBits) - 1;
    const unsigned keyMask = (1u << l.keyBits) - 1;
    putLe32(p + 14, recMask);
    p[18] = static_cast<unsigned char>(keyMask);
    p[19] = static_cast<unsigned char>(keyMask);
    p[20] = static_cast<unsigned char>(l.recBits);
    p[21] = static_cast<unsigned char>(l.keyBits);
    p[22] = static_cast<unsigned char>(l.keyBits);
    p[23] = static_cast<unsigned char>(l.bytes);
    int pos = kCdxPage;
    const unsigned char* prev = nullptr;
    int prevTrail = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned char* key = v.key(i);
        int trail, dup;
        // Only PackedLeaf has `trails`; other views measure the keys here. Its `commons` are
        // already limited to what the key before stores, so only this key's own trailing fill is
        // left to apply. The first entry on a page shares nothing, even if the tag has an earlier
        // key, since load() rebuilds each page alone.
        if constexpr (requires { v.trails; }) {
            trail = v.trails[v.p.first + std::size_t(i)];
            dup = i ? std::min<int>(v.commons[v.p.first + std::size_t(i)], k - trail) : 0;
        } else {
            trail = trailingFill(key, k, fill);
            dup = prev ? std::min({commonPrefix(prev, key, k), k - trail, k - prevTrail}) : 0;
        }
        const int stored = k - dup - trail;
        pos -= stored;
        std::memcpy(p + pos, key + dup, std::size_t(stored));
        // With recBits 16 and 4-bit counts, record 7 sharing 2 bytes with 4 trailing gives
        // 0x420007, written low byte first as 07 00 42.
        const std::uint64_t e = std::uint64_t(v.rec(i)) | (std::uint64_t(dup) << l.recBits) |
                                (std::uint64_t(trail) << (l.recBits + l.keyBits));
        for (int b = 0; b < l.bytes; ++b)
            p[24 + i * l.bytes + b] = static_cast<unsigned char>(e >> (8 * b));
        prev = key;
        prevTrail = trail;
    }
    // The free bytes between the entries and the lowest key byte. "SMITH" and "SMYTHE" at k = 10
    // store 5 and 4 bytes, so pos is 503; two 3-byte entries end at 30, leaving 473.
    putLe16(p + 12, std::uint32_t(pos - (24 + n * l.bytes)));
}

} // namespace

void CdxStore::encode(const Node& node, unsigned char* p) const {
    encodePage(NodeView{node, keyLength_}, p, keyLength_, fill_, root_);
}

void CdxStore::store(const Node& node) {
    unsigned char p[kCdxPage];
    encode(node, p);
    file_.write(node.id, p, kCdxPage);
}

// Only the root address changes when a tree is edited, so the other header fields stay as they are
// in the file.
void CdxStore::storeHeader() {
    unsigned char b[4];
    putLe32(b, root_);
    file_.write(headerOffset_, b, 4);
}

// The directory is itself a tree whose header is at offset 0: its keys are tag names and its
// record numbers are the offsets of the tags' headers.
std::vector<CdxTagEntry> readCdxDirectory(CdxFile& file) {
    const CdxHeader dir = readCdxHeader(file.file(), 0);
    auto store = std::make_unique<CdxStore>(file, 0, dir, ' ');
    BTree tree(std::move(store));
    std::vector<CdxTagEntry> out;
    BTree::Path p;
    for (bool ok = tree.first(p); ok; ok = tree.next(p)) {
        const unsigned char* key = tree.key(p);
        int len = dir.keyLength;
        // Names are padded to the directory's key length; zero bytes are accepted as padding as
        // well as blanks.
        while (len > 0 && (key[len - 1] == ' ' || key[len - 1] == 0))
            --len;
        out.push_back({cp1251::decode(QByteArrayView(reinterpret_cast<const char*>(key), len)),
                       tree.record(p)});
        // Bounds the walk, and the memory it takes, when a damaged directory yields entry after
        // entry.
        if (out.size() > 4096)
            file.file().fail(Error::Kind::Damaged,
                             QStringLiteral("CDX directory lists too many tags"));
    }
    return out;
}

namespace {

// Sets only the fields that are not zero, so `h` must come zeroed; the expressions' terminators
// rely on that too. The stored lengths count the terminator: "NAME" is recorded as 5, and the FOR
// text starts 5 bytes into the pool, where readCdxHeader looks for it.
void putHeader(unsigned char* h, std::uint32_t root, int keyLength, unsigned options,
               const QByteArray& keyExpr, const QByteArray& forExpr) {
    putLe32(h, root);
    putLe16(h + 12, std::uint32_t(keyLength));
    h[14] = static_cast<unsigned char>(options);
    h[15] = 1;
    putLe16(h + 504, std::uint32_t(keyExpr.size() + 1));
    putLe16(h + 506, std::uint32_t(forExpr.size() + 1));
    putLe16(h + 510, std::uint32_t(keyExpr.size() + 1));
    std::memcpy(h + 512, keyExpr.constData(), std::size_t(keyExpr.size()));
    std::memcpy(h + 512 + keyExpr.size() + 1, forExpr.constData(), std::size_t(forExpr.size()));
}

} // namespace

// Works in two passes. The first settles every address without writing, because the directory leaf
// near the front of the file needs the offsets of all tag headers; the second writes front to
// back, as PageWriter requires.
void writeCdx(File& file, const std::vector<CdxTagSource>& tags) {
    // Layout: directory header, directory leaf, then per tag its header and its nodes.
    std::vector<std::uint64_t> headerAt(tags.size());
    std::vector<BuiltTree> built(tags.size());
    std::vector<std::vector<std::uint8_t>> trailsOf(tags.size()), commonsOf(tags.size());
    std::uint64_t at = kCdxHeader + kCdxPage;
    for (std::size_t t = 0; t < tags.size(); ++t) {
        const SortedKeys& keys = *tags[t].keys;
        headerAt[t] = at;
        at += kCdxHeader;
        const int k = keys.keyLength;
        const unsigned char fill = tags[t].fill;
        const std::uint64_t base = at;
        std::uint32_t tableMax = 1;
        for (std::size_t i = 0; i < keys.size(); ++i)
            tableMax = std::max(tableMax, keys.rec(i));
        const LeafLayout l = layoutFor(k, tableMax);
        // Each key's trailing fill and the bytes it shares with the key before, once. A key
        // shares only bytes the key before stores: some readers rebuild that key without its
        // trailing blanks (Perl XBase pads it with zeros) and would read zeros inside this one.
        std::vector<std::uint8_t>& trails = trailsOf[t];
        std::vector<std::uint8_t>& commons = commonsOf[t];
        trails.resize(keys.size());
        commons.resize(keys.size());
        const bool told = !keys.ids.empty(); // each key once: a repeat is known by its number
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (told && i && keys.ids[i] == keys.ids[i - 1]) {
                trails[i] = trails[i - 1];
                // An equal key shares all that the key before stores: for "SMITH" at k = 10 both
                // counts are 5, no key bytes are stored, and the repeat costs just its entry.
                commons[i] = std::uint8_t(k - trails[i - 1]);
                continue;
            }
            trails[i] = std::uint8_t(trailingFill(keys.key(i), k, fill));
            commons[i] = i ? std::uint8_t(std::min(commonPrefix(keys.key(i - 1), keys.key(i), k),
                                                   k - trails[i - 1]))
                           : 0;
        }
        // Leaves filled as far as the key area allows (entry sizes for the greatest record
        // number are an upper bound for every leaf).
        auto take = [&](std::size_t from) {
            int used = 0;
            std::size_t i = from;
            while (i < keys.size()) {
                // The first entry of a leaf is charged for all its bytes up to the trailing fill,
                // as it will be encoded without sharing.
                const int dup = i > from ? std::min<int>(commons[i], k - trails[i]) : 0;
                const int cost = l.bytes + k - dup - trails[i];
                if (used + cost > kCdxKeyArea)
                    break;
                used += cost;
                ++i;
            }
            return i - from;
        };
        // A branch has 12 bytes ahead of its entries and 8 bytes beside each key: at k = 10 that
        // allows 500 / 18 = 27 children. Page n of the tag lies n pages after its header.
        built[t] = buildTree(keys.size(), take, (kCdxPage - 12) / (k + 8), true,
                             [base](std::size_t n) { return std::uint32_t(base + n * kCdxPage); });
        at += built[t].pages.size() * kCdxPage;
    }
    // The page ids above were already cut to 32 bits; refusing here, before the writer is created,
    // keeps wrapped addresses out of the file.
    if (at > 0xFFFFFFFFull)
        file.fail(Error::Kind::Value, QStringLiteral("CDX index would outgrow 4 GB"));

    // The directory: one leaf listing the tags in name order.
    std::vector<std::pair<QByteArray, std::uint32_t>> names;
    for (std::size_t t = 0; t < tags.size(); ++t) {
        // Names are cut or blank-padded to exactly 10 bytes, since keys in `raw` are found by
        // multiplying with the key length.
        QByteArray name = cp1251::encode(tags[t].name.toUpper()).left(10);
        name.append(QByteArray(10 - name.size(), ' '));
        names.emplace_back(name, std::uint32_t(headerAt[t]));
    }
    std::sort(names.begin(), names.end());
    SortedKeys dir;
    dir.keyLength = 10;
    for (std::size_t i = 0; i < names.size(); ++i) {
        dir.raw.insert(dir.raw.end(), names[i].first.begin(), names[i].first.end());
        dir.recs.push_back(names[i].second);
    }
    // Every entry is offered to the first leaf and each page would get the same id, so the result
    // is usable only as a single page, which is checked next.
    const BuiltTree dirTree = buildTree(
        dir.size(), [&](std::size_t) { return dir.size(); }, 40, true,
        [](std::size_t) { return std::uint32_t(kCdxHeader); });
    if (dirTree.pages.size() != 1 || dir.size() * (10 + 3) > std::size_t(kCdxKeyArea))
        file.fail(Error::Kind::Value, QStringLiteral("too many tags for one CDX directory node"));
    PageWriter out(file);
    putHeader(out.at(0, kCdxHeader), kCdxHeader, 10, 0xE0, QByteArray(), QByteArray());
    encodePage(BuiltView{dirTree.pages[0], dirTree, dir}, out.at(kCdxHeader, kCdxPage), 10, ' ',
               kCdxHeader);
    // Tags go out in the order their offsets were assigned, not in name order, because the
    // writer's offsets may only grow.
    for (std::size_t t = 0; t < tags.size(); ++t) {
        const SortedKeys& keys = *tags[t].keys;
        putHeader(out.at(headerAt[t], kCdxHeader), built[t].root, keys.keyLength, 0x60,
                  cp1251::encode(tags[t].keyExpression), QByteArray());
        for (const BuiltPage& page : built[t].pages) {
            // Leaves reuse the counts that decided how many entries they take, which saves
            // measuring the keys again; branches store whole keys and need no counts.
            if (page.leaf)
                encodePage(
                    PackedLeaf{{page, built[t], keys}, trailsOf[t].data(), commonsOf[t].data()},
                    out.at(page.id, kCdxPage), keys.keyLength, tags[t].fill, built[t].root);
            else
                encodePage(BuiltView{page, built[t], keys}, out.at(page.id, kCdxPage),
                           keys.keyLength, tags[t].fill, built[t].root);
        }
    }
    out.finish();
}

} // namespace pharm::table::detail
