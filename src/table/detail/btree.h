#pragma once
// The B+tree that NDX and CDX files share: keys of one fixed length in leaves, and in branches
// one entry per child holding the child's greatest key. Pages are read through a PageStore
// (the file format), cached, changed in memory and written back by flush().
//
// Keys are kept in a sortable form (unsigned byte order is key order): character keys as they
// are, numbers and dates as big-endian doubles with the sign bit flipped (all bits flipped for
// negatives). Equal keys are ordered by record number where the format keeps record numbers in
// branches (CDX), and kept together in any order otherwise (NDX).

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace pharm::table::detail {

constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;

struct Node {
    std::uint32_t id = kNoPage; // page address in the store's terms
    bool leaf = true;
    bool lastKeyKnown = true; // NDX branches do not store their last child's key
    std::uint32_t left = kNoPage, right = kNoPage;
    // The branch that leads here, once known: a page reached from two branches makes the
    // file a graph whose walks could revisit pages without end, so it counts as damage.
    std::uint32_t parent = kNoPage;
    std::vector<unsigned char> keys; // size() * keyLength
    std::vector<std::uint32_t> recs;
    std::vector<std::uint32_t> kids; // branches only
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
    // Throws Error(Damaged) for a page that is not a valid node.
    virtual std::unique_ptr<Node> load(std::uint32_t id) = 0;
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
    void touch(Node* n) { n->dirty = true; }

    std::unique_ptr<PageStore> store_;
    int keyLength_;
    bool useRecs_;
    std::unordered_map<std::uint32_t, std::unique_ptr<Node>> cache_;
    std::uint64_t generation_ = 0;
    bool spineFixed_ = false;
};

// Keys with their record numbers, in index order.
struct SortedKeys {
    int keyLength = 0;
    std::vector<unsigned char> keys; // in order
    std::vector<std::uint32_t> recs;
    std::size_t size() const { return recs.size(); }
    const unsigned char* key(std::size_t i) const {
        return keys.data() + i * std::size_t(keyLength);
    }
};

// Throws through `store` when a branch lists one child twice.
void checkDistinctChildren(const Node& node, const PageStore& store);

// Building a tree in one pass from sorted entries: each leaf takes `leafTake(i)` entries from
// entry i on, branches up to `branchCapacity` children (never a lone child), level by level.
// The n-th page built gets the id `idOf(n)`; leaves come first and the root last.
struct BuiltTree {
    std::vector<Node> pages;
    std::uint32_t root = kNoPage;
};
BuiltTree buildTree(const SortedKeys& keys, const std::function<std::size_t(std::size_t)>& leafTake,
                    int branchCapacity, bool siblings,
                    const std::function<std::uint32_t(std::size_t)>& idOf);

} // namespace pharm::table::detail
