#pragma once
// One view on a table (Table::Impl): its file, current record and pending edit, order, filter,
// master/detail link and listeners. The small steps every walk takes are defined here so that
// each part of the view inlines them; navigation lives in view.cpp, editing and field access in
// edit.cpp, locate and indexes in tableindex.cpp, records and notifications in record.cpp, and
// opening, the filter and the master link in table.cpp.

#include "btree.h"
#include "dbf.h"
#include "expr.h"
#include "fieldcodec.h"
#include "indexfile.h"
#include "pharm/table/table.h"
#include "tablefile.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace pharm::table {

using namespace detail;

struct Table::Subscription::Slot {
    RecordEvent call;
    bool live = true;
    int running = 0; // calls in progress: the function is dropped after the last
};

namespace detail {
struct ListingStamp {
    std::uint64_t view = 0, file = 0, tree = 0;
    bool operator==(const ListingStamp&) const = default;
};
} // namespace detail

struct Table::Listing::Data {
    std::shared_ptr<const std::vector<std::uint32_t>> recs;
    ListingStamp stamp;
    std::uint64_t test = 0; // the view's record test when it was made
    bool refreshed = false;
};

struct Table::Impl {
    Table* self = nullptr;
    std::shared_ptr<TableFile> tf;
    bool readOnly = false;
    Share share = Share::Shared;

    std::uint32_t rec = 0;
    bool eof = true, bof = true;
    std::vector<char> buf;
    State state = State::Inactive;
    bool modified = false;
    std::map<int, QByteArray> pendingMemo;

    std::vector<std::shared_ptr<IndexFile>> indexFiles;
    IndexTag* tag = nullptr;
    BTree::Path curPath;
    const BTree* curTree = nullptr;
    std::uint64_t curGen = 0;

    QString filterText;
    std::unique_ptr<Expression> expr;
    bool filtered = false;
    RecordTest test;
    FieldTest fieldTest;
    QString fieldTestName;
    int fieldTestIndex = -1; // looked up when set and at every open
    bool showDeleted = false;

    // What a listing depends on besides the record test. viewStamp changes with the view's
    // filter, switch, order, master link, deleted records shown and open file; the file and
    // the tree have their own.
    std::uint64_t viewStamp = nextStamp();
    std::uint64_t testStamp = nextStamp();
    ListingStamp listingStamp() const {
        const BTree* t = tree();
        return {viewStamp, tf ? tf->changes() : 0, t ? t->generation() : 0};
    }
    // The digests of one field of every record (Table::Sieve), by record number, while the
    // records read as they did when they were made.
    struct Digests {
        FieldDigest fn = nullptr;
        int field = -1;
        std::uint64_t changes = 0, readAgain = 0;
        std::vector<std::uint64_t> of; // [0] unused
    } digests;
    const std::vector<std::uint64_t>& digestsOf(int field, FieldDigest fn);
    // The last listing made (listRecords, refreshWithin): given back by recordNumbers() and
    // listRecords() when refreshWithin made it (`refreshed`).
    std::shared_ptr<const Listing::Data> lastListing;
    void keepListing(std::shared_ptr<const std::vector<std::uint32_t>> recs, bool refreshed);
    const Listing::Data* currentListing() const;

    Table* master = nullptr;
    QString linkName;
    std::vector<Table*> details;
    enum class Link { None, Empty, Key, Scan } link = Link::None;
    std::vector<unsigned char> linkKey;
    int linkField = -1;
    bool linkIsText = true;
    QByteArray linkText;
    double linkNumber = 0;

    // Listeners of one notification. Slots released during a call stay in the list (empty)
    // until the next subscription, so a call in progress never loses its place.
    using Slot = Subscription::Slot;
    struct Listeners {
        std::vector<std::shared_ptr<Slot>> subscribers;
        int calling = 0;
    };
    Listeners afterPost, afterScroll, reset, recordChanged;

    Subscription subscribe(Listeners& l, RecordEvent event);
    // Calls the listeners that subscribed before the call began and are still subscribed.
    void fire(Listeners& l, std::uint32_t r);

    // What the view shows changed: listings made before no longer describe it.
    void notifyReset() {
        viewStamp = nextStamp();
        fire(reset, 0);
    }

    // Every view of the file hears of a written record, this one included.
    void notifyRecordChanged(std::uint32_t r);

    struct Pos {
        std::uint32_t rec = 0;
        BTree::Path path;
    };

