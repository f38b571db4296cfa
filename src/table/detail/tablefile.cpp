#include "tablefile.h"

#include "pharm/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <sys/uio.h>

namespace pharm::table::detail {

namespace {

// Recursive: a failed open destroys its half-made file while the lock is held.
std::recursive_mutex& registryMutex() {
    static std::recursive_mutex m;
    return m;
}

std::map<QString, std::weak_ptr<TableFile>>& registry() {
    static std::map<QString, std::weak_ptr<TableFile>> r;
    return r;
}

// Blocks of a few kilobytes: a walk in index order jumps around the file and reads a block for
// nearly every record once the table outgrows the cache. A walk in file order reads
// kReadAheadBytes of blocks at a time.
constexpr std::size_t kChunkBytes = 2 * 1024;
constexpr std::size_t kReadAheadBytes = 256 * 1024;
constexpr std::size_t kPendingBytes = 512 * 1024;

} // namespace

bool TableFile::isOpenHere(const QString& resolvedPath) {
    const QString canonical = QFileInfo(resolvedPath).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    auto it = registry().find(canonical);
    return it != registry().end() && !it->second.expired();
}

std::shared_ptr<TableFile> TableFile::open(const QString& path, Share share, bool readOnly) {
    const QString resolved = paths::resolve(path);
    const QFileInfo fi(resolved);
    if (!fi.exists())
        throw Error(Error::Kind::NotFound, path, QStringLiteral("file not found"));
    const QString canonical = fi.canonicalFilePath();
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    auto it = registry().find(canonical);
    if (it != registry().end()) {
        if (std::shared_ptr<TableFile> existing = it->second.lock()) {
            if (existing->share_ == Share::Exclusive || share == Share::Exclusive)
                throw Error(
                    Error::Kind::InUse, resolved,
                    QStringLiteral(
                        "is already open in this program; exclusive use refuses a second opener"));
            if (!readOnly && existing->readOnly_)
                throw Error(Error::Kind::InUse, resolved,
                            QStringLiteral("is already open read-only in this program"));
            return existing;
        }
    }
    std::shared_ptr<TableFile> tf(new TableFile);
    tf->canonical_ = canonical;
    tf->share_ = share;
    tf->readOnly_ = readOnly;
    tf->file_.open(resolved, readOnly ? File::Mode::Read : File::Mode::ReadWrite);
    if (!tf->file_.tryLock(share == Share::Exclusive ? File::Lock::Exclusive : File::Lock::Shared))
        tf->fail(Error::Kind::InUse,
                 share == Share::Exclusive
                     ? QStringLiteral("is open in another program; exclusive use needs it alone")
                     : QStringLiteral("is open exclusively by another program"));
    tf->header_ = readHeader(tf->file_);
    // The file as first seen; too recent to trust until a refresh looks again.
    tf->cacheStamp_ = tf->file_.stamp();
    tf->layout_ = std::make_shared<const RecordLayout>(tf->header_);
    const MemoKind kind = tf->header_.memoKind();
    if (kind != MemoKind::None) {
        const QString base =
            fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() +
            (kind == MemoKind::Fpt ? QStringLiteral(".fpt") : QStringLiteral(".dbt"));
        const QString memoPath = paths::resolve(base);
        if (!QFileInfo::exists(memoPath))
            throw Error(Error::Kind::NotFound, memoPath,
                        QStringLiteral("memo file of %1 not found").arg(resolved));
        tf->memo_.open(memoPath, kind, !readOnly);
    }
    const std::size_t fit =
        std::max<std::size_t>(1, kChunkBytes / std::size_t(tf->header_.recordLength));
    while ((std::size_t(2) << tf->chunkShift_) <= fit)
        ++tf->chunkShift_;
    tf->recsPerChunk_ = std::uint32_t(1) << tf->chunkShift_;
    tf->setCacheBytes(kDefaultCacheBytes);
    registry()[canonical] = tf;
    return tf;
}

TableFile::~TableFile() {
    try {
        flushAppends();
    } catch (const Error&) {
        // Reported by the close that flushed before, or lost with the program's own end.
    }
    slots_.clear();
    indexes_.clear();
    std::lock_guard<std::recursive_mutex> lock(registryMutex());
    auto it = registry().find(canonical_);
    if (it != registry().end() && it->second.expired())
        registry().erase(it);
}

void TableFile::setCacheBytes(std::size_t bytes) {
    const std::size_t block = std::size_t(recsPerChunk_) * std::size_t(header_.recordLength);
    slotOf_.clear();
    slots_.clear();
    hand_ = 0;
    sequentialNext_ = std::size_t(-1);
    maxSlots_ = std::max<std::size_t>(4, bytes / block);
}

void TableFile::missingRecord(std::uint32_t recno) const {
    fail(Error::Kind::Damaged, QStringLiteral("record %1 does not exist (%2 records)")
                                   .arg(recno)
                                   .arg(header_.recordCount));
}

std::size_t TableFile::takeSlot() {
    if (slots_.size() < maxSlots_) {
        std::unique_ptr<char[]> mem(
            new char[std::size_t(recsPerChunk_) * std::size_t(header_.recordLength)]);
        slots_.emplace_back();
        slots_.back().mem = std::move(mem);
        slots_.back().taken = true;
        return slots_.size() - 1;
    }
    for (;;) {
        Slot& s = slots_[hand_];
        const std::size_t at = hand_;
        hand_ = (hand_ + 1) % slots_.size();
        if (s.taken)
            continue;
        if (s.used) {
            s.used = false;
            continue;
        }
        if (s.chunk < slotOf_.size() && slotOf_[s.chunk] == std::int32_t(at))
            slotOf_[s.chunk] = -1;
        s.first = 0;
        s.fill = 0;
        s.taken = true;
        return at;
    }
}

const char* TableFile::load(std::size_t chunk, std::uint32_t at) {
    flushAppends();
    const std::size_t len = std::size_t(header_.recordLength);
    const std::size_t chunks =
        (std::size_t(header_.recordCount) + recsPerChunk_ - 1) >> chunkShift_;
    if (slotOf_.size() < chunks)
        slotOf_.resize(chunks, -1);
    // A walk in file order gets the blocks after this one too, in one read; a block already
    // held ends the run.
    std::size_t run = 1;
    // A jump into a block not held (a walk in index order) in a table so much larger than the
    // cache that the block's other records are seldom asked for before it is given up (a
    // quarter of a chance, roughly, in a walk that jumps at random): the record alone is read.
    // Copying its neighbours out of the kernel's pages cost more than the read itself.
    if (chunk != sequentialNext_ && slotOf_[chunk] < 0 &&
        std::uint64_t(recsPerChunk_ - 1) * maxSlots_ * 4 < header_.recordCount) {
        const std::size_t s = takeSlot();
        Slot& slot = slots_[s];
        slot.taken = false;
        char* to = slot.mem.get() + std::size_t(at) * len;
        file_.readExact(std::uint64_t(header_.headerLength) +
                            ((std::uint64_t(chunk) << chunkShift_) + at) * len,
                        to, len, "record area");
        slot.chunk = std::uint32_t(chunk);
        slot.first = at;
        slot.fill = 1;
        slot.used = true;
        slotOf_[chunk] = std::int32_t(s);
        // Another record of this block next is the start of a walk in file order.
        sequentialNext_ = chunk;
        return to;
    }
    if (chunk == sequentialNext_) {
        const std::size_t ahead = std::max<std::size_t>(
            1, std::min(kReadAheadBytes / (std::size_t(recsPerChunk_) * len), maxSlots_ / 2));
        while (run < ahead && chunk + run < chunks && slotOf_[chunk + run] < 0)
            ++run;
    }
    // Kept between loads: a walk in file order loads blocks at every few hundred steps, a walk
    // in index order in a table a little larger than the cache at nearly every step.
    std::vector<std::size_t>& taken = loadTaken_;
    std::vector<iovec>& parts = loadParts_;
    taken.clear();
    parts.clear();
    const std::uint64_t first = std::uint64_t(chunk) << chunkShift_;
    const std::uint64_t end =
        std::min<std::uint64_t>(header_.recordCount, first + (std::uint64_t(run) << chunkShift_));
    struct Release {
        TableFile* t;
        std::vector<std::size_t>& taken;
        ~Release() {
            for (std::size_t s : taken)
                t->slots_[s].taken = false;
        }
    } release{this, taken};
    // The block asked for may be held already with fewer records (the table grew): its slot
    // is read again.
    if (const std::int32_t held = slotOf_[chunk]; held >= 0) {
        slots_[std::size_t(held)].taken = true;
        slots_[std::size_t(held)].fill = 0;
        taken.push_back(std::size_t(held));
    }
    for (std::size_t i = taken.size(); i < run; ++i)
        taken.push_back(takeSlot());
    for (std::size_t i = 0; i < run; ++i) {
        const std::uint64_t from = first + (std::uint64_t(i) << chunkShift_);
        const std::uint64_t n = std::min<std::uint64_t>(recsPerChunk_, end - from);
        parts.push_back({slots_[taken[i]].mem.get(), std::size_t(n * len)});
    }
    file_.readExact(std::uint64_t(header_.headerLength) + first * len, parts.data(),
                    int(parts.size()), "record area");
    for (std::size_t i = 0; i < run; ++i) {
        Slot& s = slots_[taken[i]];
        s.chunk = std::uint32_t(chunk + i);
        s.first = 0;
        s.fill = std::uint32_t(parts[i].iov_len / len);
        s.used = i == 0;
        slotOf_[chunk + i] = std::int32_t(taken[i]);
    }
    sequentialNext_ = chunk + run;
    return slots_[taken[0]].mem.get() + std::size_t(at) * len;
}

void TableFile::readRecords(std::uint32_t first, std::uint32_t n, char* out) {
    flushAppends();
    if (first == 0 || std::uint64_t(first) + n - 1 > header_.recordCount)
        missingRecord(first + n - 1);
    const std::size_t len = std::size_t(header_.recordLength);
    file_.readExact(std::uint64_t(header_.headerLength) + std::uint64_t(first - 1) * len, out,
                    std::size_t(n) * len, "record area");
}

void TableFile::dropChunks(std::size_t from) {
    // The memory stays: a refresh reads the same records back into it.
    readAgain_ = nextStamp();
    for (Slot& s : slots_)
        if (s.chunk >= from)
            s.fill = 0;
}

namespace {
// The local date for the header of every write. QDate::currentDate() has the C library look
// at the time zone again, a stat of /etc/localtime, each time; writing every record of a list
// needs that no more than once a second. The date can change only when the second does.
QDate today() {
    thread_local std::time_t second = -1;
    thread_local QDate date;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        date = QDate::currentDate();
        second = now;
    }
    return date;
}
} // namespace

