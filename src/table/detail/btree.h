#pragma once
// The B+tree that NDX and CDX files share: keys of one fixed length in leaves, and in branches
// one entry per child holding the child's greatest key. Pages are read through a PageStore
// (the file format), cached, changed in memory and written back by flush().
//
// Keys are kept in a sortable form (unsigned byte order is key order): character keys as they
// are, numbers and dates as big-endian doubles with the sign bit flipped (all bits flipped for
// negatives). Equal keys are ordered by record number where the format keeps record numbers in
// branches (CDX), and kept together in any order otherwise (NDX).

#include "bigalloc.h"
#include "fileio.h"

#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <vector>

namespace pharm::table::detail {

constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;

// A page in memory. Its entries live in the memory of the tree's page cache (see PageCache).
struct Node {
    explicit Node(std::pmr::memory_resource* memory)
        : keys(memory)
        , recs(memory)
        , kids(memory) {}
    std::uint32_t id = kNoPage; // page address in the store's terms
    bool leaf = true;
    bool lastKeyKnown = true; // NDX branches do not store their last child's key
    bool dirty = false;
    bool used = false;        // looked up since the cache last passed it (see PageCache)
    std::uint32_t charge = 0; // the bytes the cache counts for it
    std::uint32_t left = kNoPage, right = kNoPage;
    std::pmr::vector<unsigned char> keys; // size() * keyLength
    std::pmr::vector<std::uint32_t> recs;
    std::pmr::vector<std::uint32_t> kids; // branches only

    int size() const { return int(recs.size()); }
};

// One tree's pages in a file.
class PageStore {
public:
    virtual ~PageStore() = default;
    virtual int keyLength() const = 0;
    // Branch entries carry record numbers (ties among equal keys are ordered by them).
    virtual bool branchRecords() const = 0;
    // Pages link to their neighbours on the same level.
    virtual bool siblings() const = 0;
    // Fills the empty `node` from its page; throws Error(Damaged) for a page that is not a
    // valid node.
    virtual void load(std::uint32_t id, Node& node) = 0;
    // The page image of a node (512 bytes) and writing it to its place.
    virtual void encode(const Node& node, unsigned char* page) const = 0;
    virtual void store(const Node& node) = 0;
    virtual bool fits(const Node& node) const = 0;
    virtual std::uint32_t allocate() = 0;
    virtual void release(std::uint32_t id) = 0;
    virtual std::uint32_t root() const = 0;
    virtual void setRoot(std::uint32_t id) = 0;
    // Writes what the file's header holds of this tree (root, page count).
    virtual void storeHeader() = 0;
    [[noreturn]] virtual void damaged(const char* what) const = 0;
    // Page ids are multiples of this (NDX block numbers 1, CDX byte offsets 512).
    virtual std::uint32_t pageUnit() const = 0;
};

// The pages of a tree held in memory, found by page number without hashing: walks in index
// order look one up at every step. Memory is bounded: over the bound, clean pages are given up
// in clock order (one looked up since the hand last passed it gets another round). Nodes and
// their entries are carved out of one pool, which hands the memory of a page given up to the
// next one read and is released whole with the cache. Under AddressSanitizer every node is
// allocated and freed on its own instead, so that a pointer kept to a dropped page is caught.
//
// What must outlive a page's eviction is kept beside the nodes, one word per page: the branch
// that leads to it, so that a page reached from two branches is still seen as damage.
class PageCache {
public:
    explicit PageCache(std::uint32_t unit)
        : shift_(unsigned(std::countr_zero(unit))) {}
    ~PageCache() {
        // Pooled, a node owns nothing but memory of the pool: nothing to destroy one by one.
        if (!kPooled) {
            for (Node* n : pages_)
                if (n)
                    discard(n);
            for (Node* n : spare_)
                discard(n);
        }
    }
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    Node* find(std::uint32_t id) const {
        const std::size_t slot = id >> shift_;
        return slot < pages_.size() ? pages_[slot] : nullptr;
    }
    // A new empty node for page `id`, not yet listed (see put).
    Node* make(std::uint32_t id) {
        Node* n;
        if (!spare_.empty()) {
            n = spare_.back();
            spare_.pop_back();
            spareBytes_ -= chargeOf(*n);
        } else {
            n = new (memory()->allocate(sizeof(Node), alignof(Node))) Node(memory());
        }
        n->id = id;
        return n;
    }
    // Lists a node from make() under its id.
    Node* put(Node* n) {
        const std::size_t slot = grow(n->id);
        if (pages_[slot] && pages_[slot] != n)
            drop(slot);
        pages_[slot] = n;
        n->charge = chargeOf(*n);
        bytes_ += n->charge;
        if (!queued_[slot]) {
            queued_[slot] = 1;
            clock_.push_back(std::uint32_t(slot));
        }
        return n;
    }
    // Counts a node's memory again after it changed.
    void recount(Node* n) {
        bytes_ -= n->charge;
        n->charge = chargeOf(*n);
        bytes_ += n->charge;
    }
    // Frees a node from make() that is not listed.
    void discard(Node* n) {
        n->~Node();
        memory()->deallocate(n, sizeof(Node), alignof(Node));
    }
    // A page that is gone from the tree: its node and what is known of it.
    void erase(std::uint32_t id) {
        const std::size_t slot = id >> shift_;
        if (slot < pages_.size()) {
            if (pages_[slot])
                drop(slot);
            parents_[slot] = kNoPage;
        }
    }