    // --- basics ----------------------------------------------------------------------------
    const DbfHeader& header() const { return tf->header(); }
    const FieldDef& def(int f) const { return header().fields[std::size_t(f)]; }

    [[noreturn]] void usage(const QString& fault) const {
        throw Error(Error::Kind::Usage, tf ? tf->path() : QString(), fault);
    }
    void requireOpen() const {
        if (!tf)
            throw Error(Error::Kind::Usage, QString(), QStringLiteral("the table is not open"));
    }
    void requireWritable() const {
        requireOpen();
        if (readOnly)
            usage(QStringLiteral("is opened read-only"));
    }
    void checkField(int f) const {
        requireOpen();
        if (f < 0 || f >= int(header().fields.size()))
            usage(QStringLiteral("has no field number %1").arg(f));
    }
    void requireEditing(int f) const {
        checkField(f);
        if (state != State::Edit && state != State::Insert)
            usage(QStringLiteral("a field is set outside editing (call edit() or append() first)"));
    }
    void blank() {
        buf.assign(std::size_t(header().recordLength), ' ');
        if (header().nullFlagsField >= 0) {
            const FieldDef& nf = def(header().nullFlagsField);
            std::memset(buf.data() + nf.offset, 0, std::size_t(nf.width));
        }
    }
    const char* raw(std::uint32_t r) const { return tf->record(r); }

    // --- order -----------------------------------------------------------------------------
    BTree* tree() const { return tag && !tag->removed ? tag->tree.get() : nullptr; }

    std::uint32_t checkedRecord(BTree& t, BTree::Path& p) const {
        const std::uint32_t r = t.record(p);
        if (r == 0 || r > tf->count())
            throw Error(Error::Kind::Damaged, tag->file->path(),
                        QStringLiteral("tag %1 points at record %2, the table has %3")
                            .arg(tag->name)
                            .arg(r)
                            .arg(tf->count()));
        return r;
    }

    bool inLinkRange(BTree& t, BTree::Path& p) const {
        if (link != Link::Key)
            return true;
        return std::memcmp(t.key(p), linkKey.data(), linkKey.size()) == 0;
    }

    bool orderFirst(Pos& p);
    bool orderLast(Pos& p);

    bool orderStep(Pos& p, bool forward) {
        BTree* t = tree();
        if (!t) {
            if (forward) {
                if (p.rec >= tf->count())
                    return false;
                ++p.rec;
            } else {
                if (p.rec <= 1)
                    return false;
                --p.rec;
            }
            return true;
        }
        return treeStep(t, p, forward);
    }

    // Out of line: orderStep also carries every walk in physical order and must stay small
    // enough to be inlined.
    [[gnu::noinline]] bool treeStep(BTree* t, Pos& p, bool forward);
    // A walk forward in index order reads records all over the cache, and each step does too
    // little for the processor to reach the next record's memory early by itself: the records
    // some entries ahead are asked for in advance. The look-ahead follows one walk, the one
    // that last moved from the record it stands on; another walk restarts it.
    static constexpr int kAhead = 16;
    struct ReadAhead {
        BTree::Path path;
        const BTree* tree = nullptr;
        std::uint64_t generation = 0;
        std::uint32_t follows = 0; // the record the followed walk stands on
        bool done = true;
    } ahead;

    void advanceAhead(BTree& t);
    void readAhead(BTree& t, std::uint32_t from, const Pos& p);
    // Where record `r` stands in the current order. The view's own position (curPath) is used
    // in place while the tree has not changed under it.
    bool positionAt(Pos& p, std::uint32_t r);

    // --- visibility ------------------------------------------------------------------------
    bool linkMatches(const char* data) const {
        const FieldDef& f = def(linkField);
        const char* p = data + f.offset;
        if (linkIsText) {
            const int n = trimmedLength(p, f.width);
            return n == linkText.size() &&
                   std::memcmp(p, linkText.constData(), std::size_t(n)) == 0;
        }
        return decimalValue(p, f.width) == linkNumber;
    }

    bool accept(std::uint32_t r, const char* data) {
        if (!showDeleted && data[0] == '*')
            return false;
        if (link == Link::Empty)
            return false;
        if (link == Link::Scan && !linkMatches(data))
            return false;
        if (filtered) {
            if (expr && !expr->test(data))
                return false;
            if (fieldTest)
                return fieldAccepts(data);
            if (test) {
                rec = r;
                std::memcpy(buf.data(), data, buf.size());
                return test(*self);
            }
        }
        return true;
    }