void TableFile::writeHeaderCount() {
    writeCountAndDate(file_, header_, today());
}

void TableFile::readCountFromDisk() {
    flushAppends();
    unsigned char b[4];
    file_.readExact(4, b, 4, "header");
    const std::uint32_t count = le32(b);
    const std::uint64_t size = file_.size();
    const std::uint64_t room =
        size < std::uint64_t(header_.headerLength)
            ? 0
            : (size - std::uint64_t(header_.headerLength)) / std::uint64_t(header_.recordLength);
    if (count > room)
        fail(Error::Kind::Damaged,
             QStringLiteral("the header declares %1 records, the file holds %2")
                 .arg(count)
                 .arg(room));
    if (count < header_.recordCount)
        dropChunks(count >> chunkShift_);
    if (count != header_.recordCount)
        changes_ = nextStamp();
    header_.recordCount = count;
}

void TableFile::writeRecord(std::uint32_t recno, const char* data) {
    flushAppends();
    const std::size_t len = std::size_t(header_.recordLength);
    file_.write(std::uint64_t(header_.headerLength) + std::uint64_t(recno - 1) * len, data, len);
    if (char* held = resident(recno))
        std::memcpy(held, data, len);
    writeHeaderCount();
    noteOwnWrite();
}

std::uint32_t TableFile::appendRecord(const char* data) {
    if (share_ == Share::Shared)
        readCountFromDisk(); // another program may have appended meanwhile
    if (header_.recordCount == 0xFFFFFFFFu)
        fail(Error::Kind::Value, QStringLiteral("the table is full"));
    const std::size_t len = std::size_t(header_.recordLength);
    const std::uint32_t recno = header_.recordCount + 1;
    // Only without attached indexes: their pages are written at every post, and an index
    // must not name records the file does not hold yet.
    if (gatherAppends_ && liveIndexes().empty()) {
        if (pending_.empty())
            pendingFirst_ = recno;
        pending_.insert(pending_.end(), data, data + len);
        header_.recordCount = recno;
        if (pending_.size() >= kPendingBytes) {
            try {
                flushAppends();
            } catch (const Error&) {
                // This record's post fails and stays pending; those before wait for the next
                // try (another post, or closing, which reports a failure again).
                pending_.resize(pending_.size() - len);
                header_.recordCount = recno - 1;
                throw;
            }
        }
    } else {
        flushAppends();
        std::vector<char> buf(len + 1);
        std::memcpy(buf.data(), data, len);
        buf[len] = char(kEofMark);
        writeAtEnd(std::uint64_t(header_.headerLength) + std::uint64_t(recno - 1) * len, buf.data(),
                   buf.size());
        header_.recordCount = recno;
        writeHeaderCount();
    }
    // The record joins its block when the block is held up to it.
    const std::size_t chunk = (recno - 1) >> chunkShift_;
    const std::uint32_t at = (recno - 1) & (recsPerChunk_ - 1);
    if (chunk < slotOf_.size() && slotOf_[chunk] >= 0) {
        Slot& s = slots_[std::size_t(slotOf_[chunk])];
        if (at == s.first + s.fill) {
            std::memcpy(s.mem.get() + std::size_t(at) * len, data, len);
            ++s.fill;
        } else {
            s.fill = 0;
        }
    }
    noteOwnWrite();
    return recno;
}

