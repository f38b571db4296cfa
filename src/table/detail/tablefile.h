#pragma once
// One open table file shared by every view on it in this process: the header, a cache of
// record blocks, the memo file, the attached index files, and the lock that keeps other
// programs out (flock: shared for shared opens, exclusive for exclusive ones).

#include "dbf.h"
#include "fieldcodec.h"
#include "fileio.h"
#include "indexfile.h"
#include "memo.h"
#include "pharm/table/table.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <sys/uio.h>
#include <vector>

namespace pharm::table::detail {

// Asks the processor to fetch the memory at p. The empty asm keeps the request: GCC counts a
// function whose only effect is a prefetch as one without effects and drops the calls to it.
inline void fetchEarly(const void* p) {
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
}

// A value no earlier call returned, in any thread: stamps that tell whether something changed
// since, which a replaced object can never repeat.
inline std::uint64_t nextStamp() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

class TableFile {
public:
    // Opens `path` (resolved without regard to case) or joins this process's existing opener.
    static std::shared_ptr<TableFile> open(const QString& path, Share share, bool readOnly);
    // Whether a file (resolved) is open in this process.
    static bool isOpenHere(const QString& resolvedPath);

    TableFile(const TableFile&) = delete;
    TableFile& operator=(const TableFile&) = delete;
    ~TableFile();

    const QString& path() const { return file_.path(); }
    const QString& canonicalPath() const { return canonical_; }
    const DbfHeader& header() const { return header_; }
    // The header's field layout, shared with the records read out of the file.
    const std::shared_ptr<const RecordLayout>& layout() const { return layout_; }
    bool readOnly() const { return readOnly_; }
    Share share() const { return share_; }
    MemoFile* memo() { return memo_.isOpen() ? &memo_ : nullptr; }
    std::uint32_t count() const { return header_.recordCount; }
    int recordLength() const { return header_.recordLength; }

    // Record `recno` (1-based) as stored; valid until the next call that reads or changes
    // records. Throws Damaged when the file is shorter than its header says. Records are held
    // in a bounded set of blocks (see setCacheBytes), the least recently used given up first.
    const char* record(std::uint32_t recno) {
        if (recno == 0 || recno > header_.recordCount)
            missingRecord(recno);
        const std::size_t chunk = (recno - 1) >> chunkShift_;
        const std::uint32_t at = (recno - 1) & (recsPerChunk_ - 1);
        if (chunk < slotOf_.size()) {
            const std::int32_t s = slotOf_[chunk];
            if (s >= 0 && at - slots_[std::size_t(s)].first < slots_[std::size_t(s)].fill) {
                Slot& slot = slots_[std::size_t(s)];
                slot.used = true;
                return slot.mem.get() + std::size_t(at) * std::size_t(header_.recordLength);
            }
        }
        return load(chunk, at);
    }
    // Asks the processor to fetch a record that is already in memory (walks in index order
    // jump around the file); nothing happens for one that is not.
    void prefetch(std::uint32_t recno) const {
        if (const char* p = resident(recno)) {
            const std::size_t len = std::size_t(header_.recordLength);
            for (std::size_t off = 0; off < len; off += 64)
                fetchEarly(p + off);
            fetchEarly(p + len - 1);
        }
    }
    // The same for `len` bytes at `offset` of the record: a walk that tests one field.
    void prefetch(std::uint32_t recno, int offset, int len) const {
        if (const char* p = resident(recno)) {
            fetchEarly(p + offset);
            fetchEarly(p + offset + len - 1);
        }
    }
    // Reads n records from `first` on straight from the file into `out`, past the cache: a
    // pass over the whole table (an index build) leaves the cache as it was.
    void readRecords(std::uint32_t first, std::uint32_t n, char* out);
    // At most this many bytes of records are held in memory (at least a few blocks); what is
    // held now is given up. Tables opened without a size of their own take the default.
    void setCacheBytes(std::size_t bytes);
    static constexpr std::size_t kDefaultCacheBytes = std::size_t(32) << 20;
    // The memory the pages of each attached index's tags may take (0: the default).
    void setPageBytes(std::size_t bytes);
    void writeRecord(std::uint32_t recno, const char* data);
    // In exclusive use without attached indexes appended records are gathered and written a
    // few hundred kilobytes at a time (nobody else can read the file meanwhile); every other
    // call that touches the file writes them first, and so do closing and flushAppends().
    std::uint32_t appendRecord(const char* data);
    void flushAppends();
    // Changes whenever a record may read differently or the count changed: a write through any
    // view, cached records dropped, a count re-read from the file.
    std::uint64_t changes() const { return changes_; }
    // Changes whenever held records are given up to be read from the file again, also when
    // the file looks unchanged (its times too recent to trust): what was made from the bytes
    // held before (a search's digests) must be made again.
    std::uint64_t readAgain() const { return readAgain_; }
    // Asked for by an exclusive opener that writes a whole table (OpenOptions::gatherAppends).
    void setGatherAppends(bool on) { gatherAppends_ = on && share_ == Share::Exclusive; }
    void writeDeleted(std::uint32_t recno, bool deleted);
    // Removes every record; fails with InUse while another program has the file open.
    void empty();
    // Re-reads the record count; drops cached records another program may have changed.
    void refresh();

