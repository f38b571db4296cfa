/*
 * Keeps (key, record) entries in order in a tree of pages, where a branch entry holds the last key
 * of the child it leads to. A Path lists page ids and indexes from the root to a leaf; searches
 * build one, and stepping moves it from leaf to leaf. insert() and remove() change one leaf, and
 * repair() then carries the effect up the same path. Nodes come from the cache or are loaded from
 * the store, and changed ones wait there until flush(). The last part reads pages by block, writes
 * them in ascending order and plans the pages of a tree built in one go.
 */
#include "btree.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <QString>

namespace pharm::table::detail {

namespace {
// Unique across trees, so a path kept from a replaced tree never looks current.
std::uint64_t nextGeneration() {
    // Atomic because trees in different threads share the counter. It starts at 1, so 0 is not
    // handed out as a generation.
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1);
}
} // namespace

// Members are initialised in the order of their declaration, not of this list. The others read
// store_, so it must be declared before them.
BTree::BTree(std::unique_ptr<PageStore> store)
    : store_(std::move(store))
    , keyLength_(store_->keyLength())
    , useRecs_(store_->branchRecords())
    , cache_(store_->pageUnit())
    , generation_(nextGeneration()) {}

// Zero selects the default bound. The new bound takes effect through trimAt_, not by evicting
// here.
void BTree::setPageBytes(std::size_t bytes) {
    bound_ = bytes ? bytes : kDefaultPageBytes;
    trimAt_ = bound_;
}

void BTree::evict() {
    // Down to a little under the bound, so that a walk evicts in batches, not at every page.
    const std::size_t target = bound_ - bound_ / 8;
    // What is given up serves the pages read until the next eviction.
    cache_.evict(target, store_->root(), bound_ - target);
    // If the cache could not get down to the target, the next eviction waits for a quarter of the
    // bound more, or each further page would set off another fruitless one. With a bound of 80 the
    // target is 70: if 90 remain, the next limit is 110, otherwise it is 80.
    trimAt_ = cache_.bytes() > target ? cache_.bytes() + bound_ / 4 : bound_;
}

Node* BTree::reload(Path& p, std::size_t level) {
    const std::uint32_t id = p.steps[level].page;
    if (level > 0) {
        // Through the parent, as the descent went: what the parent knows of the page (its
        // last key in NDX branches, that it leads there) is applied again.
        Node* parent = at(p, level - 1);
        const int i = p.steps[level - 1].index;
        if (!parent->leaf && i >= 0 && i < parent->size() && parent->kids[std::size_t(i)] == id)
            return child(parent, i);
    }
    // Used for the root, and when the parent no longer lists this page at the index the path
    // remembers.
    return get(id);
}

Node* BTree::get(std::uint32_t id) {
    if (Node* n = cache_.find(id)) {
        n->used = true;
        return n;
    }
    Node* n = cache_.make(id);
    // A page that fails to load never enters the cache, whatever the failure.
    struct Discard {
        // Holds the new node until loading has succeeded. If load() throws, the destructor gives
        // the node back; clearing the pointer afterwards leaves it to the cache.
        PageCache& cache;
        Node* node;
        ~Discard() {
            if (node)
                cache.discard(node);
        }
    } discard{cache_, n};
    store_->load(id, *n);
    discard.node = nullptr;
    n->id = id;
    return cache_.put(n);
}

// The right spine is completed before the first descent can compare its keys. fixRightSpine() uses
// get() and not root(), so it does not call back into here.
Node* BTree::root() {
    if (!spineFixed_) {
        spineFixed_ = true;
        fixRightSpine();
    }
    return get(store_->root());
}