    std::uint32_t parent(std::uint32_t id) const {
        const std::size_t slot = id >> shift_;
        return slot < parents_.size() ? parents_[slot] : kNoPage;
    }
    void setParent(std::uint32_t id, std::uint32_t parent) { parents_[grow(id)] = parent; }

    std::size_t bytes() const { return bytes_; }
    // Gives up clean pages other than `keep` until the nodes take at most `target` bytes or
    // every page has been passed twice; up to `spares` bytes of the nodes stay for the pages
    // read next.
    void evict(std::size_t target, std::uint32_t keep, std::size_t spares) {
        spareLimit_ = spares;
        for (std::size_t left = clock_.size() * 2; bytes_ > target && left > 0 && !clock_.empty();
             --left) {
            const std::uint32_t slot = clock_.front();
            clock_.pop_front();
            Node* n = pages_[slot];
            if (!n) {
                queued_[slot] = 0;
                continue;
            }
            if (n->dirty || n->used || n->id == keep) {
                n->used = false;
                clock_.push_back(slot);
                continue;
            }
            queued_[slot] = 0;
            bytes_ -= n->charge;
            pages_[slot] = nullptr;
            spare(n);
        }
    }

private:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kPooled = false;
#else
    static constexpr bool kPooled = true;
#endif
    std::pmr::memory_resource* memory() {
        return kPooled ? static_cast<std::pmr::memory_resource*>(&pool_)
                       : std::pmr::new_delete_resource();
    }
    // What the pool hands out for a node: its blocks come in sizes of about powers of two.
    static std::uint32_t chargeOf(const Node& n) {
        const auto block = [](std::size_t bytes) { return bytes ? std::bit_ceil(bytes) : 0; };
        return std::uint32_t(block(sizeof(Node)) + block(n.keys.capacity()) +
                             block(n.recs.capacity() * sizeof(std::uint32_t)) +
                             block(n.kids.capacity() * sizeof(std::uint32_t)));
    }
    std::size_t grow(std::uint32_t id) {
        const std::size_t slot = id >> shift_;
        if (slot >= pages_.size()) {
            pages_.resize(slot + 1, nullptr);
            parents_.resize(slot + 1, kNoPage);
            queued_.resize(slot + 1, 0);
        }
        return slot;
    }
    // A walk beyond the bound gives up a page for every one it reads: the node given up, its
    // entries' memory included, serves a page read next instead of going back to the pool.
    // Under AddressSanitizer it is freed, so that a pointer kept to it is caught.
    void spare(Node* n) {
        const std::size_t bytes = chargeOf(*n);
        if (!kPooled || spareBytes_ + bytes > spareLimit_) {
            discard(n);
            return;
        }
        spareBytes_ += bytes;
        n->leaf = true;
        n->lastKeyKnown = true;
        n->dirty = n->used = false;
        n->charge = 0;
        n->left = n->right = kNoPage;
        n->keys.clear();
        n->recs.clear();
        n->kids.clear();
        spare_.push_back(n);
    }
    void drop(std::size_t slot) {
        Node* n = pages_[slot];
        bytes_ -= n->charge;
        discard(n);
        pages_[slot] = nullptr;
    }

    unsigned shift_;
    std::pmr::unsynchronized_pool_resource pool_;
    std::vector<Node*> pages_;
    std::vector<std::uint32_t> parents_; // by slot, kept when the node is given up
    std::vector<unsigned char> queued_;  // by slot: listed in clock_
    std::deque<std::uint32_t> clock_;    // slots in the order the hand passes them
    std::size_t bytes_ = 0;
    std::vector<Node*> spare_;
    std::size_t spareBytes_ = 0, spareLimit_ = 0;
};

class BTree {
public:
    // One level of a position: the page by its id, so that a position outlives the page's
    // eviction (the page is read again, through its parent, when the position next needs it).
    struct Step {
        std::uint32_t page;
        int index;
    };
    // A position on one entry; invalid after the tree changes (see generation()).
    struct Path {
        std::vector<Step> steps;
        bool valid() const { return !steps.empty(); }
    };

    // Memory for the pages held when the opener names none.
    static constexpr std::size_t kDefaultPageBytes = std::size_t(16) << 20;

