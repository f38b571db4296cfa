#include "pharm/table/table.h"

#include "dbf.h"
#include "expr.h"
#include "fieldcodec.h"
#include "indexfile.h"
#include "memo.h"
#include "ndx.h"
#include "pharm/cp1251.h"
#include "pharm/format.h"
#include "pharm/paths.h"
#include "tablefile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace pharm::table {

using namespace detail;

namespace {

QString clientTypeName(ClientType t) {
    switch (t) {
    case ClientType::Text:
        return QStringLiteral("text");
    case ClientType::Float:
        return QStringLiteral("floating point");
    case ClientType::SmallInt:
        return QStringLiteral("16-bit integer");
    case ClientType::Integer:
        return QStringLiteral("32-bit integer");
    case ClientType::Date:
        return QStringLiteral("date");
    case ClientType::Boolean:
        return QStringLiteral("logical");
    case ClientType::Memo:
        return QStringLiteral("memo");
    case ClientType::Other:
        break;
    }
    return QStringLiteral("other");
}

QString expected(const FieldDecl& d) {
    switch (d.type) {
    case ClientType::Text:
        return d.width ? QStringLiteral("C %1").arg(d.width) : QStringLiteral("C");
    case ClientType::Float:
        return QStringLiteral("N with decimals");
    case ClientType::SmallInt:
        return QStringLiteral("N without decimals, width at most 4");
    case ClientType::Integer:
        return QStringLiteral("N without decimals, width 5 or more");
    case ClientType::Date:
        return QStringLiteral("D");
    case ClientType::Boolean:
        return QStringLiteral("L");
    case ClientType::Memo:
        return QStringLiteral("M");
    case ClientType::Other:
        break;
    }
    return QStringLiteral("a field");
}

// Increments a key as a big-endian number; false when it overflows.
bool successor(std::vector<unsigned char>& key) {
    for (std::size_t i = key.size(); i-- > 0;) {
        if (key[i] != 0xFF) {
            ++key[i];
            return true;
        }
        key[i] = 0;
    }
    return false;
}

} // namespace

struct Table::Subscription::Slot {
    RecordEvent call;
    bool live = true;
    int running = 0; // calls in progress: the function is dropped after the last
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
    bool showDeleted = false;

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

    Subscription subscribe(Listeners& l, RecordEvent event) {
        if (l.calling == 0)
            std::erase_if(l.subscribers, [](const std::shared_ptr<Slot>& s) { return !s->live; });
        auto slot = std::make_shared<Slot>();
        slot->call = std::move(event);
        l.subscribers.push_back(slot);
        Subscription sub;
        sub.slot_ = slot;
        return sub;
    }

    // Calls the listeners that subscribed before the call began and are still subscribed.
    void fire(Listeners& l, std::uint32_t r) {
        const std::size_t n = l.subscribers.size();
        if (n == 0)
            return;
        struct Calling {
            int& depth;
            explicit Calling(int& d)
                : depth(d) {
                ++depth;
            }
            ~Calling() { --depth; }
        } calling(l.calling);
        for (std::size_t i = 0; i < n; ++i) {
            const std::shared_ptr<Slot> slot = l.subscribers[i];
            if (!slot->live)
                continue;
            struct Running {
                Slot& s;
                explicit Running(Slot& slot)
                    : s(slot) {
                    ++s.running;
                }
                ~Running() {
                    if (--s.running == 0 && !s.live)
                        s.call = nullptr;
                }
            } running(*slot);
            slot->call(*self, r);
        }
    }

    void notifyReset() { fire(reset, 0); }

    // Every view of the file hears of a written record, this one included.
    void notifyRecordChanged(std::uint32_t r) {
        const std::shared_ptr<TableFile> file = tf; // a listener may close this view
        const std::vector<Table*> views = file->views();
        for (Table* v : views)
            if (std::find(file->views().begin(), file->views().end(), v) != file->views().end())
                v->d->fire(v->d->recordChanged, r);
    }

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

    std::uint32_t checkedRecord(BTree& t, const BTree::Path& p) const {
        const std::uint32_t r = t.record(p);
        if (r == 0 || r > tf->count())
            throw Error(Error::Kind::Damaged, tag->file->path(),
                        QStringLiteral("tag %1 points at record %2, the table has %3")
                            .arg(tag->name)
                            .arg(r)
                            .arg(tf->count()));
        return r;
    }

    bool inLinkRange(BTree& t, const BTree::Path& p) const {
        if (link != Link::Key)
            return true;
        return std::memcmp(t.key(p), linkKey.data(), linkKey.size()) == 0;
    }

    bool orderFirst(Pos& p) {
        if (link == Link::Empty)
            return false;
        BTree* t = tree();
        if (!t) {
            p.rec = 1;
            return tf->count() >= 1;
        }
        const bool ok = link == Link::Key ? t->seek(p.path, linkKey.data(), int(linkKey.size()))
                                          : t->first(p.path);
        if (!ok || !inLinkRange(*t, p.path))
            return false;
        p.rec = checkedRecord(*t, p.path);
        return true;
    }

    bool orderLast(Pos& p) {
        if (link == Link::Empty)
            return false;
        BTree* t = tree();
        if (!t) {
            p.rec = tf->count();
            return p.rec >= 1;
        }
        bool ok;
        if (link == Link::Key) {
            std::vector<unsigned char> after = linkKey;
            ok = successor(after) && t->seek(p.path, after.data(), int(after.size()))
                     ? t->prior(p.path)
                     : t->last(p.path);
        } else {
            ok = t->last(p.path);
        }
        if (!ok || !inLinkRange(*t, p.path))
            return false;
        p.rec = checkedRecord(*t, p.path);
        return true;
    }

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
    [[gnu::noinline]] bool treeStep(BTree* t, Pos& p, bool forward) {
        const Node* leaf = p.path.steps.back().node;
        const std::uint32_t from = p.rec;
        if (!(forward ? t->next(p.path) : t->prior(p.path)) || !inLinkRange(*t, p.path))
            return false;
        p.rec = checkedRecord(*t, p.path);
        if (forward) {
            readAhead(*t, from, p);
        } else {
            // Into a new leaf: its records are fetched together rather than one miss at a time.
            const BTree::Step& now = p.path.steps.back();
            if (now.node != leaf)
                for (std::uint32_t r : now.node->recs)
                    tf->prefetch(r);
        }
        return true;
    }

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

