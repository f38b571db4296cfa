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

#include <cstdint>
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
    std::uint32_t left = kNoPage, right = kNoPage;
    // The branch that leads here, once known: a page reached from two branches makes the
    // file a graph whose walks could revisit pages without end, so it counts as damage.
    std::uint32_t parent = kNoPage;
    std::pmr::vector<unsigned char> keys; // size() * keyLength
    std::pmr::vector<std::uint32_t> recs;
    std::pmr::vector<std::uint32_t> kids; // branches only
    bool dirty = false;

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
// order look one up at every step. Nodes and their entries are carved out of one pool that is
// released whole with the cache: a walk of the whole list holds tens of thousands of pages,
// and freeing them one by one, each a cache miss, costs about as much as reading them.
// Under AddressSanitizer every node is allocated and freed on its own instead, so that a
// pointer kept to a dropped page is still caught.
class PageCache {
public:
    explicit PageCache(std::uint32_t unit)
        : unit_(unit) {}
    ~PageCache() {
        // Pooled, a node owns nothing but memory of the pool: nothing to destroy one by one.
        if (!kPooled)
            for (Node* n : pages_)
                if (n)
                    discard(n);
    }
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    Node* find(std::uint32_t id) const {
        const std::size_t slot = id / unit_;
        return slot < pages_.size() ? pages_[slot] : nullptr;
    }
    // A new empty node for page `id`, not yet listed (see put).
    Node* make(std::uint32_t id) {
        void* at = memory()->allocate(sizeof(Node), alignof(Node));
        Node* n = new (at) Node(memory());
        n->id = id;
        return n;
    }
    // Lists a node from make() under its id.
    Node* put(Node* n) {
        const std::size_t slot = n->id / unit_;
        if (slot >= pages_.size())
            pages_.resize(slot + 1, nullptr);
        if (pages_[slot] && pages_[slot] != n)
            discard(pages_[slot]);
        pages_[slot] = n;
        return n;
    }
    // Frees a node from make() that is not listed.
    void discard(Node* n) {
        n->~Node();
        memory()->deallocate(n, sizeof(Node), alignof(Node));
    }
    void erase(std::uint32_t id) {
        const std::size_t slot = id / unit_;
        if (slot < pages_.size() && pages_[slot]) {
            discard(pages_[slot]);
            pages_[slot] = nullptr;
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

    std::uint32_t unit_;
    std::pmr::unsynchronized_pool_resource pool_;
    std::vector<Node*> pages_;
};

class BTree {
public:
    struct Step {
        Node* node;
        int index;
    };
    // A position on one entry; invalid after the tree changes (see generation()).
    struct Path {
        std::vector<Step> steps;
        bool valid() const { return !steps.empty(); }
    };

    explicit BTree(std::unique_ptr<PageStore> store);
    PageStore& store() { return *store_; }
    int keyLength() const { return keyLength_; }
    // Changes with every insert, remove and clear.
    std::uint64_t generation() const { return generation_; }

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

    const unsigned char* key(const Path& p) const;
    std::uint32_t record(const Path& p) const;

    void insert(const unsigned char* key, std::uint32_t rec);
    // False when the entry is not there.
    bool remove(const unsigned char* key, std::uint32_t rec);
    // One empty root leaf; the old pages are released.
    void clear();
    void flush();
    bool dirty() const;

    // Counts keys and levels by walking the tree (tools).
    std::uint64_t countKeys();
    int depth();

private:
    static constexpr int kMaxDepth = 40;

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
    // Records that a cached page now hangs below `parent`.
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