void TableFile::writeAtEnd(std::uint64_t place, const char* data, std::size_t n) {
    // A write cut short (a full disk, a size limit) takes back what it wrote: the file's old
    // length and the byte it ended with (the end mark) at the new records' place.
    const std::uint64_t oldSize = file_.size();
    char tail = 0;
    const bool hadTail = oldSize > place && file_.readSome(place, &tail, 1) == 1;
    try {
        file_.write(place, data, n);
    } catch (const Error&) {
        try {
            if (file_.size() > oldSize)
                file_.truncate(oldSize);
            if (hadTail)
                file_.write(place, &tail, 1);
        } catch (const Error&) {
            // The failed write is the error reported; the undo does what it can.
        }
        throw;
    }
}

void TableFile::flushAppends() {
    if (pending_.empty())
        return;
    const std::size_t len = std::size_t(header_.recordLength);
    pending_.push_back(char(kEofMark));
    // Records first, then the count that makes them part of the table.
    try {
        writeAtEnd(std::uint64_t(header_.headerLength) + std::uint64_t(pendingFirst_ - 1) * len,
                   pending_.data(), pending_.size());
    } catch (const Error&) {
        pending_.pop_back(); // kept for the next try
        throw;
    }
    pending_.clear();
    writeHeaderCount();
}