    void advanceAhead(BTree& t) {
        // A damaged page is left for the walk itself to report when it gets there.
        try {
            if (t.next(ahead.path))
                tf->prefetch(t.record(ahead.path));
            else
                ahead.done = true;
        } catch (const Error&) {
            ahead.done = true;
        }
    }

    void readAhead(BTree& t, std::uint32_t from, const Pos& p) {
        if (ahead.tree == &t && ahead.generation == t.generation() && ahead.follows == from) {
            ahead.follows = p.rec;
            if (!ahead.done)
                advanceAhead(t);
            return;
        }
        ahead.tree = &t;
        ahead.generation = t.generation();
        ahead.follows = p.rec;
        ahead.path = p.path;
        ahead.done = false;
        for (int i = 0; i < kAhead && !ahead.done; ++i)
            advanceAhead(t);
    }

    // Where record `r` stands in the current order. The view's own position (curPath) is used
    // in place while the tree has not changed under it.
    bool positionAt(Pos& p, std::uint32_t r) {
        p.rec = r;
        BTree* t = tree();
        if (!t)
            return r >= 1 && r <= tf->count();
        if (curTree == t && curGen == t->generation() && curPath.valid() &&
            t->record(curPath) == r) {
            if (&p.path != &curPath)
                p.path = curPath;
            return true;
        }
        if (tag->computable()) {
            std::vector<unsigned char> key(std::size_t(tag->keyLength));
            tag->makeKey(raw(r), key.data());
            if (t->find(p.path, key.data(), r))
                return true;
        }
        // A key we cannot compute (or a record the index lacks): walk the tag.
        for (bool ok = t->first(p.path); ok; ok = t->next(p.path))
            if (t->record(p.path) == r)
                return true;
        return false;
    }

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
            if (test) {
                rec = r;
                std::memcpy(buf.data(), data, buf.size());
                return test(*self);
            }
        }
        return true;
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
    void checkBrowse() {
        if (state == State::Edit || state == State::Insert) {
            if (modified || !pendingMemo.empty())
                post();
            else
                cancel();
        }
    }

    void goFirst() {
        Pos p;
        if (orderFirst(p) && scan(p, true))
            land(p);
        else
            setEmpty();
    }

    void goLast() {
        Pos p;
        if (orderLast(p) && scan(p, false))
            land(p);
        else
            setEmpty();
    }

    bool cursorAt(std::uint32_t r) const {
        const BTree* t = tree();
        return t && curTree == t && curGen == t->generation() && curPath.valid() &&
               t->record(curPath) == r;
    }

    bool step(bool forward) {
        if (rec == 0)
            return false;
        // A record test moves rec and buf while it looks; nothing else does.
        const bool tested = filtered && test;
        Saved s;
        if (tested)
            s = save();
        Pos p;
        bool ok;
        if (cursorAt(rec)) { // walks move the view's own position: no copy per step
            p.rec = rec;
            p.path.steps.swap(curPath.steps);
            ok = true;
        } else {
            ok = positionAt(p, rec);
        }
        curTree = nullptr;
        if (ok && orderStep(p, forward) && scan(p, forward)) {
            land(p);
            return true;
        }
        if (tested)
            restore(s);
        return false; // past the end: found again by its key when needed
    }

    // Stays on the current record when it is still shown, else the next shown, else the prior.
    void settle() {
        if (rec == 0 || rec > tf->count()) {
            goFirst();
            return;
        }
        Saved s = save();
        Pos p;
        if (positionAt(p, rec)) {
            const bool inRange = [&] {
                BTree* t = tree();
                return !t || inLinkRange(*t, p.path);
            }();
            if (inRange && accept(rec, raw(rec))) {
                land(p);
                return;
            }
            Pos q = p;
            if (orderStep(q, true) && scan(q, true)) {
                land(q);
                return;
            }
            q = p;
            if (orderStep(q, false) && scan(q, false)) {
                land(q);
                return;
            }
            restore(s);
        }
        goFirst();
    }

    void scrolled() {
        for (Table* detail : std::vector<Table*>(details))
            detail->d->followMaster();
        fire(afterScroll, rec);
    }

    // --- master/detail ---------------------------------------------------------------------
    void computeLink() {
        linkKey.clear();
        linkField = -1;
        if (!master) {
            link = Link::None;
            return;
        }
        link = Link::Empty;
        if (!tf)
            return;
        Impl& m = *master->d;
        if (!m.tf || m.rec == 0)
            return;
        const int mf = master->fieldIndex(linkName);
        linkField = self->fieldIndex(linkName);
        if (mf < 0 || linkField < 0)
            return;
        const FieldDef& mdef = m.def(mf);
        const char* mp = m.buf.data() + mdef.offset;
        const FieldDef& here = def(linkField);
        const bool text = here.type == 'C' || here.type == 'D';
        QByteArray bytes;
        double number = 0;
        if (text)
            bytes = QByteArray(mp, trimmedLength(mp, mdef.width));
        else
            number = double(master->number(mf));
        BTree* t = tree();
        if (t && tag->computable() && tag->field == linkField) {
            int length = 0;
            bool ok;
            if (tag->kind == KeyKind::Char)
                ok = tag->textKey(bytes, false, linkKey, &length);
            else if (tag->kind == KeyKind::Date)
                ok = tag->dateKey(parseDate(bytes.leftJustified(8, ' ').constData()), linkKey);
            else
                ok = tag->numberKey(number, linkKey);
            link = ok ? Link::Key : Link::Empty;
            return;
        }
        link = Link::Scan;
        linkIsText = text;
        linkText = bytes;
        linkNumber = number;
    }

    void followMaster() {
        computeLink();
        if (!tf)
            return;
        checkBrowse();
        goFirst();
        notifyReset();
        scrolled();
    }

    // --- editing ---------------------------------------------------------------------------
    FieldReader reader() const {
        return FieldReader(*tf->layout(), buf.data(), {tf->memo(), &pendingMemo});
    }

    void writeMemos() {
        MemoFile* memo = tf->memo();
        for (auto& [f, bytes] : pendingMemo) {
            if (!memo)
                usage(QStringLiteral("has no memo file for field %1").arg(def(f).name));
            storeMemoBlock(def(f), buf.data(), memo->write(reader().memoBlock(f), bytes));
        }
    }

    void post() {
        if (state != State::Edit && state != State::Insert)
            return;
        const bool inserted = state == State::Insert;
        if (inserted) {
            writeMemos();
            const std::uint32_t r = tf->appendRecord(buf.data());
            tf->indexInsert(r, buf.data());
            tf->flushIndexes();
            rec = r;
        } else {
            const std::vector<char> old(raw(rec), raw(rec) + buf.size());
            writeMemos();
            tf->writeRecord(rec, buf.data());
            tf->indexUpdate(rec, old.data(), buf.data());
            tf->flushIndexes();
        }
        state = State::Browse;
        modified = false;
        pendingMemo.clear();
        eof = bof = false;
        curTree = nullptr;
        for (Table* detail : std::vector<Table*>(details))
            detail->d->followMaster();
        if (inserted)
            notifyReset();
        notifyRecordChanged(rec);
        fire(afterPost, rec);
    }

    void cancel() {
        if (state != State::Edit && state != State::Insert)
            return;
        state = State::Browse;
        modified = false;
        pendingMemo.clear();
        if (rec != 0 && rec <= tf->count())
            std::memcpy(buf.data(), raw(rec), buf.size());
        else
            setEmpty();
    }

    // --- field writing ---------------------------------------------------------------------
    void touched(int f, bool null = false) {
        setNullFlag(*tf->layout(), buf.data(), f, null);
        modified = true;
    }

    [[noreturn]] void notFit(int f, const QString& what) const {
        throw Error(Error::Kind::Value, tf->path(),
                    QStringLiteral("%1 does not fit field %2").arg(what, def(f).describe()));
    }

    void writeNumber(int f, long double v) {
        const FieldDef& fd = def(f);
        switch (encodeNumber(fd, buf.data(), v)) {
        case Encoded::Done:
            touched(f);
            return;
        case Encoded::Text:
            setTextValue(f, QString::number(double(v), 'g', 15));
            return;
        case Encoded::NotFit:
            notFit(f, QStringLiteral("the number %1").arg(double(v), 0, 'g', 17));
        case Encoded::NotNumeric:
            break;
        }
        usage(QStringLiteral("field %1 is not numeric").arg(fd.describe()));
    }

    void writeNull(int f) {
        const FieldDef& fd = def(f);
        if (isMemoType(fd.type))
            pendingMemo[f] = QByteArray();
        else if (fd.system)
            usage(QStringLiteral("field %1 is kept by the engine").arg(fd.name));
        else
            encodeNull(fd, buf.data());
        touched(f, fd.nullable);
    }

    void setTextValue(int f, const QString& text) {
        const FieldDef& fd = def(f);
        switch (fd.type) {
        case 'C':
        case 'V':
            encodeText(fd, buf.data(), text);
            touched(f);
            return;
        case 'M':
            pendingMemo[f] = cp1251::encode(text);
            touched(f);
            return;
        case 'N':
        case 'F':
        case 'I':
        case 'B':
        case 'Y':
        case 'D':
        case 'L':
            break;
        default:
            usage(QStringLiteral("field %1 of type %2 cannot be written")
                      .arg(fd.name)
                      .arg(QChar(fd.type)));
        }
        if (text.trimmed().isEmpty()) {
            writeNull(f);
            return;
        }
        if (fd.type == 'D') {
            const QDate day = parseDateText(text);
            if (!day.isValid())
                throw Error(
                    Error::Kind::Value, tf->path(),
                    QStringLiteral("\"%1\" is not a date for field %2").arg(text, fd.describe()));
            formatDate(day, buf.data() + fd.offset);
            touched(f);
        } else if (fd.type == 'L') {
            const int v = parseLogicalText(text);
            if (v < 0)
                throw Error(Error::Kind::Value, tf->path(),
                            QStringLiteral("\"%1\" is not a logical value for field %2")
                                .arg(text, fd.describe()));
            buf[std::size_t(fd.offset)] = v ? 'T' : 'F';
            touched(f);
        } else {
            long double v;
            if (!parseNumberText(text, &v))
                throw Error(
                    Error::Kind::Value, tf->path(),
                    QStringLiteral("\"%1\" is not a number for field %2").arg(text, fd.describe()));
            writeNumber(f, v);
        }
    }
};