    explicit BTree(std::unique_ptr<PageStore> store);
    PageStore& store() { return *store_; }
    int keyLength() const { return keyLength_; }
    // Changes with every insert, remove and clear.
    std::uint64_t generation() const { return generation_; }
    // The memory the pages held may take (0: the default). Pages changed and not yet flushed
    // are held beyond it.
    void setPageBytes(std::size_t bytes);
    std::size_t pageBytes() const { return bound_; }
    // What the pages held take now.
    std::size_t heldBytes() const { return cache_.bytes(); }

    // Positioning: false (and an invalid path) when there is no such entry.
    bool first(Path& p);
    bool last(Path& p);
    bool next(Path& p);
    bool prior(Path& p);
    // The first entry whose key's first `length` bytes are not less than `key`'s; with
    // `rec` != 0, ties on the whole key are ordered by record number too.
    bool seek(Path& p, const unsigned char* key, int length, std::uint32_t rec = 0);
    // The entry of (key, rec) exactly.
    bool find(Path& p, const unsigned char* key, std::uint32_t rec);

    // The key is valid until the next call that moves any path of this tree.
    const unsigned char* key(Path& p) { return keyAt(tail(p), p.steps.back().index); }
    std::uint32_t record(Path& p) { return tail(p)->recs[std::size_t(p.steps.back().index)]; }
    // The records of the leaf `p` stands in, as key() is valid.
    const std::pmr::vector<std::uint32_t>& leafRecords(Path& p) { return tail(p)->recs; }

    void insert(const unsigned char* key, std::uint32_t rec);
    // False when the entry is not there.
    bool remove(const unsigned char* key, std::uint32_t rec);
    void flush();
    bool dirty() const;

    // Counts keys and levels by walking the tree (tools).
    std::uint64_t countKeys();
    int depth();

private:
    static constexpr int kMaxDepth = 40;

    // Pages are given up only here, between operations, when no node is in use but through
    // paths.
    void trim() {
        if (cache_.bytes() > trimAt_)
            evict();
    }
    void evict();
    // The node at one level of a path, read again through its parent when it was given up.
    Node* at(Path& p, std::size_t level) {
        if (Node* n = cache_.find(p.steps[level].page))
            return n;
        return reload(p, level);
    }
    // The node of the path's last step: its leaf, or while climbing the branch reached.
    Node* tail(Path& p) { return at(p, p.steps.size() - 1); }
    Node* reload(Path& p, std::size_t level);
    bool advance(Path& p);
    Node* root();
    Node* get(std::uint32_t id);
    Node* child(Node* parent, int i);
    void fixRightSpine();
    int compare(const unsigned char* a, std::uint32_t ra, const unsigned char* b, std::uint32_t rb,
                int length, bool useRec) const;
    void descendLeftmost(Path& p, Node* from);
    void descendRightmost(Path& p, Node* from);
    bool skipEmptyForward(Path& p);
    bool skipEmptyBackward(Path& p);
    void lowerBound(Path& p, const unsigned char* key, int length, std::uint32_t rec, bool useRec);

    // Entry helpers.
    const unsigned char* keyAt(const Node* n, int i) const {
        return n->keys.data() + std::size_t(i) * std::size_t(keyLength_);
    }
    void insertEntry(Node* n, int i, const unsigned char* key, std::uint32_t rec,
                     std::uint32_t kid);
    void eraseEntry(Node* n, int i);
    void moveEntry(Node* from, int fi, Node* to, int ti);
    // Records that a page now hangs below `parent`.
    void adopt(Node* parent, std::uint32_t kid);
    // Sets parent's entry i to describe `child` (its greatest key and record).
    void describe(Node* parent, int i, Node* child);
    Node* newNode(bool leaf);
    void dropNode(Node* n);
    Node* split(Node* n);
    void repair(Path& p);
    void fixSingleChild(Node* parent, int pi, Node* node);
    void setRootNode(Node* n);
    void touch(Node* n) {
        if (!n->dirty) {
            n->dirty = true;
            dirty_.push_back(n->id);
        }
    }