    bool fieldAccepts(const char* data) const {
        if (fieldTestIndex < 0)
            return false;
        const FieldDef& f = def(fieldTestIndex);
        return fieldTest(QByteArrayView(data + f.offset, f.width));
    }
    void lookUpFieldTest() {
        fieldTestIndex = tf && fieldTest ? self->fieldIndex(fieldTestName) : -1;
    }
    void installFieldTest(const QString& field, FieldTest t) {
        test = nullptr;
        fieldTest = std::move(t);
        fieldTestName = field;
        lookUpFieldTest();
        testStamp = nextStamp();
    }

    bool scan(Pos& p, bool forward) {
        for (;;) {
            if (accept(p.rec, raw(p.rec)))
                return true;
            if (!orderStep(p, forward))
                return false;
        }
    }

    void land(Pos& p) {
        rec = p.rec;
        std::memcpy(buf.data(), raw(rec), buf.size());
        BTree* t = tree();
        if (t) {
            if (&p.path != &curPath)
                curPath = std::move(p.path);
            curTree = t;
            curGen = t->generation();
        } else {
            curTree = nullptr;
        }
        eof = bof = false;
    }

    void setEmpty() {
        rec = 0;
        blank();
        eof = bof = true;
        curTree = nullptr;
    }

    struct Saved {
        std::uint32_t rec = 0;
        std::vector<char> buf;
    };
    Saved save() const { return {rec, buf}; }
    void restore(Saved& s) {
        rec = s.rec;
        buf = std::move(s.buf);
    }

    // Moves to the first record in the current order that the view shows and `matches`
    // accepts: through the current index from `key` when one is given, else by a walk.
    // Stays where it was when there is none.
    template <class Matches>
    bool locateWith(const unsigned char* key, std::size_t keyLength, const Matches& matches) {
        Saved s = save();
        Pos p;
        if (key) {
            BTree* t = tree();
            for (bool ok = t->seek(p.path, key, int(keyLength)); ok && inLinkRange(*t, p.path);
                 ok = t->next(p.path)) {
                if (std::memcmp(t->key(p.path), key, keyLength) != 0)
                    break;
                p.rec = checkedRecord(*t, p.path);
                const char* data = raw(p.rec);
                if (matches(data) && accept(p.rec, data)) {
                    land(p);
                    scrolled();
                    return true;
                }
            }
        } else if (orderFirst(p)) {
            do {
                const char* data = raw(p.rec);
                if (matches(data) && accept(p.rec, data)) {
                    land(p);
                    scrolled();
                    return true;
                }
            } while (orderStep(p, true));
        }
        restore(s);
        return false;
    }

    // --- navigation ------------------------------------------------------------------------
    void checkBrowse();
    void goFirst();
    void goLast();

    bool cursorAt(std::uint32_t r) {
        BTree* t = tree();
        return t && curTree == t && curGen == t->generation() && curPath.valid() &&
               t->record(curPath) == r;
    }

    bool step(bool forward);
    // Stays on the current record when it is still shown, else the next shown, else the prior.
    void settle();
    // The records shown, in order, in one walk. `at` is set to the place of the current
    // record in the list (where it stands or would stand) when the walk passed it.
    std::vector<std::uint32_t> listAll(std::size_t* at);
    // settle() for a view whose shown records are `shown`, the current record standing at
    // `at` of them (npos: not passed, settle() decides).
    void settleAmong(const std::vector<std::uint32_t>& shown, std::size_t at);
    void landOn(std::uint32_t r);
    // refresh() once the file was looked at again; `list`: in one walk that lists the records.
    void refreshAll(bool list);
    void scrolled();

    // --- master/detail ---------------------------------------------------------------------
    void computeLink();
    void followMaster();

    // --- editing ---------------------------------------------------------------------------
    FieldReader reader() const {
        return FieldReader(*tf->layout(), buf.data(), {tf->memo(), &pendingMemo});
    }

    struct MemoUndo;
    void writeMemos(MemoUndo& undo);
    void post();
    void cancel();

    // --- field writing ---------------------------------------------------------------------
    void touched(int f, bool null = false) {
        setNullFlag(*tf->layout(), buf.data(), f, null);
        modified = true;
    }

    [[noreturn]] void notFit(int f, const QString& what) const {
        throw Error(Error::Kind::Value, tf->path(),
                    QStringLiteral("%1 does not fit field %2").arg(what, def(f).describe()), 0,
                    def(f).name);
    }

    void writeNumber(int f, long double v);
    void writeNull(int f);
    void setTextValue(int f, const QString& text);
};

} // namespace pharm::table