// --- Table -----------------------------------------------------------------------------------

Table::Table()
    : d(std::make_unique<Impl>()) {
    d->self = this;
}

Table::~Table() {
    // Nobody hears of a view going away: its listeners may be going too.
    for (Impl::Listeners* l : {&d->afterPost, &d->afterScroll, &d->reset, &d->recordChanged})
        for (const auto& slot : l->subscribers)
            slot->live = false;
    // An edit still pending here is one an exception interrupted: dropped, not posted.
    try {
        if (d->tf)
            d->cancel();
        close();
    } catch (const Error&) {
    }
    if (d->master) {
        auto& v = d->master->d->details;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    for (Table* t : d->details) {
        t->d->master = nullptr;
        t->d->link = Impl::Link::None;
    }
}

void Table::open(const QString& path, Share share) {
    OpenOptions o;
    o.share = share;
    open(path, o);
}

void Table::open(const QString& path, const OpenOptions& options) {
    close();
    std::shared_ptr<TableFile> tf = TableFile::open(path, options.share, options.readOnly);
    const DbfHeader& h = tf->header();
    for (const FieldDecl& decl : options.layout) {
        const FieldDef* f = nullptr;
        for (const FieldDef& fd : h.fields)
            if (!fd.system && fd.name.compare(decl.name, Qt::CaseInsensitive) == 0)
                f = &fd;
        if (!f)
            throw Error(Error::Kind::Layout, tf->path(),
                        QStringLiteral("has no field %1 (the program expects %2)")
                            .arg(decl.name.toUpper(), expected(decl)));
        if (f->clientType() != decl.type || (decl.width != 0 && f->width != decl.width))
            throw Error(Error::Kind::Layout, tf->path(),
                        QStringLiteral("field %1 is %2 (%3), the program expects %4")
                            .arg(f->name, f->describe().mid(f->name.size() + 1),
                                 clientTypeName(f->clientType()), expected(decl)));
    }
    std::unique_ptr<Expression> expr;
    if (!d->filterText.trimmed().isEmpty()) {
        try {
            expr = std::make_unique<Expression>(d->filterText, h.fields);
        } catch (const Error& e) {
            throw Error(e.kind(), tf->path(), e.fault());
        }
    }
    d->tf = std::move(tf);
    d->tf->addView(this);
    d->readOnly = options.readOnly;
    d->share = options.share;
    d->expr = std::move(expr);
    d->state = State::Browse;
    d->modified = false;
    d->pendingMemo.clear();
    d->blank();
    d->computeLink();
    d->goFirst();
    d->notifyReset();
    d->scrolled();
}

void Table::close() {
    if (!d->tf)
        return;
    d->checkBrowse();
    d->tf->flushAppends(); // a failure to write them is reported here, the table left open
    d->indexFiles.clear();
    d->tag = nullptr;
    d->curTree = nullptr;
    d->curPath.steps.clear();
    d->expr.reset();
    d->tf->removeView(this);
    d->tf.reset();
    d->state = State::Inactive;
    d->rec = 0;
    d->eof = d->bof = true;
    d->buf.clear();
    d->link = d->master ? Impl::Link::Empty : Impl::Link::None;
    d->notifyReset();
    for (Table* t : std::vector<Table*>(d->details))
        t->d->followMaster();
}

bool Table::isOpen() const {
    return d->tf != nullptr;
}
QString Table::path() const {
    return d->tf ? d->tf->path() : QString();
}
bool Table::readOnly() const {
    return d->readOnly;
}
Share Table::share() const {
    return d->share;
}

TableInfo Table::info() const {
    d->requireOpen();
    const DbfHeader& h = d->header();
    TableInfo i;
    i.path = d->tf->path();
    i.version = h.version;
    i.codePage = h.codePage;
    i.flags = h.flags;
    i.lastUpdate = h.lastUpdate();
    i.headerLength = h.headerLength;
    i.recordLength = h.recordLength;
    i.recordCount = d->tf->count();
    if (MemoFile* m = d->tf->memo()) {
        i.memoPath = m->path();
        i.memoBlockSize = m->blockSize();
        i.memoNextBlock = m->nextFree();
    }
    return i;
}

int Table::fieldCount() const {
    return d->tf ? int(d->header().fields.size()) : 0;
}

const FieldDef& Table::fieldDef(int field) const {
    d->checkField(field);
    return d->def(field);
}

int Table::fieldIndex(QStringView name) const {
    if (!d->tf)
        return -1;
    const auto& fields = d->header().fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].system &&
            QStringView(fields[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int Table::field(QStringView name) const {
    d->requireOpen();
    const int i = fieldIndex(name);
    if (i < 0)
        d->usage(QStringLiteral("has no field %1").arg(name.toString()));
    return i;
}

void Table::first() {
    d->requireOpen();
    d->checkBrowse();
    d->goFirst();
    d->scrolled();
}

void Table::last() {
    d->requireOpen();
    d->checkBrowse();
    d->goLast();
    d->scrolled();
}

void Table::next() {
    d->requireOpen();
    d->checkBrowse();
    if (d->step(true)) {
        d->scrolled();
    } else {
        d->eof = true;
        if (d->rec == 0)
            d->bof = true;
    }
}

void Table::prior() {
    d->requireOpen();
    d->checkBrowse();
    if (d->step(false)) {
        d->scrolled();
    } else {
        d->bof = true;
        if (d->rec == 0)
            d->eof = true;
    }
}

bool Table::eof() const {
    return d->eof;
}
bool Table::bof() const {
    return d->bof;
}
bool Table::isEmpty() const {
    return d->rec == 0 && d->state != State::Insert;
}
std::uint32_t Table::recNo() const {
    return d->rec;
}

bool Table::gotoRecord(std::uint32_t recNo) {
    d->requireOpen();
    d->checkBrowse();
    if (recNo == 0 || recNo > d->tf->count())
        return false;
    const char* data = d->raw(recNo);
    if (!d->showDeleted && data[0] == '*')
        return false;
    d->rec = recNo;
    std::memcpy(d->buf.data(), data, d->buf.size());
    d->eof = d->bof = false;
    d->curTree = nullptr;
    d->scrolled();
    return true;
}

std::uint32_t Table::recordCount() const {
    return d->tf ? d->tf->count() : 0;
}

std::vector<std::uint32_t> Table::recordNumbers() {
    d->requireOpen();
    d->checkBrowse();
    std::vector<std::uint32_t> out;
    Impl::Saved s = d->save();
    Impl::Pos p;
    if (d->orderFirst(p)) {
        do {
            if (d->accept(p.rec, d->raw(p.rec)))
                out.push_back(p.rec);
        } while (d->orderStep(p, true));
    }
    d->restore(s);
    return out;
}

std::uint32_t Table::shownCount() {
    d->requireOpen();
    d->checkBrowse();
    const bool ordered = d->link == Impl::Link::Key ||
                         (d->tree() && (!d->tag->computable() || !d->tag->forExpression.isEmpty()));
    if (ordered)
        return std::uint32_t(recordNumbers().size());
    std::uint32_t n = 0;
    Impl::Saved s = d->save();
    for (std::uint32_t r = 1; r <= d->tf->count(); ++r)
        if (d->accept(r, d->raw(r)))
            ++n;
    d->restore(s);
    return n;
}

void Table::refresh() {
    d->requireOpen();
    d->checkBrowse();
    d->tf->refresh();
    d->settle();
    d->notifyReset();
    d->scrolled();
}

State Table::state() const {
    return d->state;
}

void Table::append() {
    d->requireWritable();
    d->checkBrowse();
    d->blank();
    // Nullable fields start null, as Visual FoxPro has them.
    for (std::size_t i = 0; i < d->header().fields.size(); ++i)
        if (d->header().nullBit[i] >= 0)
            setNullFlag(*d->tf->layout(), d->buf.data(), int(i), true);
    d->state = State::Insert;
    d->modified = false;
    d->pendingMemo.clear();
    if (d->master && d->link != Impl::Link::None && d->linkField >= 0 &&
        d->link != Impl::Link::Empty) {
        const Impl& m = *d->master->d;
        const int mf = d->master->fieldIndex(d->linkName);
        if (mf >= 0) {
            if (d->linkIsText)
                d->setTextValue(d->linkField, m.self->text(mf));
            else
                d->writeNumber(d->linkField, m.self->number(mf));
            d->modified = false; // the link alone is no change worth posting
        }
    }
}

void Table::edit() {
    d->requireWritable();
    if (d->state == State::Edit || d->state == State::Insert)
        return;
    if (d->rec == 0)
        d->usage(QStringLiteral("has no current record to edit"));
    std::memcpy(d->buf.data(), d->raw(d->rec), d->buf.size()); // the file's latest
    d->state = State::Edit;
    d->modified = false;
    d->pendingMemo.clear();
}

void Table::post() {
    d->requireOpen();
    d->post();
}

void Table::cancel() {
    d->requireOpen();
    d->cancel();
}

void Table::deleteRecord() {
    d->requireWritable();
    if (d->state == State::Insert) {
        d->cancel();
        return;
    }
    d->cancel();
    if (d->rec == 0)
        d->usage(QStringLiteral("has no current record to delete"));
    const std::uint32_t r = d->rec;
    d->tf->writeDeleted(r, true);
    d->settle();
    d->notifyReset();
    d->notifyRecordChanged(r);
    d->scrolled();
}

void Table::emptyTable() {
    d->requireWritable();
    d->checkBrowse();
    d->tf->empty();
    d->setEmpty();
    d->notifyReset();
    d->scrolled();
}

bool Table::modified() const {
    return d->modified || !d->pendingMemo.empty();
}

// --- reading ---------------------------------------------------------------------------------

QString Table::text(int f) const {
    d->checkField(f);
    return d->reader().text(f);
}

long double Table::number(int f) const {
    d->checkField(f);
    return d->reader().number(f);
}

std::int64_t Table::integer(int f) const {
    d->checkField(f);
    return d->reader().integer(f);
}

bool Table::boolean(int f) const {
    d->checkField(f);
    return d->reader().boolean(f);
}

QDate Table::date(int f) const {
    d->checkField(f);
    return d->reader().date(f);
}

bool Table::isNull(int f) const {
    d->checkField(f);
    return d->reader().isNull(f);
}

QVariant Table::value(int f) const {
    d->checkField(f);
    return d->reader().value(f);
}

QByteArrayView Table::raw(int f) const {
    d->checkField(f);
    return d->reader().raw(f);
}

bool Table::isDeleted() const {
    return d->tf && d->rec != 0 && d->buf[0] == '*';
}

// --- records without moving ------------------------------------------------------------------

struct Table::Record::Data {
    std::uint32_t recNo = 0;
    QString path;
    std::shared_ptr<const RecordLayout> layout;
    std::weak_ptr<TableFile> file; // for memo texts, while the table is open
    std::vector<char> bytes;

    // Reads field `f` of the record `d`; the memo file is looked up only for a memo field.
    template <class Read> static auto read(const std::shared_ptr<const Data>& d, int f, Read read) {
        if (!d)
            throw Error(Error::Kind::Usage, QString(), QStringLiteral("the record is empty"));
        if (f < 0 || f >= int(d->layout->fields.size()))
            throw Error(Error::Kind::Usage, d->path,
                        QStringLiteral("has no field number %1").arg(f));
        std::shared_ptr<TableFile> file;
        const char type = d->layout->fields[std::size_t(f)].type;
        if (isMemoType(type) || type == 'W')
            file = d->file.lock();
        return read(FieldReader(*d->layout, d->bytes.data(), {file ? file->memo() : nullptr}));
    }
};

Table::Record Table::record(std::uint32_t recNo) const {
    d->requireOpen();
    if (recNo == 0 || recNo > d->tf->count())
        d->usage(QStringLiteral("has no record %1 (%2 records)").arg(recNo).arg(d->tf->count()));
    const char* p = d->raw(recNo);
    auto data = std::make_shared<Record::Data>();
    data->recNo = recNo;
    data->path = d->tf->path();
    data->layout = d->tf->layout();
    data->file = d->tf;
    data->bytes.assign(p, p + d->buf.size());
    Record r;
    r.d = std::move(data);
    return r;
}

std::uint32_t Table::Record::recNo() const {
    return d ? d->recNo : 0;
}
bool Table::Record::isDeleted() const {
    return d && !d->bytes.empty() && d->bytes[0] == '*';
}
QString Table::Record::text(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.text(f); });
}
long double Table::Record::number(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.number(f); });
}
std::int64_t Table::Record::integer(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.integer(f); });
}
bool Table::Record::boolean(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.boolean(f); });
}
QDate Table::Record::date(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.date(f); });
}
bool Table::Record::isNull(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.isNull(f); });
}
QVariant Table::Record::value(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.value(f); });
}
QByteArrayView Table::Record::raw(int f) const {
    return Data::read(d, f, [f](const FieldReader& r) { return r.raw(f); });
}

