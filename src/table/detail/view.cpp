#include "view.h"

#include <algorithm>

namespace pharm::table {

namespace {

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

// --- Table::Impl: order, visibility, navigation, master/detail --------------------------------

bool Table::Impl::orderFirst(Pos& p) {
    if (link == Link::Empty)
        return false;
    BTree* t = tree();
    if (!t) {
        p.rec = 1;
        return tf->count() >= 1;
    }
    const bool ok =
        link == Link::Key ? t->seek(p.path, linkKey.data(), int(linkKey.size())) : t->first(p.path);
    if (!ok || !inLinkRange(*t, p.path))
        return false;
    p.rec = checkedRecord(*t, p.path);
    return true;
}

bool Table::Impl::orderLast(Pos& p) {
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
        ok = successor(after) && t->seek(p.path, after.data(), int(after.size())) ? t->prior(p.path)
                                                                                  : t->last(p.path);
    } else {
        ok = t->last(p.path);
    }
    if (!ok || !inLinkRange(*t, p.path))
        return false;
    p.rec = checkedRecord(*t, p.path);
    return true;
}

// Out of line: orderStep also carries every walk in physical order and must stay small
// enough to be inlined.
bool Table::Impl::treeStep(BTree* t, Pos& p, bool forward) {
    const std::uint32_t leaf = p.path.steps.back().page;
    const std::uint32_t from = p.rec;
    if (!(forward ? t->next(p.path) : t->prior(p.path)) || !inLinkRange(*t, p.path))
        return false;
    p.rec = checkedRecord(*t, p.path);
    if (forward) {
        readAhead(*t, from, p);
    } else {
        // Into a new leaf: its records are fetched together rather than one miss at a time.
        if (p.path.steps.back().page != leaf)
            for (std::uint32_t r : t->leafRecords(p.path))
                tf->prefetch(r);
    }
    return true;
}

void Table::Impl::advanceAhead(BTree& t) {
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

void Table::Impl::readAhead(BTree& t, std::uint32_t from, const Pos& p) {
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
bool Table::Impl::positionAt(Pos& p, std::uint32_t r) {
    p.rec = r;
    BTree* t = tree();
    if (!t)
        return r >= 1 && r <= tf->count();
    if (curTree == t && curGen == t->generation() && curPath.valid() && t->record(curPath) == r) {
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

void Table::Impl::goFirst() {
    Pos p;
    if (orderFirst(p) && scan(p, true))
        land(p);
    else
        setEmpty();
}

void Table::Impl::goLast() {
    Pos p;
    if (orderLast(p) && scan(p, false))
        land(p);
    else
        setEmpty();
}

bool Table::Impl::step(bool forward) {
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
void Table::Impl::settle() {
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
        // Both ways from here were walked: nothing is shown, and a walk from the first record
        // would only say so again (a search fragment that matches nothing, at every keystroke).
        restore(s);
        setEmpty();
        return;
    }
    goFirst();
}

void Table::Impl::scrolled() {
    for (Table* detail : std::vector<Table*>(details))
        detail->d->followMaster();
    fire(afterScroll, rec);
}

void Table::Impl::computeLink() {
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

void Table::Impl::followMaster() {
    computeLink();
    if (!tf)
        return;
    checkBrowse();
    goFirst();
    notifyReset();
    scrolled();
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

std::vector<std::uint32_t> Table::Impl::listAll(std::size_t* at) {
    std::vector<std::uint32_t> out;
    Saved s = save();
    const std::uint32_t current = s.rec;
    if (at)
        *at = std::size_t(-1);
    Pos p;
    if (orderFirst(p)) {
        do {
            if (at && p.rec == current && *at == std::size_t(-1))
                *at = out.size();
            if (accept(p.rec, raw(p.rec)))
                out.push_back(p.rec);
        } while (orderStep(p, true));
    }
    restore(s);
    return out;
}

void Table::Impl::landOn(std::uint32_t r) {
    Pos p;
    if (positionAt(p, r))
        land(p);
    else
        goFirst();
}

void Table::Impl::settleAmong(const std::vector<std::uint32_t>& shown, std::size_t at) {
    if (rec == 0 || rec > tf->count()) {
        if (shown.empty())
            setEmpty();
        else
            landOn(shown.front());
        return;
    }
    if (at == std::size_t(-1)) {
        settle();
        return;
    }
    if (at < shown.size())
        landOn(shown[at]);
    else if (!shown.empty())
        landOn(shown.back());
    else
        setEmpty();
}

void Table::Impl::keepListing(std::shared_ptr<const std::vector<std::uint32_t>> recs,
                              bool refreshed) {
    auto l = std::make_shared<Listing::Data>();
    l->recs = std::move(recs);
    l->stamp = listingStamp();
    l->test = testStamp;
    l->refreshed = refreshed;
    lastListing = std::move(l);
}

const Table::Listing::Data* Table::Impl::currentListing() const {
    if (!tf || !lastListing || lastListing->test != testStamp ||
        !(lastListing->stamp == listingStamp()))
        return nullptr;
    return lastListing.get();
}

std::size_t Table::Listing::size() const {
    return d ? d->recs->size() : 0;
}

Table::Listing Table::listing() const {
    Listing l;
    if (d->currentListing())
        l.d = d->lastListing;
    return l;
}

const std::vector<std::uint32_t>& Table::Listing::records() const {
    static const std::vector<std::uint32_t> none;
    return d ? *d->recs : none;
}

std::vector<std::uint32_t> Table::recordNumbers() {
    d->requireOpen();
    d->checkBrowse();
    if (const Listing::Data* l = d->currentListing(); l && l->refreshed)
        return *l->recs;
    return d->listAll(nullptr);
}

Table::Listing Table::listRecords() {
    d->requireOpen();
    d->checkBrowse();
    if (const Listing::Data* l = d->currentListing(); !l || !l->refreshed)
        d->keepListing(std::make_shared<const std::vector<std::uint32_t>>(d->listAll(nullptr)),
                       false);
    Listing l;
    l.d = d->lastListing;
    return l;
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

void Table::Impl::refreshAll(bool list) {
    viewStamp = nextStamp(); // the record test's answers are taken anew
    if (list) {
        std::size_t at = 0;
        auto shown = std::make_shared<const std::vector<std::uint32_t>>(listAll(&at));
        settleAmong(*shown, at);
        keepListing(std::move(shown), true);
    } else {
        settle();
    }
    fire(reset, 0);
    scrolled();
}

void Table::refresh() {
    d->requireOpen();
    d->checkBrowse();
    d->tf->refresh();
    // Only settled: listing every record would cost a whole walk where nobody reads them, or
    // the reader reads them only after a later change.
    d->refreshAll(false);
}

const std::vector<std::uint64_t>& Table::Impl::digestsOf(int field, FieldDigest fn) {
    const std::uint32_t count = tf->count();
    if (digests.fn == fn && digests.field == field && digests.changes == tf->changes() &&
        digests.readAgain == tf->readAgain() && digests.of.size() == std::size_t(count) + 1)
        return digests.of;
    digests = {};
    const FieldDef& fd = def(field);
    std::vector<std::uint64_t> of(std::size_t(count) + 1, 0);
    for (std::uint32_t r = 1; r <= count; ++r)
        of[r] = fn(QByteArrayView(tf->record(r) + fd.offset, fd.width));
    digests = {fn, field, tf->changes(), tf->readAgain(), std::move(of)};
    return digests.of;
}

void Table::prepareDigests(const QString& field, FieldDigest digest) {
    d->requireOpen();
    if (const int f = fieldIndex(field); f >= 0 && digest)
        d->digestsOf(f, digest);
}

bool Table::refreshWithin(const QString& field, FieldTest test, const Listing& from, Within how,
                          const Sieve& sieve) {
    d->requireOpen();
    d->checkBrowse();
    d->tf->refresh();
    d->installFieldTest(field, std::move(test));
    const Listing::Data* f = from.d.get();
    if (!f || !d->filtered || !(f->stamp == d->listingStamp())) {
        d->refreshAll(true);
        return false;
    }
    const std::vector<std::uint32_t>& recs = *f->recs;
    std::size_t at = std::size_t(-1);
    std::size_t k = std::size_t(-1);
    if (d->rec != 0)
        if (auto it = std::find(recs.begin(), recs.end(), d->rec); it != recs.end())
            k = std::size_t(it - recs.begin());
    std::shared_ptr<const std::vector<std::uint32_t>> shown;
    if (how == Within::AsIs || !d->fieldTest) {
        shown = f->recs;
        at = k;
    } else {
        auto out = std::make_shared<std::vector<std::uint32_t>>();
        // The listing's order jumps all over the record cache: its records are marked, then
        // tested in file order, which reads the cache front to back, and kept in the
        // listing's order.
        // 1: to be tested, 2: shown. The digests settle most records without reading them:
        // reading a record is a trip to memory, its digest is in a short array.
        const std::uint32_t count = d->tf->count();
        std::vector<unsigned char> mark(std::size_t(count) + 1, 0);
        for (std::uint32_t r : recs)
            if (r <= count)
                mark[r] = 1;
        bool untested = true;
        if (sieve.digest && d->fieldTestIndex >= 0) {
            // In file order too: the digests are read front to back.
            const std::uint64_t* dig = d->digestsOf(d->fieldTestIndex, sieve.digest).data();
            const std::uint64_t need = sieve.need;
            const unsigned char holds = sieve.exact ? 2 : 1;
            for (std::uint32_t r = 1; r <= count; ++r)
                mark[r] = (dig[r] & need) == need ? (mark[r] ? holds : 0) : 0;
            untested = !sieve.exact;
        }
        if (d->fieldTestIndex >= 0 && untested) {
            const FieldDef& fd = d->def(d->fieldTestIndex);
            constexpr std::uint32_t kAhead = 8;
            for (std::uint32_t r = 1; r <= count; ++r) {
                // Only the marked records are looked up, and the one ahead only when it is
                // held: the cache's blocks are apart in memory, so the processor's own
                // prefetching stops at each block's end.
                if (r + kAhead <= count && mark[r + kAhead] == 1)
                    d->tf->prefetch(r + kAhead, fd.offset, fd.width);
                if (mark[r] == 1 && d->fieldAccepts(d->raw(r)))
                    mark[r] = 2;
            }
        }
        const std::size_t n = recs.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i == k)
                at = out->size();
            if (mark[recs[i]] == 2)
                out->push_back(recs[i]);
        }
        shown = std::move(out);
    }
    d->settleAmong(*shown, at);
    d->keepListing(std::move(shown), true);
    d->fire(d->reset, 0);
    d->scrolled();
    return true;
}

} // namespace pharm::table
