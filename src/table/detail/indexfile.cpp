#include "indexfile.h"

#include "ndx.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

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

SortedKeys collectKeys(const std::function<const char*(std::uint32_t)>& record, std::uint32_t count,
                       const FieldDef& field, KeyKind kind) {
    SortedKeys out;
    const int k = expectedKeyLength(kind, field.width);
    out.keyLength = k;
    const std::size_t kk = std::size_t(k);
    // Every key is copied: a record is at hand only until the next is read.
    out.raw.resize(std::size_t(count) * kk);
    {
        BigVector<SortItem> items(count);
        KeySorter sorter(out.raw, kk);
        const std::size_t cached = sorter.cachedWords();
        BigVector<std::uint64_t>& cache = sorter.cache();
        cache.resize(std::size_t(count) * cached);
        const bool plain = kind == KeyKind::Char && field.width == k;
        for (std::uint32_t r = 1; r <= count; ++r) {
            unsigned char* key = out.raw.data() + std::size_t(r - 1) * kk;
            if (plain)
                std::memcpy(key, record(r) + field.offset, kk);
            else
                makeKeyFor(kind, field.type, field.offset, field.width, k, record(r), key);
            for (std::size_t w = 0; w < cached; ++w)
                cache[std::size_t(r - 1) * cached + w] = bigEndian(key, w * 8, kk);
            std::uint32_t length = std::uint32_t(kk);
            if (kind == KeyKind::Char) {
                static const unsigned char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
                while (length >= 8 && std::memcmp(key + length - 8, blanks, 8) == 0)
                    length -= 8;
                while (length > 0 && key[length - 1] == ' ')
                    --length;
            }
            items[r - 1].index = r - 1;
            items[r - 1].length = length;
        }
        sorter.sort(items);
        out.recs.resize(count);
        for (std::uint32_t i = 0; i < count; ++i)
            out.recs[i] = items[i].index + 1;
    }
    // Into key order once: everything after reads the keys front to back.
    permuteInPlace(out.raw, kk, out.recs);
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