// --- notifications ---------------------------------------------------------------------------

Table::Subscription::Subscription(Subscription&& o) noexcept
    : slot_(std::move(o.slot_)) {}

Table::Subscription& Table::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        release();
        slot_ = std::move(o.slot_);
    }
    return *this;
}

Table::Subscription::~Subscription() {
    release();
}

void Table::Subscription::release() {
    if (const std::shared_ptr<Slot> s = slot_.lock()) {
        s->live = false;
        if (s->running == 0)
            s->call = nullptr;
    }
    slot_.reset();
}

bool Table::Subscription::active() const {
    const std::shared_ptr<Slot> s = slot_.lock();
    return s && s->live;
}

namespace {
Table::RecordEvent ignoringRecord(Table::Event event) {
    return [e = std::move(event)](Table& t, std::uint32_t) { e(t); };
}
} // namespace

Table::Subscription Table::onAfterPost(Event event) {
    return d->subscribe(d->afterPost, ignoringRecord(std::move(event)));
}
Table::Subscription Table::onAfterScroll(Event event) {
    return d->subscribe(d->afterScroll, ignoringRecord(std::move(event)));
}
Table::Subscription Table::onReset(Event event) {
    return d->subscribe(d->reset, ignoringRecord(std::move(event)));
}
Table::Subscription Table::onRecordChanged(RecordEvent event) {
    return d->subscribe(d->recordChanged, std::move(event));
}

