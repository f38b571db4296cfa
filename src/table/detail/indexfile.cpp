#include "indexfile.h"

#include "ndx.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>

namespace pharm::table::detail {

namespace {

void makeKeyFor(KeyKind kind, char type, int offset, int width, int keyLength, const char* record,
                unsigned char* out) {
    const char* p = record + offset;
    switch (kind) {
    case KeyKind::Char:
        std::memcpy(out, p, std::size_t(std::min(width, keyLength)));
        if (width < keyLength)
            std::memset(out + width, ' ', std::size_t(keyLength - width));
        return;
    case KeyKind::Number: {
        double v = 0;
        if (type == 'B')
            v = readDouble(p);
        else
            v = decimalValue(p, width);
        putSortableDouble(v, out);
        return;
    }
    case KeyKind::Date: {
        const QDate d = parseDate(p);
        putSortableDouble(d.isValid() ? double(d.toJulianDay()) : 0.0, out);
        return;
    }
    case KeyKind::Integer:
        putSortableInt32(readInt32(p), out);
        return;
    case KeyKind::Other:
        std::memset(out, 0, std::size_t(keyLength));
        return;
    }
}

int expectedKeyLength(KeyKind kind, int width) {
    switch (kind) {
    case KeyKind::Char:
        return width;
    case KeyKind::Integer:
        return 4;
    default:
        return 8;
    }
}

} // namespace

KeyKind keyKindOf(char type) {
    switch (type) {
    case 'C':
        return KeyKind::Char;
    case 'N':
    case 'F':
    case 'B':
        return KeyKind::Number;
    case 'D':
        return KeyKind::Date;
    case 'I':
        return KeyKind::Integer;
    default:
        return KeyKind::Other;
    }
}

int keyField(const QString& expression, const DbfHeader& table) {
    QString e = expression.trimmed();
    const int arrow = e.indexOf(QLatin1String("->"));
    if (arrow >= 0)
        e = e.mid(arrow + 2).trimmed(); // ALIAS->FIELD
    for (std::size_t i = 0; i < table.fields.size(); ++i)
        if (!table.fields[i].system && table.fields[i].name.compare(e, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

void IndexTag::makeKey(const char* record, unsigned char* out) const {
    makeKeyFor(kind, fieldType, fieldOffset, fieldWidth, keyLength, record, out);
}

bool IndexTag::textKey(QByteArrayView text, bool prefix, std::vector<unsigned char>& key,
                       int* length) const {
    if (kind != KeyKind::Char)
        return false;
    key.assign(std::size_t(keyLength), ' ');
    if (prefix) {
        if (text.size() > keyLength)
            return false;
        std::memcpy(key.data(), text.data(), std::size_t(text.size()));
        *length = int(text.size());
        return true;
    }
    const int n = trimmedLength(text.data(), int(text.size()));
    if (n > keyLength)
        return false;
    std::memcpy(key.data(), text.data(), std::size_t(n));
    *length = keyLength;
    return true;
}

bool IndexTag::numberKey(double value, std::vector<unsigned char>& key) const {
    if (kind == KeyKind::Number) {
        key.resize(8);
        putSortableDouble(value, key.data());
        return true;
    }
    if (kind == KeyKind::Integer) {
        if (value != double(std::int32_t(value)))
            return false;
        key.resize(4);
        putSortableInt32(std::int32_t(value), key.data());
        return true;
    }
    return false;
}

bool IndexTag::dateKey(const QDate& date, std::vector<unsigned char>& key) const {
    if (kind != KeyKind::Date)
        return false;
    key.resize(8);
    putSortableDouble(date.isValid() ? double(date.toJulianDay()) : 0.0, key.data());
    return true;
}

IndexFile::IndexFile(const QString& path, const DbfHeader& table, bool writable)
    : tableCopy_(table) {
    file_.open(path, writable ? File::Mode::ReadWrite : File::Mode::Read);
    table_ = &tableCopy_;
    load();
}

void IndexFile::setPageBytes(std::size_t bytes) {
    pageBytes_ = bytes;
    for (const auto& t : tags_)
        if (t->tree)
            t->tree->setPageBytes(bytes);
}

IndexFile::~IndexFile() {
    try {
        if (file_.writable())
            flush();
    } catch (const Error&) {
        // Written after every change already; a failure here has been reported before.
    }
    file_.trimRoom();
}

void IndexFile::load() {
    const QString suffix = QFileInfo(file_.path()).suffix().toLower();
    std::vector<std::unique_ptr<IndexTag>> fresh;
    auto describeField = [this](IndexTag& t) {
        t.field = keyField(t.keyExpression, *table_);
        if (t.field < 0) {
            t.unusable = QStringLiteral("its key expression \"%1\" is not a field of the table")
                             .arg(t.keyExpression);
            return;
        }
        const FieldDef& f = table_->fields[std::size_t(t.field)];
        t.fieldOffset = f.offset;
        t.fieldWidth = f.width;
        t.fieldType = f.type;
        const KeyKind k = keyKindOf(f.type);
        if (k == KeyKind::Other)
            t.unusable =
                QStringLiteral("its key field %1 is of type %2").arg(f.name).arg(QChar(f.type));
        else if (t.keyLength != expectedKeyLength(k, f.width))
            t.unusable = QStringLiteral("its key length %1 does not match field %2")
                             .arg(t.keyLength)
                             .arg(f.describe());
        else
            t.kind = k;
        if (t.kind == KeyKind::Other)
            t.field = -1;
    };
    if (suffix == QLatin1String("ndx")) {
        cdx_.reset();
        const NdxHeader h = readNdxHeader(file_);
        auto t = std::make_unique<IndexTag>();
        t->name = QFileInfo(file_.path()).completeBaseName();
        t->keyExpression = h.keyExpression;
        t->keyLength = h.keyLength;
        t->unique = h.unique;
        describeField(*t);
        if (t->field >= 0 && (t->kind == KeyKind::Char) == h.numeric) {
            t->unusable = QStringLiteral("its key type does not match field %1")
                              .arg(table_->fields[std::size_t(t->field)].describe());
            t->kind = KeyKind::Other;
            t->field = -1;
        }
        if (t->kind == KeyKind::Other)
            t->kind = h.numeric ? KeyKind::Number : KeyKind::Char; // for walking only
        if (t->unique && t->unusable.isEmpty())
            t->unusable = QStringLiteral("it is a unique index");
        t->numericKey = h.numeric;
        t->tree = std::make_unique<BTree>(std::make_unique<NdxStore>(file_, h));
        fresh.push_back(std::move(t));
    } else if (suffix == QLatin1String("cdx")) {
        cdx_ = std::make_unique<CdxFile>(file_);
        for (const CdxTagEntry& e : readCdxDirectory(*cdx_)) {
            const CdxHeader h = readCdxHeader(file_, e.headerOffset);
            auto t = std::make_unique<IndexTag>();
            t->name = e.name;
            t->keyExpression = h.keyExpression;
            t->forExpression = h.forExpression;
            t->keyLength = h.keyLength;
            t->unique = (h.options & 0x01) != 0;
            t->descending = h.descending;
            describeField(*t);
            if (t->unusable.isEmpty()) {
                if (!t->forExpression.isEmpty())
                    t->unusable =
                        QStringLiteral("it has the FOR condition \"%1\"").arg(t->forExpression);
                else if (t->unique)
                    t->unusable = QStringLiteral("it is a unique tag");
                else if (t->descending)
                    t->unusable = QStringLiteral("it is a descending tag");
            }
            const bool character =
                t->kind == KeyKind::Char ||
                (t->kind == KeyKind::Other && t->keyLength != 8 && t->keyLength != 4);
            t->numericKey = !character;
            t->tree = std::make_unique<BTree>(
                std::make_unique<CdxStore>(*cdx_, e.headerOffset, h, character ? ' ' : 0));
            fresh.push_back(std::move(t));
        }
    } else {
        file_.fail(Error::Kind::Usage,
                   QStringLiteral("not an index file the engine reads (.ndx or .cdx)"));
    }
    // Keep the tag objects views point at when a tag of that name remains.
    for (auto& t : fresh) {
        auto old =
            std::find_if(tags_.begin(), tags_.end(), [&](const std::unique_ptr<IndexTag>& o) {
                return o && o->name.compare(t->name, Qt::CaseInsensitive) == 0;
            });
        if (old != tags_.end()) {
            IndexTag* keep = old->get();
            keep->name = t->name;
            keep->keyExpression = t->keyExpression;
            keep->forExpression = t->forExpression;
            keep->kind = t->kind;
            keep->keyLength = t->keyLength;
            keep->numericKey = t->numericKey;
            keep->unique = t->unique;
            keep->descending = t->descending;
            keep->field = t->field;
            keep->fieldOffset = t->fieldOffset;
            keep->fieldWidth = t->fieldWidth;
            keep->fieldType = t->fieldType;
            keep->unusable = t->unusable;
            keep->tree = std::move(t->tree);
            t = std::move(*old);
        }
        t->file = this;
        if (t->tree)
            t->tree->setPageBytes(pageBytes_);
    }
    for (auto& o : tags_)
        if (o) {
            o->removed = true;
            o->tree.reset(); // its pages belong to the old file
            removed_.push_back(std::move(o));
        }
    tags_ = std::move(fresh);
}

QString IndexFile::unusable() const {
    for (const auto& t : tags_)
        if (!t->unusable.isEmpty())
            return QStringLiteral("tag %1: %2").arg(t->name, t->unusable);
    return {};
}

void IndexFile::insert(std::uint32_t rec, const char* record) {
    std::vector<unsigned char> key;
    for (const auto& t : tags_) {
        if (!t->computable())
            continue;
        key.resize(std::size_t(t->keyLength));
        t->makeKey(record, key.data());
        t->tree->insert(key.data(), rec);
    }
}

void IndexFile::update(std::uint32_t rec, const char* oldRecord, const char* newRecord) {
    std::vector<unsigned char> a, b;
    for (const auto& t : tags_) {
        if (!t->computable())
            continue;
        a.resize(std::size_t(t->keyLength));
        b.resize(std::size_t(t->keyLength));
        t->makeKey(oldRecord, a.data());
        t->makeKey(newRecord, b.data());
        if (a == b)
            continue;
        // A missing old key means the file lagged behind the table; the new key puts it right.
        t->tree->remove(a.data(), rec);
        t->tree->insert(b.data(), rec);
    }
}

std::uint64_t IndexFile::roomFor(const char* oldRecord, const char* newRecord) {
    constexpr std::uint64_t kPage = 512; // NDX blocks and CDX pages alike
    std::uint64_t room = 0;
    std::vector<unsigned char> a, b;
    for (const auto& t : tags_) {
        if (!t->computable())
            continue;
        if (oldRecord) {
            a.resize(std::size_t(t->keyLength));
            b.resize(std::size_t(t->keyLength));
            t->makeKey(oldRecord, a.data());
            t->makeKey(newRecord, b.data());
            if (a == b)
                continue;
        }
        room += std::uint64_t(t->tree->depth() + 2) * kPage;
    }
    return room;
}

void IndexFile::flush() {
    for (const auto& t : tags_)
        t->tree->flush();
}

void IndexFile::empty() {
    if (cdx_) {
        std::vector<SortedKeys> keys(tags_.size());
        std::vector<CdxTagSource> src;
        for (std::size_t i = 0; i < tags_.size(); ++i) {
            keys[i].keyLength = tags_[i]->keyLength;
            src.push_back({tags_[i]->name, tags_[i]->keyExpression,
                           static_cast<unsigned char>(tags_[i]->kind == KeyKind::Char ? ' ' : 0),
                           &keys[i]});
        }
        writeCdx(file_, src);
    } else {
        SortedKeys none;
        none.keyLength = tags_.front()->keyLength;
        writeNdx(file_, tags_.front()->keyExpression, tags_.front()->kind != KeyKind::Char, none);
    }
    load();
}

void IndexFile::replace(const QString& tagName, const QString& keyExpression, KeyKind kind,
                        const SortedKeys& keys) {
    writeIndexFile(file_, cdx_ != nullptr, tagName, keyExpression, kind, keys);
    load();
}

namespace {

// A string sort over the whole key, eight bytes at a time: the entries are ordered on one
// big-endian word of their keys, and each run that ties on it on the next word, down to the
// key's end. Every entry is read once per word its run ties on, so shared prefixes and repeated
// keys cost a pass each rather than a comparison sort with long compares. Stable: entries start
// in record order and every step keeps the order of ties, so equal keys stay in record order.
// A run whose keys are all blanks past this word is finished: repeated names end there instead
// of being read on to the end of the field.
struct SortItem {
    std::uint64_t word; // the key's word at the run's depth
    std::uint32_t index;
    std::uint32_t length; // the key without its trailing blanks (character keys)
};

std::uint64_t bigEndian(const unsigned char* key, std::size_t from, std::size_t k) {
    unsigned char b[8] = {};
    if (from < k)
        std::memcpy(b, key + from, std::min<std::size_t>(8, k - from));
    std::uint64_t v = 0;
    for (unsigned char c : b)
        v = (v << 8) | c;
    return v;
}

class KeySorter {
public:
    // The first kCached words of every key are taken while its record is at hand, so the
    // first levels read a compact array rather than the keys themselves.
    static constexpr std::size_t kCached = 2;

    KeySorter(const BigVector<unsigned char>& keys, std::size_t k)
        : keys_(keys)
        , k_(k)
        , words_((k + 7) / 8)
        , cached_(std::min(words_, kCached)) {}

    std::size_t cachedWords() const { return cached_; }
    BigVector<std::uint64_t>& cache() { return cache_; }

    void sort(BigVector<SortItem>& items) {
        spare_.resize(items.size());
        sortRun(items.data(), items.size(), 0);
        spare_ = {};
        cache_ = {};
    }

private:
    const unsigned char* key(std::uint32_t index) const {
        return keys_.data() + std::size_t(index) * k_;
    }
    std::uint64_t word(std::uint32_t index, std::size_t depth) const {
        if (depth < cached_)
            return cache_[std::size_t(index) * cached_ + depth];
        return bigEndian(key(index), depth * 8, k_);
    }

    // Stable LSD radix on the word, skipping the bytes that are the same everywhere.
    void radix(SortItem* items, std::size_t n) {
        SortItem* in = items;
        SortItem* out = spare_.data();
        std::uint64_t same = ~std::uint64_t(0), first = items[0].word;
        for (std::size_t i = 1; i < n; ++i)
            same &= ~(items[i].word ^ first);
        for (int pass = 0; pass < 8; ++pass) {
            const int shift = 8 * pass;
            if (((same >> shift) & 0xFF) == 0xFF)
                continue;
            std::size_t counts[257] = {};
            for (std::size_t i = 0; i < n; ++i)
                ++counts[((in[i].word >> shift) & 0xFF) + 1];
            for (int c = 0; c < 256; ++c)
                counts[c + 1] += counts[c];
            for (std::size_t i = 0; i < n; ++i)
                out[counts[(in[i].word >> shift) & 0xFF]++] = in[i];
            std::swap(in, out);
        }
        if (in != items)
            std::copy(in, in + n, items);
    }

    // Whether every key of a run that ties up to `depth` words is the same (a name repeated a
    // thousand times): one comparison each instead of a pass for every word left.
    bool allEqual(const SortItem* items, std::size_t n, std::size_t depth) const {
        const std::uint32_t length = items[0].length;
        const std::size_t from = depth * 8;
        // Keys of one length that tie on the words before: only bytes from `from` on can differ.
        const std::size_t rest = length > from ? length - from : 0;
        const unsigned char* first = key(items[0].index) + from;
        for (std::size_t i = 1; i < n; ++i) {
            if (items[i].length != length)
                return false;
            if (rest == 0)
                continue;
            if (i + 16 < n)
                __builtin_prefetch(key(items[i + 16].index) + from);
            if (std::memcmp(key(items[i].index) + from, first, rest) != 0)
                return false;
        }
        return true;
    }

    void sortRun(SortItem* items, std::size_t n, std::size_t depth) {
        if (depth > 0 && allEqual(items, n, depth))
            return; // ties keep their order: entries in record order
        std::uint32_t longest = 0;
        const bool fromKeys = depth >= cached_;
        for (std::size_t i = 0; i < n; ++i) {
            // Past the cached words each entry is a read of its key: ask for it early.
            if (fromKeys && i + 16 < n)
                __builtin_prefetch(key(items[i + 16].index) + depth * 8);
            items[i].word = word(items[i].index, depth);
            longest = std::max(longest, items[i].length);
        }
        bool sorted = true;
        for (std::size_t i = 1; i < n && sorted; ++i)
            sorted = items[i - 1].word <= items[i].word;
        if (!sorted) {
            if (n >= 512) {
                radix(items, n);
            } else {
                std::sort(items, items + n, [](const SortItem& a, const SortItem& b) {
                    return a.word != b.word ? a.word < b.word : a.index < b.index;
                });
            }
        }
        if (depth + 1 >= words_ || longest <= 8 * (depth + 1))
            return;
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && items[j].word == items[i].word)
                ++j;
            if (j - i > 1)
                sortRun(items + i, j - i, depth + 1);
            i = j;
        }
    }

    const BigVector<unsigned char>& keys_;
    std::size_t k_, words_, cached_;
    BigVector<std::uint64_t> cache_;
    BigVector<SortItem> spare_;
};

// Moves the keys (k bytes each, in entry order) into the order of `recs` (entry + 1 for each
// place) without a second array of keys: every cycle of the permutation is followed once, a
// key at a time. A position a few steps ahead on the cycle asks for the keys early.
void permuteInPlace(BigVector<unsigned char>& keys, std::size_t k,
                    const BigVector<std::uint32_t>& recs) {
    const std::size_t n = recs.size();
    std::vector<std::uint64_t> done((n + 63) / 64);
    std::vector<unsigned char> held(k);
    unsigned char* base = keys.data();
    const auto isDone = [&](std::size_t i) { return (done[i >> 6] >> (i & 63)) & 1; };
    for (std::size_t start = 0; start < n; ++start) {
        if (isDone(start))
            continue;
        done[start >> 6] |= std::uint64_t(1) << (start & 63);
        std::size_t from = recs[start] - 1;
        if (from == start)
            continue;
        std::memcpy(held.data(), base + start * k, k);
        std::size_t to = start, ahead = from;
        for (int i = 0; i < 8 && ahead != start; ++i)
            ahead = recs[ahead] - 1;
        while (from != start) {
            if (ahead != start) {
                __builtin_prefetch(base + ahead * k);
                __builtin_prefetch(base + ahead * k + k - 1);
                ahead = recs[ahead] - 1;
            }
            std::memcpy(base + to * k, base + from * k, k);
            done[from >> 6] |= std::uint64_t(1) << (from & 63);
            to = from;
            from = recs[from] - 1;
        }
        std::memcpy(base + to * k, held.data(), k);
    }
}

} // namespace

namespace {

// The keys of one field, sorted: while few records have keys of their own, each key is held once
// (distinct_, with the key number of every record in ids_) and sorted once; else every key is
// copied and sorted. Records are given one at a time, in file order.
class KeyCollector {
public:
    KeyCollector(std::uint32_t count, const FieldDef& field, KeyKind kind,
                 std::size_t distinctLimit)
        : count_(count)
        , field_(field)
        , kind_(kind)
        , k_(std::size_t(expectedKeyLength(kind, field.width)))
        , plain_(kind == KeyKind::Char && field.width == int(k_))
        , limit_(std::min<std::size_t>(distinctLimit, count))
        , batch_(kBatch * k_) {
        out_.keyLength = int(k_);
        if (limit_ == 0) {
            startSorting(1);
        } else {
            ids_.resize(count_);
            distinct_.reserve(std::min<std::size_t>(limit_, 1024) * k_);
            grow();
        }
    }

    // The next record's bytes (record 1 first), needed only during the call.
    void add(const char* record) {
        unsigned char* key =
            telling_ ? batch_.data() + std::size_t(batched_) * k_ : scratch_.data();
        const unsigned char* made = key;
        if (plain_ && !telling_)
            made = reinterpret_cast<const unsigned char*>(record) + field_.offset;
        else if (plain_)
            std::memcpy(key, record + field_.offset, k_);
        else
            makeKeyFor(kind_, field_.type, field_.offset, field_.width, int(k_), record, key);
        if (!telling_) {
            keep(next_++, made);
        } else if (++batched_ == kBatch) {
            tellBatch();
        }
    }

    SortedKeys finish() {
        if (telling_ && batched_)
            tellBatch();
        if (telling_)
            sortDistinct();
        else
            sortAll();
        return std::move(out_);
    }

private:
    const unsigned char* distinctKey(std::uint32_t id) const {
        return distinct_.data() + std::size_t(id) * k_;
    }

    std::uint64_t hash(const unsigned char* key) const {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        std::size_t i = 0;
        for (; i + 8 <= k_; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, key + i, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        std::uint64_t w = 0;
        std::memcpy(&w, key + i, k_ - i);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 29);
    }

    // A slot of the table of keys seen: the key's number + 1 (0 when free) and the high half of
    // its hash, so that a probe reads the key itself only when the hashes agree.
    struct Slot {
        std::uint32_t id = 0;
        std::uint32_t tag = 0;
    };

    void grow() {
        slots_.assign(slots_.empty() ? 4096 : slots_.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (std::uint32_t id = 0; id < hashes_.size(); ++id) {
            std::size_t s = std::size_t(hashes_[id]) & mask;
            while (slots_[s].id)
                s = (s + 1) & mask;
            slots_[s] = {id + 1, std::uint32_t(hashes_[id] >> 32)};
        }
    }

    static constexpr std::uint32_t kSample = 4096;
    static constexpr std::uint32_t kBatch = 16;

    // Tells apart the keys of the records batched, as long as there are at most limit_ of them.
    // The keys of a few records are hashed together and their slots asked for early, so that
    // the lookups overlap instead of waiting for memory one by one.
    void tellBatch() {
        const std::uint32_t n = batched_;
        batched_ = 0;
        std::uint64_t hashes[kBatch];
        for (std::uint32_t j = 0; j < n; ++j) {
            hashes[j] = hash(batch_.data() + std::size_t(j) * k_);
            __builtin_prefetch(&slots_[std::size_t(hashes[j]) & (slots_.size() - 1)]);
        }
        for (std::uint32_t j = 0; j < n; ++j) {
            const Slot& slot = slots_[std::size_t(hashes[j]) & (slots_.size() - 1)];
            if (slot.id)
                __builtin_prefetch(distinctKey(slot.id - 1));
        }
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t r = next_;
            const unsigned char* key = batch_.data() + std::size_t(j) * k_;
            const std::uint64_t h = hashes[j];
            const std::uint32_t tag = std::uint32_t(h >> 32);
            const std::size_t mask = slots_.size() - 1;
            std::size_t s = std::size_t(h) & mask;
            std::uint32_t id = 0;
            for (; slots_[s].id; s = (s + 1) & mask)
                if (slots_[s].tag == tag &&
                    std::memcmp(distinctKey(slots_[s].id - 1), key, k_) == 0) {
                    id = slots_[s].id;
                    break;
                }
            if (!id) {
                // Keys that are nearly all distinct show early: seven in eight records with
                // keys of their own past the first thousand, three in four past the first few
                // thousand.
                const std::size_t d = hashes_.size();
                if (d == limit_ || (r >= kSample / 4 && d * 8 > std::size_t(r) * 7) ||
                    (r >= kSample && d * 4 > std::size_t(r) * 3)) {
                    startSorting(r);
                    for (; j < n; ++j)
                        keep(next_++, batch_.data() + std::size_t(j) * k_);
                    return;
                }
                id = std::uint32_t(d) + 1;
                hashes_.push_back(h);
                distinct_.insert(distinct_.end(), key, key + k_);
                slots_[s] = {id, tag};
                if (hashes_.size() * 2 > slots_.size())
                    grow();
            }
            ids_[r - 1] = id - 1;
            ++next_;
        }
    }

    // From record `from` on every key is copied and sorted; those before have been told.
    void startSorting(std::uint32_t from) {
        telling_ = false;
        scratch_.resize(k_);
        out_.raw.resize(std::size_t(count_) * k_);
        items_.resize(count_);
        sorter_.emplace(out_.raw, k_);
        sorter_->cache().resize(std::size_t(count_) * sorter_->cachedWords());
        for (std::uint32_t r = 1; r < from; ++r)
            keep(r, distinctKey(ids_[r - 1]));
        slots_ = {};
        hashes_ = {};
        ids_ = {};
        distinct_ = {};
    }

    // Record r's key, copied for the sort of every key.
    void keep(std::uint32_t r, const unsigned char* key) {
        unsigned char* to = out_.raw.data() + std::size_t(r - 1) * k_;
        std::memcpy(to, key, k_);
        describe(*sorter_, items_, r - 1, to);
    }

    // The distinct keys sorted, then the records placed by a counting pass over their keys'
    // ranks: records in order within each key, as the sort of every key would leave them.
    void sortDistinct() {
        const std::size_t d = hashes_.size();
        slots_ = {};
        hashes_ = {};
        BigVector<SortItem> items(d);
        KeySorter sorter(distinct_, k_);
        sorter.cache().resize(d * sorter.cachedWords());
        for (std::size_t i = 0; i < d; ++i)
            describe(sorter, items, i, distinctKey(std::uint32_t(i)));
        sorter.sort(items);
        out_.raw.resize(d * k_);
        std::vector<std::uint32_t> start(d + 1, 0);
        std::vector<std::uint32_t> rank(d);
        for (std::size_t p = 0; p < d; ++p) {
            std::memcpy(out_.raw.data() + p * k_, distinctKey(items[p].index), k_);
            rank[items[p].index] = std::uint32_t(p);
        }
        distinct_ = {};
        for (std::uint32_t r = 0; r < count_; ++r) {
            ids_[r] = rank[ids_[r]];
            ++start[ids_[r] + 1];
        }
        for (std::size_t p = 0; p < d; ++p)
            start[p + 1] += start[p];
        out_.ids.resize(count_);
        for (std::size_t p = 0; p < d; ++p)
            std::fill(out_.ids.begin() + start[p], out_.ids.begin() + start[p + 1],
                      std::uint32_t(p));
        out_.recs.resize(count_);
        for (std::uint32_t r = 0; r < count_; ++r)
            out_.recs[start[ids_[r]]++] = r + 1;
        ids_ = {};
    }

    void sortAll() {
        sorter_->sort(items_);
        out_.recs.resize(count_);
        for (std::uint32_t i = 0; i < count_; ++i)
            out_.recs[i] = items_[i].index + 1;
        items_ = {};
        sorter_.reset();
        // Into key order once: everything after reads the keys front to back.
        permuteInPlace(out_.raw, k_, out_.recs);
    }

    // Item i for the sorter: its key's first words cached, its length without trailing blanks.
    void describe(KeySorter& sorter, BigVector<SortItem>& items, std::size_t i,
                  const unsigned char* key) const {
        const std::size_t cached = sorter.cachedWords();
        for (std::size_t w = 0; w < cached; ++w)
            sorter.cache()[i * cached + w] = bigEndian(key, w * 8, k_);
        std::uint32_t length = std::uint32_t(k_);
        if (kind_ == KeyKind::Char) {
            static const unsigned char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
            while (length >= 8 && std::memcmp(key + length - 8, blanks, 8) == 0)
                length -= 8;
            while (length > 0 && key[length - 1] == ' ')
                --length;
        }
        items[i].index = std::uint32_t(i);
        items[i].length = length;
    }

    const std::uint32_t count_;
    const FieldDef& field_;
    const KeyKind kind_;
    const std::size_t k_;
    const bool plain_;
    const std::size_t limit_;
    bool telling_ = true;
    std::uint32_t next_ = 1; // the record whose key comes next
    std::vector<unsigned char> batch_, scratch_;
    std::uint32_t batched_ = 0;
    BigVector<std::uint32_t> ids_;
    BigVector<unsigned char> distinct_;
    std::vector<std::uint64_t> hashes_;
    std::vector<Slot> slots_;
    SortedKeys out_;
    BigVector<SortItem> items_;
    std::optional<KeySorter> sorter_;
};

} // namespace

std::vector<SortedKeys> collectKeys(const std::function<const char*(std::uint32_t)>& record,
                                    std::uint32_t count, const std::vector<KeySource>& sources) {
    // A price list names a few thousand goods in a hundred thousand rows; where more than a
    // third of the keys are distinct, telling them apart costs more than it saves (the table of
    // keys seen, the counting pass) and every key is sorted instead.
    std::vector<std::unique_ptr<KeyCollector>> collectors;
    for (const KeySource& s : sources)
        collectors.push_back(std::make_unique<KeyCollector>(count, *s.field, s.kind, count / 3));
    for (std::uint32_t r = 1; r <= count; ++r) {
        const char* rec = record(r);
        for (const auto& c : collectors)
            c->add(rec);
    }
    std::vector<SortedKeys> out;
    for (auto& c : collectors) {
        out.push_back(c->finish());
        c.reset();
    }
    return out;
}

void writeIndexFile(File& file, bool cdx, const QString& tagName, const QString& keyExpression,
                    KeyKind kind, const SortedKeys& keys) {
    if (cdx)
        writeCdx(file, {{tagName, keyExpression,
                         static_cast<unsigned char>(kind == KeyKind::Char ? ' ' : 0), &keys}});
    else
        writeNdx(file, keyExpression, kind != KeyKind::Char, keys);
}

} // namespace pharm::table::detail
