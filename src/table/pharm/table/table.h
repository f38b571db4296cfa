#pragma once
// A view (cursor) on a DBF table, with its filter, its current index and its place in a
// master/detail pair.
//
// Several Table objects may be opened on one file in one process (the price list is opened as
// MainTb and ServiceTb); they share the open file, its memo file and its attached index files, so
// a record posted through one view is in the file at once and every attached index is kept up to
// date, whichever view attached it. Each view has its own current record, filter, record test,
// index selection and events. Another view sees a change on its current record after refresh()
// or when it moves.
//
// Typical use:
//
//     Table t;
//     t.open(dataPath + "/price.dbf", {.share = Share::Shared, .layout = priceLayout});
//     t.setIndexFiles("\"" + dataPath + "/name.ndx\",\"" + dataPath + "/mader.ndx\"");
//     t.setIndex("Name");
//     for (t.first(); !t.eof(); t.next())
//         total += t.number(price) * t.integer(order);
//
// Rules every operation follows:
// - Errors are thrown as pharm::table::Error naming the file and the fault. An operation that
//   throws leaves the view as it was (a failed post keeps the edit pending, to be posted again
//   or cancelled). It leaves the files as they were when the fault is a wrong call, a bad
//   value, a file in use, or a file that cannot grow (a full disk, a file size limit; index
//   builds excepted, see buildIndex): a post makes room in the index files before it writes
//   anything (some pages more are kept ahead while the file is attached, given back by flush()
//   and at detaching), and takes back its memo texts and its record when those cannot be
//   written. A fault met once the record is written (the system refusing a write it had room
//   for, a damaged index page) can leave the record written and an index behind it; rebuild
//   the indexes then.
// - Deleted (marked) records are never shown.
// - Moving, refreshing, changing the filter or index, or closing while an edit is pending
//   posts the edit first when a field was set, and cancels it otherwise.
// - Character fields are Windows-1251 in the file and QString here; text() removes trailing
//   blanks; a text longer than its field is cut to the field's width; characters without a
//   Windows-1251 form are stored as '?'.
// - Everything runs on the calling thread; a Table is not safe to share between threads.

#include "pharm/table/types.h"

#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pharm::table {

namespace detail {
class TableFile;
class IndexFile;
class IndexTag;
class Expression;
struct ViewCursor;
} // namespace detail

enum class Share {
    Shared,    // other shared openers (in this process or another) are allowed
    Exclusive, // refused while any other opener holds the file, and refuses all others
};

enum class State { Inactive, Browse, Edit, Insert };

enum class Match { Exact, Prefix };

// The file's header as dbftool info shows it.
struct TableInfo {
    QString path;
    unsigned version = 0;  // byte 0: 0x03, 0x83, 0xF5, 0x30...
    unsigned codePage = 0; // byte 29: language driver (0xC9 = Windows-1251)
    unsigned flags = 0;    // byte 28: 0x01 structural CDX, 0x02 memo, 0x04 database
    QDate lastUpdate;
    int headerLength = 0;
    int recordLength = 0;
    std::uint32_t recordCount = 0;
    QString memoPath; // empty when the table has no memo file
    int memoBlockSize = 0;
    std::uint32_t memoNextBlock = 0;
    QString formatName() const; // "FoxPro 2 with memo", "dBase III", "Visual FoxPro"...
};

class Table {
public:
    struct OpenOptions {
        Share share = Share::Shared;
        // Opened only for reading: no byte of the table, memo or index files changes, and
        // every editing call throws.
        bool readOnly = false;
        // Fields the program relies on; a mismatch fails the open with Error(Layout) naming
        // the field.
        std::vector<FieldDecl> layout;
        // With Exclusive and no index attached: appended records are gathered and written a
        // few hundred kilobytes at a time, for writers of whole tables (tools, test data). A
        // post may then reach the disk only at a later post or at close, so the client's own
        // tables, whose posts are commit points, never ask for it.
        bool gatherAppends = false;
        // Memory for the records held between reads (0: 32 MB), whatever the table's size. It
        // belongs to the file: an opener that names one sets it for every view on the file in
        // this program.
        std::size_t recordCacheBytes = 0;
        // Memory for the pages of each index tag held between reads (0: 16 MB); pages changed
        // and not yet written are held beyond it. Like recordCacheBytes it belongs to the file.
        std::size_t indexPageBytes = 0;
    };

