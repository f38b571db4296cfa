#pragma once
// Field values in a record's bytes: the decoding behind every reading accessor (the view's
// current record and Table::Record alike) and the encoding behind the setters.
//
// A record is the bytes of one row as dbf.h lays them out (deletion flag first, then the fields
// at their offsets). Nothing here knows about views, positions or files, except that a memo
// field's text is fetched through the MemoSource the caller gives.

#include "dbf.h"
#include "pharm/table/types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <map>

namespace pharm::table::detail {

class MemoFile;

// What decoding needs of a table's header; fixed while the table is open, so a record copied
// out of it may keep it.
struct RecordLayout {
    std::vector<FieldDef> fields;
    std::vector<int> nullBit; // per field: bit in _NullFlags, or -1
    int nullFlagsField = -1;
    int recordLength = 0;

    explicit RecordLayout(const DbfHeader& h)
        : fields(h.fields)
        , nullBit(h.nullBit)
        , nullFlagsField(h.nullFlagsField)
        , recordLength(h.recordLength) {}
};

// Where a memo field's text comes from: texts set but not yet written first, then the memo
// file. Either may be absent (a memo then reads empty).
struct MemoSource {
    MemoFile* file = nullptr;
    const std::map<int, QByteArray>* pending = nullptr;
};

// The reading accessors of Table on one record's bytes; `f` is a valid field number.
class FieldReader {
public:
    FieldReader(const RecordLayout& layout, const char* record, MemoSource memo = {})
        : layout_(layout)
        , rec_(record)
        , memo_(memo) {}

    QString text(int f) const;
    long double number(int f) const;
    std::int64_t integer(int f) const;
    bool boolean(int f) const;
    QDate date(int f) const;
    bool isNull(int f) const;
    QVariant value(int f) const;
    QByteArrayView raw(int f) const {
        const FieldDef& fd = def(f);
        return QByteArrayView(rec_ + fd.offset, fd.width);
    }
    bool isDeleted() const { return rec_[0] == '*'; }
    // The memo's block number (0 for none) and its bytes.
    std::uint32_t memoBlock(int f) const;
    QByteArray memoBytes(int f) const;

private:
    const FieldDef& def(int f) const { return layout_.fields[std::size_t(f)]; }
    bool nullFlag(int f) const;

    const RecordLayout& layout_;
    const char* rec_;
    MemoSource memo_;
};

// --- Encoding ------------------------------------------------------------------------------
// Each writes one field of a record buffer; `f` is a valid field number. The buffer is
// unchanged when they fail.

enum class Encoded {
    Done,
    NotFit,     // the value needs more room than the field has
    NotNumeric, // the field holds no number
    Text,       // a C field: write the number's text with encodeText
};
Encoded encodeNumber(const FieldDef& fd, char* record, long double v);
// A C or V field: Windows-1251, cut to the width, blank padded.
void encodeText(const FieldDef& fd, char* record, const QString& text);
// Blanks (zeros for the binary types); memo fields are not handled here.
void encodeNull(const FieldDef& fd, char* record);
// Sets or clears a field's bit in _NullFlags; nothing when it has none.
void setNullFlag(const RecordLayout& layout, char* record, int f, bool null);
void storeMemoBlock(const FieldDef& fd, char* record, std::uint32_t block);

// setText on one field: C and V texts, dates and logicals are written here; the caller writes
// numbers (with its own checks), nulls and memo texts, and reports the faults.
struct TextValue {
    enum Kind {
        Written,
        Null,      // a blank text for a non-text field: the field is to be set null
        Memo,      // a memo field: the text is stored at the post
        Number,    // `number` is to be written
        NotNumber, // the text is not a number, date or logical value the field takes
        NotDate,
        NotLogical,
        Unwritable, // a field of a type the engine does not write
    } kind = Written;
    long double number = 0;
};
TextValue encodeTextValue(const FieldDef& fd, char* record, const QString& text);

// The value of a numeric field (N, F, I, B, Y) as the filter and locate compare it, in double.
double comparableNumber(const FieldDef& fd, const char* record);

// Texts as setText reads them; false when the text is not a value of that kind.
bool parseNumberText(const QString& text, long double* v);
QDate parseDateText(const QString& text);
int parseLogicalText(const QString& text); // 1 true, 0 false, -1 neither

} // namespace pharm::table::detail