// NDX branches leave their last child's key unstated; below the root it is the key the
// parent holds for the branch, and on the right spine it is the greatest key of all.
void BTree::fixRightSpine() {
    // Follows the last child down to the last leaf, collecting the branches on the way, then
    // copies that leaf's last key and record into those whose last key is unknown.
    std::vector<Node*> spine;
    Node* n = get(store_->root());
    while (!n->leaf) {
        spine.push_back(n);
        if (int(spine.size()) > kMaxDepth)
            store_->damaged("index tree is deeper than any valid one");
        Node* c = get(n->kids.back());
        if (std::find(spine.begin(), spine.end(), c) != spine.end())
            store_->damaged("index pages form a loop");
        n = c;
    }
    // An empty last leaf has no key to pass up, so the branches stay as they are.
    if (n->size() == 0)
        return;
    for (Node* b : spine) {
        if (!b->lastKeyKnown) {
            std::memcpy(b->keys.data() + std::size_t(b->size() - 1) * std::size_t(keyLength_),
                        keyAt(n, n->size() - 1), std::size_t(keyLength_));
            b->recs.back() = n->recs.back();
            b->lastKeyKnown = true;
        }
    }
}

// Descents go through here rather than get(), so that a page is checked against the place it was
// reached from. The parent recorded at the first visit must be the parent at later ones; code that
// moves a child to another branch therefore has to call adopt() or setParent().
Node* BTree::child(Node* parent, int i) {
    Node* c = get(parent->kids[std::size_t(i)]);
    if (c == parent || c->id == store_->root())
        store_->damaged("index page points at itself or at the root");
    const std::uint32_t above = cache_.parent(c->id);
    if (above == kNoPage)
        cache_.setParent(c->id, parent->id);
    else if (above != parent->id)
        store_->damaged("index page is reached from two branches");
    // Entry i of the parent holds the greatest key below this child, which is just the key the
    // child leaves unstated.
    if (!c->leaf && !c->lastKeyKnown && c->size() > 0) {
        std::memcpy(c->keys.data() + std::size_t(c->size() - 1) * std::size_t(keyLength_),
                    keyAt(parent, i), std::size_t(keyLength_));
        c->recs.back() = parent->recs[std::size_t(i)];
        c->lastKeyKnown = true;
    }
    return c;
}