    using RecordTest = std::function<bool(const Table&)>;
    // A record test on one field's bytes as the file holds them (Windows-1251, blank padded to
    // the field's width): asked without moving the view, copying the record or decoding any
    // field.
    using FieldTest = std::function<bool(QByteArrayView bytes)>;
    // A summary of one field's bytes in 64 bits (a search: which letters the field holds), kept
    // for every record so that a field test need not read records the summary already decides.
    // A plain function: its address tells one kind of summary from another.
    using FieldDigest = std::uint64_t (*)(QByteArrayView bytes);
    // What refreshWithin() may decide from the digests alone: a record whose digest lacks a bit
    // of `need` is rejected without the test; with `exact`, one that has them all is accepted
    // without it. No digest: every record is tested.
    struct Sieve {
        FieldDigest digest = nullptr;
        std::uint64_t need = 0;
        bool exact = false;
    };
    using Event = std::function<void(Table&)>;

    Table();
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // --- Opening -------------------------------------------------------------------------
    // `path` is matched without regard to letter case; the memo file beside it too. Opens on
    // the first visible record (in physical order: a new open has no index).
    void open(const QString& path, const OpenOptions& options);
    void open(const QString& path, Share share = Share::Shared);
    // Detaches the index files, leaves the master/detail link in place, posts a pending edit.
    // (Destroying an open Table cancels a pending edit instead: that is the edit an exception
    // interrupted.)
    void close();
    bool isOpen() const;
    // The file as opened (resolved spelling); empty when closed.
    QString path() const;
    bool readOnly() const;
    Share share() const;
    TableInfo info() const;

    // --- Fields --------------------------------------------------------------------------
    int fieldCount() const;
    const FieldDef& fieldDef(int field) const;
    // Index of a field by name (case ignored), -1 when there is none.
    int fieldIndex(QStringView name) const;
    // Like fieldIndex, but throws Error(Usage) naming the field when there is none. Look the
    // index up once and use it for speed.
    int field(QStringView name) const;

    // --- Navigation (in the current index's order, through filter, test and master) ------
    void first();
    void next();
    void prior();
    void last();
    // After next() found nothing more (or on an empty view) / after prior() found nothing
    // before. The current record stays where it was; both are true on an empty view.
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;
    // Physical record number of the current record (1-based); 0 when there is none.
    std::uint32_t recNo() const;
    // Makes physical record `recNo` current, whatever the filter shows; false (and no move)
    // when it does not exist or is deleted.
    bool gotoRecord(std::uint32_t recNo);
    // Records in the file, deleted ones included (the header's count).
    std::uint32_t recordCount() const;
    // The physical numbers of the records the view shows, in its order; the current record
    // does not move. Right after refreshWithin(), and until anything the list depends on
    // changes (filter, order, record test, master, records written or read again, a refresh),
    // the list it made, without walking again.
    std::vector<std::uint32_t> recordNumbers();
    // recordNumbers() as a listing, the list shared rather than copied (for a model that keeps
    // the rows); listing() gives it back while it holds.
    class Listing;
    Listing listRecords();
    // How many records the view shows: the size of recordNumbers(). Counted in physical order,
    // which is faster, unless the order decides it (a detail view bound through its index, a
    // tag that lists only some records).
    std::uint32_t shownCount();
    // Re-reads the file's header (records another program appended), re-reads the current
    // record, and re-applies filter, test and master; stays on the current record when it is
    // still shown, else on the next one shown (or the last).
    void refresh();

    // What the last walk of this view listed (refreshWithin(), listRecords()),
    // while nothing the list depends on has changed, record test included; a null Listing
    // otherwise.
    Listing listing() const;
    // How refreshWithin() takes the records of the listing it is given.
    enum class Within {
        TestEach, // `test` accepts none of the records the listing's test rejected
        AsIs,     // the listing is what `test` accepts (made with the same test before)
    };
    // Sets the field test (as setFieldTest) and refreshes as refresh() does, looking only at
    // the records of `from`, a listing of this view, as the caller vouches in `how`: a longer
    // search text is tested on the rows the shorter one showed, a text met before takes its
    // rows back. When `from` no longer describes the view (its filter, order, master or
    // records changed since, or it is null), or filtering is off, every record is walked, once:
    // the walk lists them while it settles. Afterwards listing() is the result, and
    // recordNumbers() gives it without walking again (to the view's reset listeners too).
    // True when `from` was used. With Within::TestEach, `sieve` is applied before the test
    // (the digests made first when they do not describe the records as they are now).
    bool refreshWithin(const QString& field, FieldTest test, const Listing& from, Within how,
                       const Sieve& sieve);
    bool refreshWithin(const QString& field, FieldTest test, const Listing& from, Within how) {
        return refreshWithin(field, std::move(test), from, how, Sieve());
    }
    // Makes the digests of field `field` of every record now (refreshWithin() would make them
    // at its first sieve), so that the first search does not wait for them. They are kept
    // until the records change, another digest is asked for, or the view closes.
    void prepareDigests(const QString& field, FieldDigest digest);