// --- writing ---------------------------------------------------------------------------------

void Table::setText(int f, const QString& text) {
    d->requireEditing(f);
    d->setTextValue(f, text);
}

void Table::setNumber(int f, long double value) {
    d->requireEditing(f);
    d->writeNumber(f, value);
}

void Table::setInteger(int f, std::int64_t value) {
    d->requireEditing(f);
    d->writeNumber(f, (long double)value);
}

void Table::setBoolean(int f, bool value) {
    d->requireEditing(f);
    const FieldDef& fd = d->def(f);
    if (fd.type == 'L') {
        d->buf[std::size_t(fd.offset)] = value ? 'T' : 'F';
        d->touched(f);
        return;
    }
    if (fd.type == 'N' || fd.type == 'F' || fd.type == 'I') {
        d->writeNumber(f, value ? 1 : 0);
        return;
    }
    d->usage(QStringLiteral("field %1 is not logical").arg(fd.describe()));
}

void Table::setDate(int f, const QDate& value) {
    d->requireEditing(f);
    const FieldDef& fd = d->def(f);
    if (fd.type != 'D')
        d->usage(QStringLiteral("field %1 is not a date").arg(fd.describe()));
    if (!value.isValid()) {
        d->writeNull(f);
        return;
    }
    if (value.year() < 1 || value.year() > 9999)
        d->notFit(f, QStringLiteral("the date %1").arg(value.toString(Qt::ISODate)));
    formatDate(value, d->buf.data() + fd.offset);
    d->touched(f);
}