void TableFile::writeDeleted(std::uint32_t recno, bool deleted) {
    flushAppends();
    const char flag = deleted ? '*' : ' ';
    const std::size_t len = std::size_t(header_.recordLength);
    file_.write(std::uint64_t(header_.headerLength) + std::uint64_t(recno - 1) * len, &flag, 1);
    if (char* held = resident(recno))
        *held = flag;
    writeHeaderCount();
    noteOwnWrite();
}

void TableFile::empty() {
    if (share_ == Share::Shared) {
        if (!file_.tryLock(File::Lock::Exclusive))
            fail(Error::Kind::InUse,
                 QStringLiteral("cannot be emptied while another program has it open"));
    }
    struct Relock {
        TableFile* t;
        ~Relock() {
            if (t->share_ == Share::Shared)
                t->file_.tryLock(File::Lock::Shared);
        }
    } relock{this};
    pending_.clear();
    file_.truncate(std::uint64_t(header_.headerLength));
    const char eof = char(kEofMark);
    file_.write(std::uint64_t(header_.headerLength), &eof, 1);
    header_.recordCount = 0;
    writeHeaderCount();
    dropChunks(0);
    if (memo_.isOpen())
        memo_.empty();
    emptyIndexes();
    noteOwnWrite();
}

namespace {
std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// File times may be as coarse as 2 s (FAT, some shares): a file changed that close to when
// its stamp was taken may change again without its stamp showing it.
constexpr std::int64_t kRacyNs = 3'000'000'000;
} // namespace