    std::unique_ptr<PageStore> store_;
    int keyLength_;
    bool useRecs_;
    PageCache cache_;
    std::vector<std::uint32_t> dirty_; // pages touched since the last flush
    std::uint64_t generation_ = 0;
    bool spineFixed_ = false;
    std::size_t bound_ = kDefaultPageBytes;
    // The held bytes at which trim() evicts: above the bound after an eviction that found
    // too few clean pages, so that edits between flushes do not pass every page at each step.
    std::size_t trimAt_ = kDefaultPageBytes;
};

// Throws through `store` when a branch lists one child twice.
void checkDistinctChildren(const Node& node, const PageStore& store);

// Keys in index order with the record of each.
struct SortedKeys {
    int keyLength = 0;
    BigVector<unsigned char> raw;  // the keys in key order, keyLength bytes each
    BigVector<std::uint32_t> recs; // the record of each key
    // When not empty, raw holds each key once and entry i has the key ids[i] of raw.
    BigVector<std::uint32_t> ids;
    std::size_t size() const { return recs.size(); }
    const unsigned char* key(std::size_t i) const {
        return raw.data() + (ids.empty() ? i : std::size_t(ids[i])) * std::size_t(keyLength);
    }
    std::uint32_t rec(std::size_t i) const { return recs[i]; }
};

// Reads pages through a few blocks of the file held in memory: a walk over a tree loads
// thousands of pages, and one read each (with the size check it needs) costs more than the
// walk. A freshly built tree lies in the file level by level, so a walk draws on one block per
// level. Writes through the owner go through wrote(), which keeps the blocks in step.
class PageReader {
public:
    explicit PageReader(File& file)
        : file_(file) {}
    // The n bytes at `offset`, valid until the next call; nullptr when the file ends first.
    const unsigned char* read(std::uint64_t offset, std::size_t n);
    void wrote(std::uint64_t offset, const void* data, std::size_t n);

private:
    static constexpr std::size_t kBlock = 32 * 1024;
    static constexpr std::size_t kBlocks = 16;
    struct Block {
        std::uint64_t start = 0;
        std::size_t have = 0; // bytes read; fewer than kBlock at the end of the file
        std::uint64_t used = 0;
        std::vector<unsigned char> bytes;
    };
    File& file_;
    std::vector<Block> blocks_;
    std::uint64_t clock_ = 0;
};

// Writes a file front to back through a small buffer, a page at a time: cheaper than one
// buffer as big as the file (the pages stay in the cache, no fresh memory to fault in).
class PageWriter {
public:
    explicit PageWriter(File& file)
        : file_(file)
        , buf_(kBuffer) {}
    // Zeroed bytes [offset, offset + n) to fill; offsets only grow.
    unsigned char* at(std::uint64_t offset, std::size_t n);
    // Writes the rest and cuts the file to its new size.
    void finish();

private:
    static constexpr std::size_t kBuffer = 1 << 20;
    void drain();
    File& file_;
    std::vector<unsigned char> buf_;
    std::uint64_t start_ = 0; // file offset of buf_[0]
    std::size_t used_ = 0;
};

// The shape of a tree built in one pass from sorted keys: each leaf takes `leafTake(i)` entries
// from entry i on, branches up to `branchCapacity` children (never a lone child), level by level.
// The n-th page built gets the id `idOf(n)`; leaves come first and the root last.
struct BuiltPage {
    std::uint32_t id = kNoPage;
    bool leaf = true;
    std::size_t first = 0, count = 0; // leaf: entries; branch: positions in BuiltTree::children
    std::size_t last = 0;             // the entry holding the page's greatest key
    std::uint32_t left = kNoPage, right = kNoPage;
};
struct BuiltTree {
    std::vector<BuiltPage> pages;
    std::vector<std::size_t> children; // page indexes
    std::uint32_t root = kNoPage;
};
BuiltTree buildTree(std::size_t entries, const std::function<std::size_t(std::size_t)>& leafTake,
                    int branchCapacity, bool siblings,
                    const std::function<std::uint32_t(std::size_t)>& idOf);

// One page's entries, as the page encoders of the formats read them.
struct NodeView {
    const Node& n;
    int keyLength;
    bool leaf() const { return n.leaf; }
    int count() const { return n.size(); }
    std::uint32_t id() const { return n.id; }
    std::uint32_t left() const { return n.left; }
    std::uint32_t right() const { return n.right; }
    const unsigned char* key(int i) const {
        return n.keys.data() + std::size_t(i) * std::size_t(keyLength);
    }
    std::uint32_t rec(int i) const { return n.recs[std::size_t(i)]; }
    std::uint32_t kid(int i) const { return n.kids[std::size_t(i)]; }
};

struct BuiltView {
    const BuiltPage& p;
    const BuiltTree& t;
    const SortedKeys& s;
    bool leaf() const { return p.leaf; }
    int count() const { return int(p.count); }
    std::uint32_t id() const { return p.id; }
    std::uint32_t left() const { return p.left; }
    std::uint32_t right() const { return p.right; }
    std::size_t entry(int i) const {
        return p.leaf ? p.first + std::size_t(i)
                      : t.pages[t.children[p.first + std::size_t(i)]].last;
    }
    const unsigned char* key(int i) const { return s.key(entry(i)); }
    std::uint32_t rec(int i) const { return s.rec(entry(i)); }
    std::uint32_t kid(int i) const { return t.pages[t.children[p.first + std::size_t(i)]].id; }
};

} // namespace pharm::table::detail