void Table::setNull(int f) {
    d->requireEditing(f);
    d->writeNull(f);
}

void Table::setValue(int f, const QVariant& value) {
    d->requireEditing(f);
    if (!value.isValid() || value.isNull()) {
        d->writeNull(f);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        setBoolean(f, value.toBool());
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        d->writeNumber(f, (long double)value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        d->writeNumber(f, value.toDouble());
        return;
    case QMetaType::QDate:
        setDate(f, value.toDate());
        return;
    case QMetaType::QDateTime:
        setDate(f, value.toDateTime().date());
        return;
    default:
        d->setTextValue(f, value.toString());
    }
}

// --- filter ----------------------------------------------------------------------------------

void Table::setFilter(const QString& expression) {
    std::unique_ptr<Expression> expr;
    if (d->tf && !expression.trimmed().isEmpty()) {
        try {
            expr = std::make_unique<Expression>(expression, d->header().fields);
        } catch (const Error& e) {
            throw Error(e.kind(), d->tf->path(), e.fault());
        }
    }
    if (d->tf)
        d->checkBrowse();
    d->filterText = expression;
    d->expr = std::move(expr);
    if (d->tf && d->filtered) {
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    }
}

QString Table::filter() const {
    return d->filterText;
}

void Table::setFiltered(bool on) {
    if (d->tf)
        d->checkBrowse();
    d->filtered = on;
    if (d->tf) {
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    }
}

bool Table::filtered() const {
    return d->filtered;
}

void Table::setRecordTest(RecordTest test) {
    d->test = std::move(test);
    if (d->tf && d->filtered)
        d->notifyReset();
}

void Table::setShowDeleted(bool on) {
    const bool changed = d->showDeleted != on;
    d->showDeleted = on;
    if (d->tf && changed)
        d->notifyReset();
}

// --- locate ----------------------------------------------------------------------------------

bool Table::locate(QStringView fieldName, const QString& value, Match match) {
    d->requireOpen();
    d->checkBrowse();
    const int f = field(fieldName);
    const FieldDef& fd = d->def(f);
    switch (fd.type) {
    case 'C':
    case 'V':
        break;
    case 'N':
    case 'F':
    case 'I':
    case 'B':
    case 'Y': {
        QByteArray b = value.trimmed().toLatin1();
        b.replace(',', '.');
        long double v;
        if (!parseDecimal(b.constData(), int(b.size()), &v))
            return false;
        return locate(fieldName, v);
    }
    case 'D':
    case 'L':
        break;
    default:
        d->usage(QStringLiteral("cannot locate on field %1").arg(fd.describe()));
    }
    bool lossless = true;
    QByteArray bytes = cp1251::encode(value, &lossless);
    if (!lossless)
        return false;
    if (fd.type == 'D') {
        const QDate dt = QDate::fromString(value.trimmed(), QStringLiteral("yyyy-MM-dd")).isValid()
                             ? QDate::fromString(value.trimmed(), QStringLiteral("yyyy-MM-dd"))
                             : QDate::fromString(value.trimmed(), QStringLiteral("yyyyMMdd"));
        if (!dt.isValid())
            return false;
        bytes = dt.toString(QStringLiteral("yyyyMMdd")).toLatin1();
        match = Match::Exact;
    }
    if (fd.type == 'L') {
        const QString t = value.trimmed().toUpper();
        bytes = QByteArray(
            1, t.startsWith(QLatin1Char('T')) || t.startsWith(QLatin1Char('Y')) ? 'T' : 'F');
        match = Match::Exact;
    }
    const bool prefix = match == Match::Prefix;
    const int trimmed = trimmedLength(bytes.constData(), int(bytes.size()));
    if ((prefix ? bytes.size() : trimmed) > fd.width)
        return false;
    auto fieldMatches = [&](const char* data) {
        const char* p = data + fd.offset;
        if (fd.type == 'L')
            return parseLogical(p[0]) == (bytes[0] == 'T' ? 1 : 0);
        if (prefix)
            return std::memcmp(p, bytes.constData(), std::size_t(bytes.size())) == 0;
        const int n = trimmedLength(p, fd.width);
        return n == trimmed && std::memcmp(p, bytes.constData(), std::size_t(n)) == 0;
    };
    BTree* t = d->tree();
    if (t && d->tag->computable() && d->tag->field == f && d->tag->kind == KeyKind::Char) {
        std::vector<unsigned char> key;
        int length = 0;
        if (!d->tag->textKey(bytes, prefix, key, &length))
            return false;
        return d->locateWith(key.data(), std::size_t(length), fieldMatches);
    }
    return d->locateWith(nullptr, 0, fieldMatches);
}

bool Table::locate(QStringView fieldName, long double value) {
    d->requireOpen();
    d->checkBrowse();
    const int f = field(fieldName);
    const FieldDef& fd = d->def(f);
    if (fd.clientType() != ClientType::Float && fd.clientType() != ClientType::SmallInt &&
        fd.clientType() != ClientType::Integer)
        return locate(fieldName, QString::number(double(value), 'g', 17), Match::Exact);
    const double target = double(value);
    auto fieldMatches = [&](const char* data) {
        const char* p = data + fd.offset;
        switch (fd.type) {
        case 'I':
            return readInt32(p) == target;
        case 'B':
            return readDouble(p) == target;
        case 'Y':
            return double(readInt64(p)) / 10000.0 == target;
        default:
            return decimalValue(p, fd.width) == target;
        }
    };
    BTree* t = d->tree();
    if (t && d->tag->computable() && d->tag->field == f) {
        std::vector<unsigned char> key;
        if (!d->tag->numberKey(target, key))
            return false;
        return d->locateWith(key.data(), key.size(), fieldMatches);
    }
    return d->locateWith(nullptr, 0, fieldMatches);
}

// --- indexes ---------------------------------------------------------------------------------

namespace {
QString besideTable(const QString& tablePath, const QString& name) {
    if (QDir::isAbsolutePath(name))
        return paths::resolve(name);
    return paths::resolve(QFileInfo(tablePath).absolutePath() + QLatin1Char('/') + name);
}
} // namespace

void Table::buildIndex(const QString& file, const QString& tag, const QString& keyExpression) {
    buildIndexes({{file, tag, keyExpression}});
}

void Table::buildIndexes(const std::vector<IndexBuild>& builds) {
    d->requireWritable();
    d->checkBrowse();
    struct Checked {
        QString path;
        QString name;
        QString keyExpression;
        bool cdx = false;
        const FieldDef* field = nullptr;
        KeyKind kind = KeyKind::Other;
    };
    std::vector<Checked> checked;
    for (const IndexBuild& b : builds) {
        const QString& tag = b.tag;
        const QString& keyExpression = b.keyExpression;
        const QString path = besideTable(d->tf->path(), b.file);
        const QString suffix = QFileInfo(path).suffix().toLower();
        const bool cdx = suffix == QLatin1String("cdx");
        if (!cdx && suffix != QLatin1String("ndx"))
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("an index file name ends in .ndx or .cdx"));
        if (cdx) {
            bool ok =
                !tag.isEmpty() && tag.size() <= 10 && tag[0].isLetter() && tag[0].unicode() < 128;
            for (QChar c : tag)
                ok = ok && c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_'));
            if (!ok)
                throw Error(
                    Error::Kind::Usage, path,
                    QStringLiteral("tag name \"%1\" is not 1 to 10 Latin letters, digits or '_'")
                        .arg(tag));
        }
        const int f = keyField(keyExpression, d->header());
        if (f < 0)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("key expression \"%1\" is not a field of %2")
                            .arg(keyExpression, d->tf->path()));
        const FieldDef& fd = d->def(f);
        const KeyKind kind = keyKindOf(fd.type);
        if (kind != KeyKind::Char && kind != KeyKind::Number && kind != KeyKind::Date)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("cannot index field %1").arg(fd.describe()));
        if (!cdx && kind == KeyKind::Char && fd.width > kNdxMaxKey)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("an NDX key holds at most %1 bytes; field %2 is wider")
                            .arg(kNdxMaxKey)
                            .arg(fd.describe()));
        if (cdx && kind == KeyKind::Char && fd.width > kCdxMaxKey)
            throw Error(Error::Kind::Usage, path,
                        QStringLiteral("a CDX key holds at most %1 bytes; field %2 is wider")
                            .arg(kCdxMaxKey)
                            .arg(fd.describe()));
        checked.push_back({path, cdx ? tag.toUpper() : QFileInfo(path).completeBaseName(),
                           keyExpression.trimmed(), cdx, &fd, kind});
    }
    // One refresh for all: the record cache read for the first build serves the others.
    d->tf->refresh();
    TableFile* tf = d->tf.get();
    for (const Checked& c : checked) {
        const SortedKeys keys = collectKeys([tf](std::uint32_t r) { return tf->record(r); },
                                            tf->count(), *c.field, c.kind);
        if (std::shared_ptr<IndexFile> open = tf->attached(c.path)) {
            open->replace(c.name, c.keyExpression, c.kind, keys);
        } else {
            // Rewritten over the old file rather than truncated first: its cached pages are
            // reused.
            File out;
            out.open(c.path,
                     QFileInfo::exists(c.path) ? File::Mode::ReadWrite : File::Mode::Create);
            writeIndexFile(out, c.cdx, c.name, c.keyExpression, c.kind, keys);
        }
        d->curTree = nullptr;
    }
    if (d->tag)
        d->notifyReset(); // the current order was rebuilt
}