    // --- Editing -------------------------------------------------------------------------
    State state() const;
    // Starts a new blank record (Insert state); in a detail view the link field takes the
    // master's value.
    void append();
    // Starts editing the current record (Edit state).
    void edit();
    // Writes the pending record (memo texts first, then the record, then every attached
    // index) and notifies the listeners. The posted record stays current.
    void post();
    // Drops the pending record; nothing was written.
    void cancel();
    // Marks the current record deleted (kept in the file and its indexes, never shown) and
    // moves to the next record shown (or the prior one).
    void deleteRecord();
    // Removes every record physically; memo file and attached indexes are emptied too.
    // Needs no other opener: throws Error(InUse) while another view or program shares the
    // file.
    void emptyTable();
    // Whether a field was set since append() or edit().
    bool modified() const;

    // --- Field access (by index for speed, or by name, case ignored) ---------------------
    // Reading needs a current record (or a pending one); on an empty view a field reads as null.
    // text(): C and memo fields as text (trailing blanks removed); N and F as stored, trimmed,
    // with '.' ("12.50"); D in the user's short date format; L "T", "F" or "" for none.
    QString text(int field) const;
    long double number(int field) const;
    std::int64_t integer(int field) const; // numbers rounded to the nearest whole number
    bool boolean(int field) const;         // null reads false
    QDate date(int field) const;           // null reads as an invalid QDate
    // Null: a field of blanks only (C, N, F, D), a memo without text, a blank or '?'
    // logical, a Visual FoxPro null flag.
    bool isNull(int field) const;
    // By client type: QString, double, int (SmallInt, Integer), QDate, bool; an invalid
    // QVariant for null.
    QVariant value(int field) const;
    // The field's bytes in the record (Windows-1251, blank padded) for fast record tests;
    // valid until the view moves or the record changes. Memo fields give their block number.
    QByteArrayView raw(int field) const;

    QString text(QStringView name) const { return text(field(name)); }
    long double number(QStringView name) const { return number(field(name)); }
    std::int64_t integer(QStringView name) const { return integer(field(name)); }
    bool boolean(QStringView name) const { return boolean(field(name)); }
    QDate date(QStringView name) const { return date(field(name)); }
    bool isNull(QStringView name) const { return isNull(field(name)); }
    QVariant value(QStringView name) const { return value(field(name)); }
    QByteArrayView raw(QStringView name) const { return raw(field(name)); }

    // Setters need the Edit or Insert state. Numbers are written right-aligned with the field's
    // decimals (rounded half away from zero); a number that needs more characters than the
    // field has throws Error(Value) and leaves the field unchanged. setText on a numeric,
    // date or logical field parses the text ("12.5" or "12,5"; "2024-05-31" or "20240531";
    // T/F/Y/N); an empty text sets null.
    void setText(int field, const QString& text);
    void setNumber(int field, long double value);
    void setInteger(int field, std::int64_t value);
    void setBoolean(int field, bool value);
    void setDate(int field, const QDate& value); // an invalid date sets null
    void setNull(int field);
    void setValue(int field, const QVariant& value); // an invalid QVariant sets null

    void setText(QStringView name, const QString& v) { setText(field(name), v); }
    void setNumber(QStringView name, long double v) { setNumber(field(name), v); }
    void setInteger(QStringView name, std::int64_t v) { setInteger(field(name), v); }
    void setBoolean(QStringView name, bool v) { setBoolean(field(name), v); }
    void setDate(QStringView name, const QDate& v) { setDate(field(name), v); }
    void setNull(QStringView name) { setNull(field(name)); }
    void setValue(QStringView name, const QVariant& v) { setValue(field(name), v); }

