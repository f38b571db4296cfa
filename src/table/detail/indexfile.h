#pragma once
// An attached index file (.ndx or .cdx) and its tags: which table field each key is, how a
// record's key is made, and keeping every tag up to date as records change.

#include "btree.h"
#include "cdx.h"
#include "dbf.h"
#include "fileio.h"
#include "keys.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace pharm::table::detail {

class IndexFile;

class IndexTag {
public:
    QString name; // CDX: as stored (upper case); NDX: the file's base name
    QString keyExpression;
    QString forExpression;
    KeyKind kind = KeyKind::Other;
    int keyLength = 0;
    bool numericKey = false; // the file's own view (NDX key type; CDX trailing-zero keys)
    bool unique = false;
    bool descending = false;
    // The table field the key is made of, or -1 when the expression is not a plain field.
    int field = -1;
    int fieldOffset = 0;
    int fieldWidth = 0;
    char fieldType = 0;
    // Why the tag cannot be kept up to date; empty when it can.
    QString unusable;
    std::unique_ptr<BTree> tree;
    IndexFile* file = nullptr;
    bool removed = false; // dropped by a rebuild of its file; views fall back to physical order

    bool computable() const { return field >= 0 && unusable.isEmpty(); }
    void makeKey(const char* record, unsigned char* out) const;
    // The key for a text (Windows-1251): exact pads it to the key length; prefix gives the
    // bytes to compare in *length. False when no key can equal it.
    bool textKey(QByteArrayView text, bool prefix, std::vector<unsigned char>& key,
                 int* length) const;
    bool numberKey(double value, std::vector<unsigned char>& key) const;
    bool dateKey(const QDate& date, std::vector<unsigned char>& key) const;
};

// Resolves a key expression against the table's fields: the field, or -1.
int keyField(const QString& expression, const DbfHeader& table);
KeyKind keyKindOf(char fieldType);

class IndexFile {
public:
    // Opens an existing file and reads its tags; throws NotFound, Damaged.
    IndexFile(const QString& path, const DbfHeader& table, bool writable);
    ~IndexFile();
    IndexFile(const IndexFile&) = delete;
    IndexFile& operator=(const IndexFile&) = delete;

    const QString& path() const { return file_.path(); }
    bool isCdx() const { return cdx_ != nullptr; }
    const std::vector<std::unique_ptr<IndexTag>>& tags() const { return tags_; }
    // The first reason a tag of the file cannot be kept up to date; empty when all can.
    QString unusable() const;

    void insert(std::uint32_t rec, const char* record);
    void update(std::uint32_t rec, const char* oldRecord, const char* newRecord);
    // At most how many bytes insert (oldRecord null) or update would add to the file: a page
    // per level and a new root for every tag whose key changes.
    std::uint64_t roomFor(const char* oldRecord, const char* newRecord);
    void flush();
    // Every tag emptied (the file rewritten with the same tags, no keys).
    void empty();
    // Rewrites the file with one tag built from `keys` and reloads it. Tags that disappear
    // stay alive, marked removed, for views still pointing at them.
    void replace(const QString& tagName, const QString& keyExpression, KeyKind kind,
                 const SortedKeys& keys);

    File& file() { return file_; }
    // The memory each tag's pages may take (0: the default, see BTree::setPageBytes).
    void setPageBytes(std::size_t bytes);

private:
    void load();

    File file_;
    const DbfHeader* table_ = nullptr; // lives in the TableFile that owns the attachment
    DbfHeader tableCopy_;
    std::unique_ptr<CdxFile> cdx_;
    std::vector<std::unique_ptr<IndexTag>> tags_;
    std::vector<std::unique_ptr<IndexTag>> removed_;
    std::size_t pageBytes_ = 0;
};

// A field to index and its kind of key.
struct KeySource {
    const FieldDef* field = nullptr;
    KeyKind kind = KeyKind::Other;
};

// The keys of each source over records 1..count, sorted (records in order among equal keys), all
// from one reading of the records.
std::vector<SortedKeys> collectKeys(const std::function<const char*(std::uint32_t)>& record,
                                    std::uint32_t count, const std::vector<KeySource>& sources);

// Writes a new index file (NDX by a ".ndx" name, else CDX) holding these keys.
void writeIndexFile(File& file, bool cdx, const QString& tagName, const QString& keyExpression,
                    KeyKind kind, const SortedKeys& keys);

} // namespace pharm::table::detail