// Orders by key bytes, then by record number if asked. With a length below the full key length it
// is a prefix test and records are ignored: for keys of 10 bytes and a length of 4, entries
// sharing those 4 bytes count as equal.
int BTree::compare(const unsigned char* a, std::uint32_t ra, const unsigned char* b,
                   std::uint32_t rb, int length, bool useRec) const {
    const int c = std::memcmp(a, b, std::size_t(length));
    if (c != 0 || !useRec || length < keyLength_)
        return c;
    // Compared rather than subtracted, because an unsigned difference would wrap.
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

namespace {
// Tests the path before adding to it, so a descent through damaged pages ends with an error
// instead of going round forever.
void pushChecked(BTree::Path& p, const Node* n, int index, PageStore& store) {
    for (const BTree::Step& s : p.steps)
        if (s.page == n->id)
            store.damaged("index pages form a loop");
    if (p.steps.size() > 40)
        store.damaged("index tree is deeper than any valid one");
    p.steps.push_back({n->id, index});
}
} // namespace

void BTree::descendLeftmost(Path& p, Node* n) {
    for (;;) {
        pushChecked(p, n, 0, *store_);
        if (n->leaf)
            return;
        n = child(n, 0);
    }
}

// In an empty leaf the index becomes -1, which skipEmptyBackward() takes as standing before the
// first entry.
void BTree::descendRightmost(Path& p, Node* n) {
    for (;;) {
        pushChecked(p, n, n->size() - 1, *store_);
        if (n->leaf)
            return;
        n = child(n, n->size() - 1);
    }
}

// Turns a position past the end of a leaf into the next real entry, or empties the path and
// returns false at the end of the tree. From index 3 in a leaf of 3 entries, below child 0 of 2,
// it drops the leaf step, moves the branch step to 1 and lands on entry 0 of that child. The loop
// repeats because that leaf may be empty too.
bool BTree::skipEmptyForward(Path& p) {
    for (;;) {
        if (p.steps.empty())
            return false;
        if (p.steps.back().index < tail(p)->size())
            return true;
        // climb to a branch with a next child
        p.steps.pop_back();
        while (!p.steps.empty() && p.steps.back().index + 1 >= tail(p)->size())
            p.steps.pop_back();
        if (p.steps.empty())
            return false;
        Node* b = tail(p);
        const int i = ++p.steps.back().index;
        descendLeftmost(p, child(b, i));
    }
}

// The mirror of skipEmptyForward(): it climbs to a branch with an earlier child and goes down that
// child's right edge.
bool BTree::skipEmptyBackward(Path& p) {
    for (;;) {
        if (p.steps.empty())
            return false;
        const int here = p.steps.back().index;
        if (here >= 0 && here < tail(p)->size())
            return true;
        p.steps.pop_back();
        while (!p.steps.empty() && p.steps.back().index <= 0)
            p.steps.pop_back();
        if (p.steps.empty())
            return false;
        Node* b = tail(p);
        const int i = --p.steps.back().index;
        descendRightmost(p, child(b, i));
    }
}

bool BTree::first(Path& p) {
    trim();
    p.steps.clear();
    descendLeftmost(p, root());
    return skipEmptyForward(p);
}

bool BTree::last(Path& p) {
    trim();
    p.steps.clear();
    descendRightmost(p, root());
    return skipEmptyBackward(p);
}

bool BTree::next(Path& p) {
    trim();
    return advance(p);
}

// The step of next() without trim(), for find(), which has already trimmed before its search.
bool BTree::advance(Path& p) {
    if (p.steps.empty())
        return false;
    ++p.steps.back().index;
    return skipEmptyForward(p);
}

bool BTree::prior(Path& p) {
    trim();
    if (p.steps.empty())
        return false;
    --p.steps.back().index;
    return skipEmptyBackward(p);
}

// Leaves the path at the place where the entry belongs, which may be one past the end of the leaf;
// callers that need a real entry follow with skipEmptyForward(). In a branch with last keys 10, 20
// and 30, a search for 15 goes to child 1.
void BTree::lowerBound(Path& p, const unsigned char* key, int length, std::uint32_t rec,
                       bool useRec) {
    p.steps.clear();
    Node* n = root();
    for (;;) {
        // binary search: first entry not less than (key, rec)
        int lo = 0, hi = n->size();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            // Record numbers count in branches only if the store keeps them in order there;
            // otherwise branches are searched by key alone.
            if (compare(keyAt(n, mid), n->recs[std::size_t(mid)], key, rec, length,
                        useRec && (n->leaf || useRecs_)) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (n->leaf) {
            pushChecked(p, n, lo, *store_);
            return;
        }
        // A key above the whole branch goes to the last child. insert() can then append it there,
        // and repair() raises the last keys above.
        if (lo == n->size())
            lo = n->size() - 1;
        pushChecked(p, n, lo, *store_);
        n = child(n, lo);
    }
}

// Finds the first entry at or after the key, so true does not mean that the key itself matched.
// Record 0 stands for no record, and a key longer than the tree's is cut to its length.
bool BTree::seek(Path& p, const unsigned char* key, int length, std::uint32_t rec) {
    trim();
    lowerBound(p, key, std::min(length, keyLength_), rec, rec != 0 && useRecs_);
    return skipEmptyForward(p);
}

// First tries a direct search by key and record. If that fails, or the tree does not order by
// record, it walks the run of equal keys from its start, which takes time in proportion to the
// number of duplicates.
bool BTree::find(Path& p, const unsigned char* key, std::uint32_t rec) {
    trim();
    if (useRecs_) {
        lowerBound(p, key, keyLength_, rec, true);
        if (skipEmptyForward(p) && std::memcmp(this->key(p), key, std::size_t(keyLength_)) == 0 &&
            record(p) == rec)
            return true;
    }
    // Equal keys in any record order: walk them all.
    lowerBound(p, key, keyLength_, 0, false);
    if (!skipEmptyForward(p))
        return false;
    while (std::memcmp(this->key(p), key, std::size_t(keyLength_)) == 0) {
        if (record(p) == rec)
            return true;
        if (!advance(p))
            return false;
    }
    return false;
}

// Keys lie end to end in one array, so entry 3 with keys of 8 bytes starts at byte 24. The three
// arrays must keep the same order; kid is ignored in a leaf. The parent's entry is not updated
// here.
void BTree::insertEntry(Node* n, int i, const unsigned char* key, std::uint32_t rec,
                        std::uint32_t kid) {
    const std::size_t k = std::size_t(keyLength_);
    n->keys.insert(n->keys.begin() + std::ptrdiff_t(std::size_t(i) * k), key, key + k);
    n->recs.insert(n->recs.begin() + i, rec);
    if (!n->leaf)
        n->kids.insert(n->kids.begin() + i, kid);
    touch(n);
}

void BTree::eraseEntry(Node* n, int i) {
    const std::size_t k = std::size_t(keyLength_);
    const auto at = n->keys.begin() + std::ptrdiff_t(std::size_t(i) * k);
    n->keys.erase(at, at + std::ptrdiff_t(k));
    n->recs.erase(n->recs.begin() + i);
    if (!n->leaf)
        n->kids.erase(n->kids.begin() + i);
    touch(n);
}

void BTree::adopt(Node* parent, std::uint32_t kid) {
    // Whether or not the page is held: one given up keeps its parent.
    cache_.setParent(kid, parent ? parent->id : kNoPage);
}

void BTree::moveEntry(Node* from, int fi, Node* to, int ti) {
    // The key is copied out first, because erasing the entry shifts the bytes that keyAt() points
    // to.
    std::vector<unsigned char> key(keyAt(from, fi), keyAt(from, fi) + keyLength_);
    const std::uint32_t rec = from->recs[std::size_t(fi)];
    const std::uint32_t kid = from->leaf ? 0 : from->kids[std::size_t(fi)];
    eraseEntry(from, fi);
    insertEntry(to, ti, key.data(), rec, kid);
    if (!to->leaf)
        adopt(to, kid);
}

// Brings the parent's entry i into line with the child's last key, record and id. It compares
// first, so that an unchanged parent is not marked for writing. An empty child has no last key,
// and its entry is left alone.
void BTree::describe(Node* parent, int i, Node* c) {
    if (c->size() == 0)
        return;
    unsigned char* dst = parent->keys.data() + std::size_t(i) * std::size_t(keyLength_);
    const unsigned char* src = keyAt(c, c->size() - 1);
    const std::uint32_t rec = c->recs.back();
    if (std::memcmp(dst, src, std::size_t(keyLength_)) != 0 ||
        parent->recs[std::size_t(i)] != rec || parent->kids[std::size_t(i)] != c->id) {
        std::memcpy(dst, src, std::size_t(keyLength_));
        parent->recs[std::size_t(i)] = rec;
        parent->kids[std::size_t(i)] = c->id;
        touch(parent);
    }
}

Node* BTree::newNode(bool leaf) {
    Node* p = cache_.put(cache_.make(store_->allocate()));
    p->leaf = leaf;
    touch(p);
    return p;
}

// Joins the left and right neighbours before the page is released. The entry in the parent is the
// caller's to remove. The id is copied because the node is gone once the cache erases it.
void BTree::dropNode(Node* n) {
    if (store_->siblings()) {
        if (n->left != kNoPage) {
            Node* l = get(n->left);
            l->right = n->right;
            touch(l);
        }
        if (n->right != kNoPage) {
            Node* r = get(n->right);
            r->left = n->left;
            touch(r);
        }
    }
    const std::uint32_t id = n->id;
    store_->release(id);
    cache_.erase(id);
}

// Moves the upper half into a new right-hand page and returns it; the caller must enter that page
// in the parent. Of 5 entries the old page keeps 2 and the new one gets 3, before any shifting for
// size.
Node* BTree::split(Node* n) {
    Node* sib = newNode(n->leaf);
    const int total = n->size();
    const int m = total / 2;
    // Move the upper half in one go, then nudge the split until both halves fit.
    const std::size_t k = std::size_t(keyLength_);
    sib->keys.assign(n->keys.begin() + std::ptrdiff_t(std::size_t(m) * k), n->keys.end());
    sib->recs.assign(n->recs.begin() + m, n->recs.end());
    n->keys.resize(std::size_t(m) * k);
    n->recs.resize(std::size_t(m));
    if (!n->leaf) {
        sib->kids.assign(n->kids.begin() + m, n->kids.end());
        n->kids.resize(std::size_t(m));
    }
    while (!store_->fits(*n) && n->size() > 1)
        moveEntry(n, n->size() - 1, sib, 0);
    while (!store_->fits(*sib) && sib->size() > 1)
        moveEntry(sib, 0, n, n->size());
    // Moving entries left may have overfilled the first page again, so both are tested once more.
    if (!store_->fits(*n) || !store_->fits(*sib))
        store_->damaged("index key does not fit a page");
    cache_.setParent(sib->id, cache_.parent(n->id));
    // The moved children now belong to the new page; without this, child() would report them as
    // reached from two branches.
    if (!sib->leaf)
        for (std::uint32_t kid : sib->kids)
            adopt(sib, kid);
    if (store_->siblings()) {
        sib->left = n->id;
        sib->right = n->right;
        if (n->right != kNoPage) {
            Node* r = get(n->right);
            r->left = sib->id;
            touch(r);
        }
        n->right = sib->id;
    }
    touch(n);
    touch(sib);
    return sib;
}

void BTree::setRootNode(Node* n) {
    const std::uint32_t old = store_->root();
    store_->setRoot(n->id);
    touch(n);
    if (Node* o = cache_.find(old))
        touch(o); // loses its root mark
}

// Handles a branch left with one child: its entry goes to the neighbour and the branch disappears,
// or, if that overfills the neighbour, one more entry comes back with it. The left neighbour is
// preferred; the parent must have at least two children.
void BTree::fixSingleChild(Node* parent, int pi, Node* node) {
    const bool left = pi > 0;
    const int ni = left ? pi - 1 : pi + 1;
    Node* nb = child(parent, ni);
    if (nb->leaf != node->leaf)
        store_->damaged("index pages of one level are mixed leaves and branches");
    if (left)
        moveEntry(node, 0, nb, nb->size());
    else
        moveEntry(node, 0, nb, 0);
    if (store_->fits(*nb)) {
        // Erasing entry pi shifts the later ones down, so a right neighbour that stood at pi + 1
        // is now at pi, and is described there.
        eraseEntry(parent, pi);
        describe(parent, left ? ni : pi, nb);
        dropNode(node);
        return;
    }
    // The neighbour is full: undo, and borrow one of its entries instead.
    if (left) {
        // The entry just handed over comes back first, then the neighbour's own last entry goes in
        // front of it, which keeps the key order.
        moveEntry(nb, nb->size() - 1, node, 0);
        moveEntry(nb, nb->size() - 1, node, 0);
        describe(parent, ni, nb);
        describe(parent, pi, node);
    } else {
        moveEntry(nb, 0, node, 0);
        moveEntry(nb, 0, node, node->size());
        describe(parent, pi, node);
        describe(parent, ni, nb);
    }
}

// Works from the leaf up to the root, because mending one level may add, remove or change an entry
// in the level above, which the next round then examines. Afterwards the path may no longer match
// the tree, and the callers drop it.
void BTree::repair(Path& p) {
    for (int level = int(p.steps.size()) - 1; level >= 0; --level) {
        Node* node = at(p, std::size_t(level));
        if (level == 0) {
            if (!store_->fits(*node)) {
                Node* sib = split(node);
                Node* r = newNode(false);
                // Placeholder keys: the describe() calls below overwrite them with the real last
                // keys of the two halves.
                std::vector<unsigned char> zero(std::size_t(keyLength_), 0);
                insertEntry(r, 0, zero.data(), 0, node->id);
                insertEntry(r, 1, zero.data(), 0, sib->id);
                describe(r, 0, node);
                describe(r, 1, sib);
                cache_.setParent(node->id, r->id);
                cache_.setParent(sib->id, r->id);
                setRootNode(r);
            } else {
                Node* r = node;
                // A root with one child is replaced by that child, once per level if need be. The
                // child is fetched before dropNode(), which frees the branch that names it.
                while (!r->leaf && r->size() == 1) {
                    Node* c = child(r, 0);
                    dropNode(r);
                    cache_.setParent(c->id, kNoPage);
                    setRootNode(c);
                    r = c;
                }
                if (!r->leaf && r->size() == 0) {
                    r->leaf = true;
                    r->kids.clear();
                    touch(r);
                }
            }
            break;
        }
        Node* parent = at(p, std::size_t(level - 1));
        const int pi = p.steps[std::size_t(level - 1)].index;
        if (node->size() == 0) {
            // This may leave the parent empty or with one child, which the next round deals with.
            eraseEntry(parent, pi);
            dropNode(node);
            continue;
        }
        if (!store_->fits(*node)) {
            Node* sib = split(node);
            // The first half lost its greatest keys to the new page, so its entry has to be
            // lowered before the second is entered behind it.
            describe(parent, pi, node);
            std::vector<unsigned char> zero(std::size_t(keyLength_), 0);
            insertEntry(parent, pi + 1, zero.data(), 0, sib->id);
            describe(parent, pi + 1, sib);
            continue;
        }
        // With no second child in the parent there is no neighbour to join, so the case is left to
        // the levels above.
        if (!node->leaf && node->size() == 1 && parent->size() >= 2) {
            fixSingleChild(parent, pi, node);
            continue;
        }
        describe(parent, pi, node);
    }
}

void BTree::insert(const unsigned char* key, std::uint32_t rec) {
    trim();
    Path p;
    lowerBound(p, key, keyLength_, rec, useRecs_);
    Node* leaf = tail(p);
    // A reference into the path, so moving i also moves the path. With records 3 and 7 under the
    // same key, a new record 5 passes the 3 and is put before the 7.
    int& i = p.steps.back().index;
    // Among equal keys in this leaf, by record number.
    while (i < leaf->size() && std::memcmp(keyAt(leaf, i), key, std::size_t(keyLength_)) == 0 &&
           leaf->recs[std::size_t(i)] < rec)
        ++i;
    insertEntry(leaf, i, key, rec, 0);
    repair(p);
    // A new generation tells holders of older paths that these may no longer fit the tree.
    generation_ = nextGeneration();
}

bool BTree::remove(const unsigned char* key, std::uint32_t rec) {
    Path p;
    if (!find(p, key, rec))
        return false;
    eraseEntry(tail(p), p.steps.back().index);
    repair(p);
    generation_ = nextGeneration();
    return true;
}

bool BTree::dirty() const {
    return !dirty_.empty();
}

void BTree::flush() {
    // Pages in address order: one forward sweep over the file. Dropped pages are gone from
    // the cache and are skipped.
    std::sort(dirty_.begin(), dirty_.end());
    dirty_.erase(std::unique(dirty_.begin(), dirty_.end()), dirty_.end());
    bool any = false;
    for (std::uint32_t id : dirty_) {
        Node* n = cache_.find(id);
        if (!n || !n->dirty)
            continue;
        // The dirty mark is cleared only after the page is stored, and the list only after the
        // loop. If storing throws, a later flush() takes up the remaining pages.
        store_->store(*n);
        n->dirty = false;
        cache_.recount(n);
        any = true;
    }
    dirty_.clear();
    trimAt_ = bound_;
    // The header follows the pages, and is left alone if no page was written.
    if (any)
        store_->storeHeader();
}

std::uint64_t BTree::countKeys() {
    Path p;
    std::uint64_t n = 0;
    if (!first(p))
        return 0;
    // Whole leaves at a time.
    for (;;) {
        const int size = tail(p)->size();
        n += std::uint64_t(size - p.steps.back().index);
        // Marks the leaf as used up, so that skipEmptyForward() goes to the next one. Trimming in
        // mid-walk is possible because the path holds page ids and not node pointers.
        p.steps.back().index = size;
        trim();
        if (!skipEmptyForward(p))
            return n;
    }
}

int BTree::depth() {
    trim();
    Path p;
    descendLeftmost(p, root());
    return int(p.steps.size());
}

} // namespace pharm::table::detail

namespace pharm::table::detail {

// Sorts a copy, which brings equal ids side by side and leaves the node's own order untouched.
void checkDistinctChildren(const Node& node, const PageStore& store) {
    std::vector<std::uint32_t> kids(node.kids.begin(), node.kids.end());
    std::sort(kids.begin(), kids.end());
    if (std::adjacent_find(kids.begin(), kids.end()) != kids.end())
        store.damaged("index branch lists one child twice");
}

// Returns a pointer into a cached block, or null if the range is empty, crosses a block boundary
// or lies beyond the end of the file. Later calls may reuse the block, so the pointer is good only
// for a short time.
const unsigned char* PageReader::read(std::uint64_t offset, std::size_t n) {
    const std::uint64_t start = offset / kBlock * kBlock;
    if (n == 0 || offset + n > start + kBlock)
        return nullptr; // pages never straddle a block
    Block* b = nullptr;
    for (Block& c : blocks_)
        if (c.start == start && !c.bytes.empty())
            b = &c;
    // A block that ends short may predate pages added since: read it again before the page
    // counts as lying outside the file.
    if (b && offset + n > start + b->have) {
        b->bytes.clear();
        b = nullptr;
    }
    if (!b) {
        if (blocks_.size() < kBlocks) {
            b = &blocks_.emplace_back();
        } else {
            // With all slots taken, the block with the oldest use is overwritten; clock_ grows
            // with each successful read and supplies that order.
            b = &blocks_.front();
            for (Block& c : blocks_)
                if (c.used < b->used)
                    b = &c;
        }
        b->bytes.resize(kBlock);
        b->start = start;
        b->have = 0; // a read that throws leaves nothing that looks read
        b->have = file_.readSome(start, b->bytes.data(), kBlock);
        if (offset + n > start + b->have) {
            b->bytes.clear();
            return nullptr;
        }
    }
    b->used = ++clock_;
    return b->bytes.data() + (offset - start);
}

// Keeps cached blocks in step with what is written to the file, so that read() does not return old
// bytes. Blocks the range does not touch are passed over.
void PageReader::wrote(std::uint64_t offset, const void* data, std::size_t n) {
    for (Block& b : blocks_) {
        if (b.bytes.empty() || offset >= b.start + kBlock || offset + n <= b.start)
            continue;
        if (offset >= b.start && offset + n <= b.start + b.have)
            std::memcpy(b.bytes.data() + (offset - b.start), data, n);
        else
            b.bytes.clear(); // past what was read: read again when needed
    }
}

// Gives room in the buffer for a page at this file offset; the caller fills it before the next
// call, which may write the buffer out. Offsets must ascend. With a 1000-byte buffer filled to
// 900, a request for 100 bytes at 950 writes zeros up to 950, drains, and returns the start of the
// buffer, which now stands for offset 950.
unsigned char* PageWriter::at(std::uint64_t offset, std::size_t n) {
    if (offset < start_ + used_ || n > buf_.size())
        throw Error(Error::Kind::Io, file_.path(),
                    QStringLiteral("index pages written out of order"));
    while (offset + n > start_ + buf_.size()) {
        // Zeros up to the new page (or the end of the buffer), then out.
        const std::size_t until =
            std::size_t(std::min<std::uint64_t>(buf_.size(), offset - start_));
        if (until > used_) {
            std::memset(buf_.data() + used_, 0, until - used_);
            used_ = until;
        }
        drain();
    }
    const std::size_t from = std::size_t(offset - start_);
    // Clears the gap before the page and the page itself, so bytes the caller leaves alone are
    // written as zeros.
    std::memset(buf_.data() + used_, 0, from + n - used_);
    used_ = from + n;
    return buf_.data() + from;
}

void PageWriter::drain() {
    if (used_)
        file_.write(start_, buf_.data(), used_);
    start_ += used_;
    used_ = 0;
}

void PageWriter::finish() {
    drain();
    // Cuts off whatever an earlier, longer file held behind the last page.
    file_.truncate(start_);
}

// Plans the pages from the leaves up without touching any keys: a leaf refers to a range of
// entries, a branch to a range of out.children. Ids are given in order of creation, leaves first
// and the root last. With no entries the result is a single empty leaf.
BuiltTree buildTree(std::size_t entries, const std::function<std::size_t(std::size_t)>& leafTake,
                    int branchCapacity, bool siblings,
                    const std::function<std::uint32_t(std::size_t)>& idOf) {
    BuiltTree out;
    std::vector<std::size_t> level; // page indexes
    std::size_t i = 0;
    do {
        BuiltPage p;
        p.leaf = true;
        p.first = i;
        // At least one entry per leaf, even if leafTake() returns 0, or the loop would not move
        // on.
        p.count = entries == 0 ? 0 : std::max<std::size_t>(1, std::min(leafTake(i), entries - i));
        p.last = p.count ? i + p.count - 1 : 0;
        p.id = idOf(out.pages.size());
        level.push_back(out.pages.size());
        out.pages.push_back(p);
        i += p.count;
    } while (i < entries);
    // With at least 3 per branch, taking one fewer below still leaves a branch two children.
    const std::size_t cap = std::size_t(std::max(3, branchCapacity));
    while (level.size() > 1) {
        if (siblings)
            for (std::size_t j = 0; j < level.size(); ++j) {
                BuiltPage& n = out.pages[level[j]];
                n.left = j > 0 ? out.pages[level[j - 1]].id : kNoPage;
                n.right = j + 1 < level.size() ? out.pages[level[j + 1]].id : kNoPage;
            }
        std::vector<std::size_t> up;
        std::size_t j = 0;
        while (j < level.size()) {
            // With a capacity of 3, seven pages are divided into 3, 2 and 2: the second branch
            // gives one up so that the last does not get a single child.
            std::size_t take = std::min(cap, level.size() - j);
            if (level.size() - j - take == 1) // never leave a lone child for the last branch
                --take;
            BuiltPage b;
            b.leaf = false;
            b.first = out.children.size();
            b.count = take;
            for (std::size_t c = j; c < j + take; ++c)
                out.children.push_back(level[c]);
            // The last entry anywhere below this branch, taken over from its last child.
            b.last = out.pages[level[j + take - 1]].last;
            b.id = idOf(out.pages.size());
            up.push_back(out.pages.size());
            out.pages.push_back(b);
            j += take;
        }
        level = std::move(up);
    }
    out.root = out.pages[level.front()].id;
    return out;
}

} // namespace pharm::table::detail