    // --- Filter --------------------------------------------------------------------------
    // A dBase expression: field names (any case), numbers, 'single' or "double" quoted texts
    // (a doubled quote inside stands for one), .T. .F., = == <> # != < > <= >= $, .AND. .OR.
    // .NOT. (!), parentheses. Texts compare ignoring trailing blanks and otherwise exactly
    // ("A" does not equal "AB"); a character field compared with a number compares its
    // numeric value (its leading number, 0 when none); blank numbers are 0, blank logicals
    // false. `a $ b` holds when text a occurs in b.
    // The expression is checked and compiled when set (throws Error(Usage) on a bad one and
    // keeps the old); while closed it is compiled at open. Setting it repositions on the
    // first record when filtering is on.
    void setFilter(const QString& expression);
    QString filter() const;
    // Switches the expression and the record test on or off together; repositions on the
    // first record shown.
    void setFiltered(bool on);
    bool filtered() const;
    // Called with the view standing on each candidate record while filtering is on; the
    // record is shown when the test and the expression both accept it. An empty function
    // removes the test. The view does not move until refresh() or a navigation call.
    void setRecordTest(RecordTest test);
    // The fast form of the record test for tests that read one field: `test` is given the
    // bytes of field `field`, looked up by name (case ignored) now and at every open; while
    // the table lacks the field no record is shown. A view has one record test: this replaces
    // one set by setRecordTest and the reverse. An empty function removes it.
    void setFieldTest(const QString& field, FieldTest test);
    // Shows deleted records too (for tools); off by default.
    void setShowDeleted(bool on);
    bool isDeleted() const; // the current record is marked deleted

    // --- Locate --------------------------------------------------------------------------
    // Moves to the first record, in the current order and through filter, test and master,
    // whose field equals `value` (trailing blanks ignored) or begins with it (Prefix). Letter
    // case counts. Uses the current index when its key is that field (a seek, not a scan).
    // Returns false and stays put when no record matches. Numeric and date fields compare
    // the value's number or date.
    bool locate(QStringView field, const QString& value, Match match = Match::Exact);
    bool locate(QStringView field, long double value);

    // --- Indexes -------------------------------------------------------------------------
    // Builds an index file on `keyExpression` (a field name of a C, N, F or D field),
    // ascending, duplicates allowed, over every record (deleted ones too, as xBase does):
    // a ".ndx" file is a dBase single index (its tag is the file's base name); a ".cdx"
    // file is a FoxPro compound index holding the one tag `tag`. An existing file is replaced;
    // when it is attached to the table, it stays attached with its new content. A relative
    // name lies beside the table. The file is rewritten in place: a build that fails midway (a
    // full disk) leaves it unusable until it is built again.
    void buildIndex(const QString& file, const QString& tag, const QString& keyExpression);
    // Several buildIndex calls from one reading of the records: every file is checked before
    // any is written, and all hold the keys of the same records.
    struct IndexBuild {
        QString file;
        QString tag;
        QString keyExpression;
    };
    void buildIndexes(const std::vector<IndexBuild>& builds);
    // Replaces the attached index files with those of the list string (see
    // parseIndexFileList); an empty string detaches all. Relative names lie beside the table.
    // Every tag of the files is kept up to date by every change made through any view.
    // Keeps the current index when its tag is still attached, else selects none.
    void setIndexFiles(const QString& list);
    QStringList indexFiles() const;
    // Selects the current order by tag name (case ignored; an NDX file's tag is its base
    // name, "Name" for name.ndx; the first attached tag of that name wins); an empty name
    // selects physical order. Stays on the current record. Throws Error(Usage) for a tag that
    // is not attached.
    void setIndex(const QString& tag);
    QString index() const;         // current tag as the file stores it; empty for physical order
    QStringList indexTags() const; // tags of the attached files, in attach order
    // Writes every pending index page (done after every change anyway) and the header, and
    // gives back the room posts keep ahead in the index files (see the rules above).
    void flush();

    // --- Master/detail -------------------------------------------------------------------
    // Binds this view to `master`'s field `field` (a field of the same name here): the view
    // then shows only records whose field equals the master's current value, through the
    // current index when its key is that field. Follows the master whenever the master moves,
    // posts or refreshes. A master without a current record shows nothing here. `nullptr`
    // unbinds. Either side may be destroyed first.
    void setMaster(Table* master, const QString& field);
    Table* master() const;