void Table::setIndexFiles(const QString& list) {
    d->requireOpen();
    d->checkBrowse();
    std::vector<std::shared_ptr<IndexFile>> files;
    for (const QString& name : parseIndexFileList(list)) {
        const QString path = besideTable(d->tf->path(), name);
        std::shared_ptr<IndexFile> f = d->tf->attach(path);
        if (!d->tf->readOnly()) {
            const QString why = f->unusable();
            if (!why.isEmpty())
                throw Error(
                    Error::Kind::Usage, f->path(),
                    QStringLiteral(
                        "cannot be kept up to date (%1); open the table read-only to read it")
                        .arg(why));
        }
        if (std::find(files.begin(), files.end(), f) == files.end())
            files.push_back(std::move(f));
    }
    bool keep = false;
    for (const auto& f : files)
        for (const auto& t : f->tags())
            keep = keep || t.get() == d->tag;
    d->indexFiles = std::move(files);
    const bool dropped = !keep && d->tag;
    if (!keep)
        d->tag = nullptr;
    d->curTree = nullptr;
    if (d->master) {
        d->computeLink();
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    } else if (dropped) {
        d->notifyReset();
    }
}

QStringList Table::indexFiles() const {
    QStringList out;
    for (const auto& f : d->indexFiles)
        out << f->path();
    return out;
}