void TableFile::noteOwnWrite() {
    changes_ = nextStamp();
    if (share_ == Share::Shared) {
        cacheStamp_ = file_.stamp();
        cacheStampTaken_ = nowNs();
    }
}

void TableFile::refresh() {
    readCountFromDisk();
    if (share_ != Share::Shared)
        return; // nobody else writes: the cache is the file
    // Other programs may have written. The cached records still hold when the file is the same
    // one, unchanged in size and times since the cache was known to match, and those times are
    // not too close to that moment to tell.
    const File::Stamp now = file_.stamp();
    const bool unchanged = now == cacheStamp_ && now.mtime + kRacyNs < cacheStampTaken_ &&
                           now.ctime + kRacyNs < cacheStampTaken_;
    if (!unchanged) {
        // Records read again only because the file's times are too recent to trust are not
        // counted as a change: the file looks as this process last saw it.
        if (!(now == cacheStamp_))
            changes_ = nextStamp();
        dropChunks(0);
        if (memo_.isOpen())
            memo_.refresh();
    }
    cacheStamp_ = now;
    cacheStampTaken_ = nowNs();
}

std::shared_ptr<IndexFile> TableFile::attach(const QString& resolvedPath) {
    const QFileInfo fi(resolvedPath);
    if (!fi.exists())
        throw Error(Error::Kind::NotFound, resolvedPath, QStringLiteral("index file not found"));
    const QString canonical = fi.canonicalFilePath();
    auto it = indexes_.find(canonical);
    if (it != indexes_.end())
        if (std::shared_ptr<IndexFile> f = it->second.lock())
            return f;
    auto f = std::make_shared<IndexFile>(resolvedPath, header_, !readOnly_);
    f->setPageBytes(pageBytes_);
    indexes_[canonical] = f;
    return f;
}

void TableFile::setPageBytes(std::size_t bytes) {
    pageBytes_ = bytes;
    for (const std::shared_ptr<IndexFile>& f : liveIndexes())
        f->setPageBytes(bytes);
}

std::shared_ptr<IndexFile> TableFile::attached(const QString& resolvedPath) const {
    const QString canonical = QFileInfo(resolvedPath).canonicalFilePath();
    auto it = indexes_.find(canonical);
    return it == indexes_.end() ? nullptr : it->second.lock();
}

std::vector<std::shared_ptr<IndexFile>> TableFile::liveIndexes() const {
    std::vector<std::shared_ptr<IndexFile>> out;
    for (const auto& [path, w] : indexes_)
        if (auto f = w.lock())
            out.push_back(std::move(f));
    return out;
}

void TableFile::indexInsert(std::uint32_t rec, const char* data) {
    for (const auto& f : liveIndexes())
        f->insert(rec, data);
}

void TableFile::indexUpdate(std::uint32_t rec, const char* oldData, const char* newData) {
    for (const auto& f : liveIndexes())
        f->update(rec, oldData, newData);
}

namespace {
// Room made in an index file at a time: posts then seldom make any. It is cut off again when
// the file is detached or flushed.
constexpr std::uint64_t kIndexSlack = 64 * 1024;
} // namespace

void TableFile::reserveIndexRoom(const char* oldData, const char* newData) {
    try {
        for (const auto& f : liveIndexes())
            if (const std::uint64_t room = f->roomFor(oldData, newData))
                f->file().reserveRoom(room, kIndexSlack);
    } catch (const Error&) {
        trimIndexRoom();
        throw;
    }
}

void TableFile::trimIndexRoom() noexcept {
    try {
        for (const auto& f : liveIndexes())
            f->file().trimRoom();
    } catch (const std::bad_alloc&) {
        // Only the list of indexes can fail, for want of memory; trimming is tidying.
    }
}

void TableFile::flushIndexes() {
    for (const auto& f : liveIndexes())
        f->flush();
}

void TableFile::flushIndexesAndTrim() {
    for (const auto& f : liveIndexes()) {
        f->flush();
        f->file().trimRoom();
    }
}

void TableFile::emptyIndexes() {
    for (const auto& f : liveIndexes())
        f->empty();
}

} // namespace pharm::table::detail