    // --- Reading a record without moving ---------------------------------------------------
    // A copy of one record's bytes with the same accessors as the view's current record.
    // Reading it moves nothing, posts nothing and fires no notification. Memo fields are read
    // from the memo file while some view keeps the file open in this process; after that they
    // read empty. The copy does not follow later writes: take a new one after a change.
    class Record;
    // Physical record `recNo` as the file holds it (a pending edit is not seen), read through
    // the record cache: as cheap as a cached read. Throws Error(Usage) when `recNo` is 0 or past
    // the last record.
    Record record(std::uint32_t recNo) const;
    // Every record not marked deleted, in file order, as the file holds it (the deletion flag
    // in byte 0, each field at its FieldDef offset, Windows-1251, blank padded; the view valid
    // during the call only), read straight from the file a few hundred kilobytes at a time past
    // the record cache: one pass over a whole table that costs no cache lookups and leaves the
    // cache as it was. A pending edit is not seen; neither filter, test, index nor master
    // applies. `visit` returns false to stop early.
    using RecordVisit = std::function<bool(std::uint32_t recNo, QByteArrayView record)>;
    void scanRecords(const RecordVisit& visit) const;

    // --- Notifications -------------------------------------------------------------------
    // Any number of listeners may subscribe; each holds its Subscription and is called until it
    // releases it or the Subscription is destroyed (also after the Table is gone: release is
    // then a no-op). Listeners are called in the order they subscribed; one that subscribes
    // during a notification is first called at the next. A listener may release itself or
    // another during a call; a released one is not called again, not even later in the same
    // notification. A Table being destroyed calls nobody.
    class Subscription;
    using RecordEvent = std::function<void(Table&, std::uint32_t recNo)>;
    // After a post through this view has been written (a listener may edit and post again).
    [[nodiscard]] Subscription onAfterPost(Event event);
    // After the current record changed by navigation, locate, refresh, opening, a delete, or
    // the master moving.
    [[nodiscard]] Subscription onAfterScroll(Event event);
    // The records the view shows, or their order, may have changed: open, close, refresh,
    // filter (while filtering is on), the filtering switch, record test (while filtering is
    // on), showing deleted records, index selection, attached index files when the current
    // tag goes, a rebuilt current index, a new record posted, a delete, emptying, the master
    // moving or changing. Called before the after-scroll notification of the same change.
    [[nodiscard]] Subscription onReset(Event event);
    // A record of this file was written (posted or deleted) through any view of it in this
    // process; called on every subscribed view of the file (the writing one included) with
    // the record's number, before the writing view's after-post notification.
    [[nodiscard]] Subscription onRecordChanged(RecordEvent event);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class Table::Record {
public:
    std::uint32_t recNo() const;
    bool isDeleted() const;
    // As the view's accessors of the same names.
    QString text(int field) const;
    long double number(int field) const;
    std::int64_t integer(int field) const;
    bool boolean(int field) const;
    QDate date(int field) const;
    bool isNull(int field) const;
    QVariant value(int field) const;
    QByteArrayView raw(int field) const; // valid while this Record lives

private:
    friend class Table;
    struct Data;
    std::shared_ptr<const Data> d;
};

// The records a view showed, in its order, as one walk listed them, with what the list depends
// on; cheap to copy.
class Table::Listing {
public:
    bool isNull() const { return !d; }
    std::size_t size() const;
    // Empty for a null listing.
    const std::vector<std::uint32_t>& records() const;

private:
    friend class Table;
    struct Data;
    std::shared_ptr<const Data> d;
};

class Table::Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();
    // Stops the calls; harmless when already released or when the Table is gone.
    void release();
    bool active() const;

private:
    friend class Table;
    struct Slot;
    std::weak_ptr<Slot> slot_;
};

// Creates an empty table (and its memo file when a field is a memo), replacing an existing file
// of that name and its memo file. Throws Error(InUse) when the file is open in this process or
// locked by another program, Error(Value) for a bad field list.
void createTable(const QString& path, Format format, const std::vector<FieldDef>& fields);
void createTable(const QString& path, Format format, const QStringList& entries);

// The tags of an index file (.ndx or .cdx), for tools.
struct IndexTagInfo {
    QString name; // CDX tag as stored (upper case); NDX: the file's base name
    QString keyExpression;
    QString forExpression;
    int keyLength = 0;
    bool numericKey = false;
    bool unique = false;
    bool descending = false;
    std::uint64_t keyCount = 0;
    int depth = 0; // levels of the tree, 1 for a lone leaf
};
std::vector<IndexTagInfo> inspectIndexFile(const QString& path);

} // namespace pharm::table