void Table::setIndex(const QString& tag) {
    d->requireOpen();
    d->checkBrowse();
    IndexTag* found = nullptr;
    if (!tag.trimmed().isEmpty()) {
        for (const auto& f : d->indexFiles)
            for (const auto& t : f->tags())
                if (!found && t->name.compare(tag.trimmed(), Qt::CaseInsensitive) == 0)
                    found = t.get();
        if (!found)
            d->usage(QStringLiteral("no attached index has the tag %1").arg(tag));
    }
    d->tag = found;
    d->curTree = nullptr;
    if (d->master) {
        d->computeLink();
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    } else {
        d->notifyReset();
    }
}

QString Table::index() const {
    return d->tag && !d->tag->removed ? d->tag->name : QString();
}

QStringList Table::indexTags() const {
    QStringList out;
    for (const auto& f : d->indexFiles)
        for (const auto& t : f->tags())
            out << t->name;
    return out;
}

void Table::flush() {
    d->requireOpen();
    d->tf->flushIndexes();
}

// --- master/detail ---------------------------------------------------------------------------

void Table::setMaster(Table* master, const QString& field) {
    if (master == this)
        throw Error(Error::Kind::Usage, path(), QStringLiteral("a table cannot be its own master"));
    for (Table* m = master; m; m = m->d->master)
        if (m == this)
            throw Error(Error::Kind::Usage, path(),
                        QStringLiteral("master and detail would follow each other in a circle"));
    if (master && master->isOpen() && isOpen() &&
        (master->fieldIndex(field) < 0 || fieldIndex(field) < 0))
        throw Error(Error::Kind::Usage, path(),
                    QStringLiteral("the link field %1 is missing on one side").arg(field));
    if (d->master) {
        auto& v = d->master->d->details;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    d->master = master;
    d->linkName = field;
    if (master)
        master->d->details.push_back(this);
    d->computeLink();
    if (d->tf) {
        d->checkBrowse();
        d->goFirst();
        d->notifyReset();
        d->scrolled();
    }
}

Table* Table::master() const {
    return d->master;
}

} // namespace pharm::table
