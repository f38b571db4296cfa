/*
 * Reads records without moving the table's position, and delivers change events to listeners.
 * record() copies one record into an object that can outlive the open table, while scanRecords()
 * lends records out of a read buffer. For events, the table's lists own the slots, a Subscription
 * holds only a weak reference, and fire() makes the calls. A listener may subscribe, unsubscribe
 * or close a view during its call, so the live flag and the running and calling counters put off
 * clean-up until nothing is executing.
 */
#include "view.h"

#include <algorithm>

namespace pharm::table {

// --- records without moving ------------------------------------------------------------------

struct Table::Record::Data {
    std::uint32_t recNo = 0;
    QString path;
    std::shared_ptr<const RecordLayout> layout;
    std::weak_ptr<TableFile> file; // for memo texts, while the table is open
    std::vector<char> bytes;

    // Reads field `f` of the record `d`; the memo file is looked up only for a memo field.
    template <class Read> static auto read(const std::shared_ptr<const Data>& d, int f, Read get) {
        if (!d)
            throw Error(Error::Kind::Usage, QString(), QStringLiteral("the record is empty"));
        if (f < 0 || f >= int(d->layout->fields.size()))
            throw Error(Error::Kind::Usage, d->path,
                        QStringLiteral("has no field number %1").arg(f));
        std::shared_ptr<TableFile> file;
        const char type = d->layout->fields[std::size_t(f)].type;
        // The locked pointer lives until get() returns, so the memo file cannot vanish during the
        // read. When the table file is gone, lock() yields null and the reader gets no memo file.
        if (isMemoType(type) || type == 'W')
            file = d->file.lock();
        return get(FieldReader(*d->layout, d->bytes.data(), {file ? file->memo() : nullptr}));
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
    // A copy, so later moves or edits in the table do not change the record. The layout is shared,
    // and the weak file pointer does not keep the file open.
    data->bytes.assign(p, p + d->buf.size());
    Record r;
    r.d = std::move(data);
    return r;
}

// Goes through the records in record order and skips deleted ones, without consulting filter,
// index or current position. A visit returns false to stop the scan.
void Table::scanRecords(const RecordVisit& visit) const {
    d->requireOpen();
    TableFile& tf = *d->tf;
    const std::size_t len = std::size_t(tf.recordLength());
    // Small enough to stay in the processor's cache between the read and the visits.
    const std::uint32_t perRead = std::max<std::uint32_t>(1, std::uint32_t((256 * 1024) / len));
    // With 100-byte records one read takes 262144 / 100 = 2621 of them; a record longer than 256
    // KB still gets a buffer for one.
    std::vector<char> block(std::size_t(perRead) * len);
    for (std::uint32_t first = 1; first <= tf.count();) {
        // The count is asked again after every read: a visit may append through another view.
        const std::uint32_t n = std::min(perRead, tf.count() - first + 1);
        tf.readRecords(first, n, block.data());
        // The views handed out point into block, which the next read overwrites, so a visit must
        // copy what it wants to keep.
        const char* p = block.data();
        for (std::uint32_t i = 0; i < n; ++i, p += len)
            if (*p != '*' && !visit(first + i, QByteArrayView(p, qsizetype(len))))
                return;
        first += n;
    }
}

std::uint32_t Table::Record::recNo() const {
    return d ? d->recNo : 0;
}
// An empty Record answers false here, whereas reading a field of one throws.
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
        // The subscription held so far ends first; otherwise its listener would stay live with no
        // handle left to stop it.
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
        // Clearing live stops further calls at once. The callable is destroyed here only if it is
        // not running, since a listener that ends its own subscription is still using its
        // captures; fire() then drops it when the call returns.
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

Table::Subscription Table::Impl::subscribe(Listeners& l, RecordEvent event) {
    // Dead slots are removed only while no call is in progress, because fire() walks this vector
    // by index and erasing would shift its entries.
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
void Table::Impl::fire(Listeners& l, std::uint32_t r) {
    // Fixed before the first call: if one of 3 subscribers adds a fourth, n stays 3 and the new
    // one waits for the next event.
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
        // The pointer is copied, not referenced, since a listener that subscribes may make the
        // vector reallocate.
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
                // Completes a release() made during the call, once the outermost of any nested
                // calls to this slot has ended, also when the listener throws.
                if (--s.running == 0 && !s.live)
                    s.call = nullptr;
            }
        } running(*slot);
        slot->call(*self, r);
    }
}

// Every view of the file hears of a written record, this one included.
void Table::Impl::notifyRecordChanged(std::uint32_t r) {
    const std::shared_ptr<TableFile> file = tf; // a listener may close this view
    // The loop runs over a copy, as listeners may open or close views. Each pointer is looked up
    // in the current list before use, because a view removed meanwhile may already be destroyed.
    const std::vector<Table*> views = file->views();
    for (Table* v : views)
        if (std::find(file->views().begin(), file->views().end(), v) != file->views().end())
            v->d->fire(v->d->recordChanged, r);
}

} // namespace pharm::table