    // Index files attached by any view.
    std::shared_ptr<IndexFile> attach(const QString& resolvedPath);
    std::shared_ptr<IndexFile> attached(const QString& resolvedPath) const;
    void indexInsert(std::uint32_t rec, const char* data);
    void indexUpdate(std::uint32_t rec, const char* oldData, const char* newData);
    void flushIndexes();
    void flushIndexesAndTrim();
    // Room in every attached index file for the pages that inserting (oldData null) or changing
    // one record may add, made before anything of the change is written; throws Io, with every
    // index file as it was, when a file cannot grow. The room is kept for the next changes
    // until trimIndexRoom(), flushIndexesAndTrim() or the file's detaching gives back what was
    // not used.
    void reserveIndexRoom(const char* oldData, const char* newData);
    void trimIndexRoom() noexcept;
    void emptyIndexes();

    // The views open on this file in this process, in the order they opened.
    void addView(Table* view) { views_.push_back(view); }
    void removeView(Table* view) { std::erase(views_, view); }
    const std::vector<Table*>& views() const { return views_; }

    [[noreturn]] void fail(Error::Kind kind, const QString& fault) const {
        file_.fail(kind, fault);
    }

private:
    TableFile() = default;
    struct Slot {
        std::unique_ptr<char[]> mem;
        std::uint32_t chunk = 0;
        // Records first .. first + fill - 1 of the block are held (at their places in mem);
        // fill 0: none (read again when asked).
        std::uint32_t first = 0;
        std::uint32_t fill = 0;
        bool used = false;  // asked for since the clock hand last passed
        bool taken = false; // chosen for the read under way
    };
    [[noreturn]] void missingRecord(std::uint32_t recno) const;
    const char* load(std::size_t chunk, std::uint32_t at);
    std::size_t takeSlot();
    char* resident(std::uint32_t recno) const {
        if (recno == 0 || recno > header_.recordCount)
            return nullptr;
        const std::size_t chunk = (recno - 1) >> chunkShift_;
        const std::uint32_t at = (recno - 1) & (recsPerChunk_ - 1);
        if (chunk >= slotOf_.size() || slotOf_[chunk] < 0)
            return nullptr;
        const Slot& slot = slots_[std::size_t(slotOf_[chunk])];
        return at - slot.first < slot.fill
                   ? slot.mem.get() + std::size_t(at) * std::size_t(header_.recordLength)
                   : nullptr;
    }
    void dropChunks(std::size_t from);
    void writeHeaderCount();
    // Writes records at the end of the record area; a failure leaves the file as it was.
    void writeAtEnd(std::uint64_t place, const char* data, std::size_t n);
    void readCountFromDisk();
    std::vector<std::shared_ptr<IndexFile>> liveIndexes() const;

    File file_;
    QString canonical_;
    DbfHeader header_;
    std::shared_ptr<const RecordLayout> layout_;
    std::vector<Table*> views_;
    MemoFile memo_;
    Share share_ = Share::Shared;
    bool readOnly_ = false;
    // Records per block of the cache: a power of two, so that finding a record's block is a
    // shift (it is done at every step of every walk).
    std::uint32_t recsPerChunk_ = 1;
    int chunkShift_ = 0;
    // The block cache: the slot holding each block (-1: none), the slots, and a clock hand
    // that gives up a slot not asked for since it last passed (least recently used, roughly).
    std::vector<std::int32_t> slotOf_;
    std::vector<Slot> slots_;
    std::size_t maxSlots_ = 4;
    std::size_t hand_ = 0;
    // The block a walk in file order would ask for next: it is read with those after it.
    std::size_t sequentialNext_ = std::size_t(-1);
    std::vector<std::size_t> loadTaken_;
    std::vector<iovec> loadParts_;
    // Appended records not yet written, from record pendingFirst_ on (exclusive use only).
    bool gatherAppends_ = false;
    std::vector<char> pending_;
    std::uint32_t pendingFirst_ = 0;
    std::map<QString, std::weak_ptr<IndexFile>> indexes_;
    std::size_t pageBytes_ = 0;
    // The file as it was when the cache was last known to match it; see refresh().
    File::Stamp cacheStamp_;
    std::int64_t cacheStampTaken_ = 0;
    void noteOwnWrite();
    std::uint64_t changes_ = nextStamp();
    std::uint64_t readAgain_ = nextStamp();
};

} // namespace pharm::table::detail
