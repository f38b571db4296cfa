#pragma once
// The DBF file: header, field descriptors, records.
//
// All numbers are little-endian.
//
//   Header, 32 bytes
//     0     1  version: 0x03 dBase III/Clipper/FoxPro without memo, 0x83 dBase III with DBT memo,
//              0x8B dBase IV with DBT memo, 0xF5 FoxPro 2 with FPT memo, 0x30 0x31 0x32 Visual
//              FoxPro (memo, if any, in an FPT file)
//     1     3  date of last update: year, month, day. FoxPro writes the year as year % 100,
//              dBase and Clipper as year - 1900.
//     4     4  number of records (deleted ones included)
//     8     2  header length: offset of the first record
//     10    2  record length, the deletion flag included
//     12   16  reserved (dBase: transaction and encryption flags, multi-user area)
//     28    1  table flags (FoxPro): 0x01 structural CDX, 0x02 has memo, 0x04 is a database
//     29    1  code page mark: 0xC9 Windows-1251, 0x65 and 0x26 DOS 866, 0x03 Windows-1252...
//     30    2  reserved
//   Field descriptors, 32 bytes each, from offset 32
//     0    11  name, ASCII, NUL padded
//     11    1  type: C character, N numeric, F float, D date, L logical, M memo; Visual FoxPro
//              adds I integer, B double, Y currency, T date-time, V varchar, G general,
//              Q varbinary, W blob, 0 its system column _NullFlags
//     12    4  FoxPro: offset of the field in the record; dBase: reserved (zeros or garbage)
//     16    1  width in bytes
//     17    1  decimals (N, F)
//     18    1  Visual FoxPro field flags: 0x01 system, 0x02 nullable, 0x04 binary
//     19   13  reserved (Visual FoxPro: autoincrement next value and step)
//   Terminator 0x0D after the last descriptor (some writers put 0x0A; the header length is what
//   counts). Visual FoxPro follows it with 263 bytes of database back link (inside the header
//   length). Records follow at the header length, each `record length` bytes:
//     0     1  ' ' live, '*' deleted
//     1 ...    the fields in descriptor order, with no separators
//   An end-of-file mark 0x1A may follow the last record.
//
// Field contents: C text padded with blanks; N and F right-aligned decimal text with '.' and
// leading blanks (blank: no value); D eight digits YYYYMMDD (blank: none); L one of T t Y y
// (true), F f N n (false), blank or '?' (none); M the memo's first block number, as decimal text
// right-aligned in 10 bytes (blank: no memo) or, in Visual FoxPro, as a 4-byte little-endian
// number (0: no memo). Visual FoxPro: I 4-byte signed little-endian, B 8-byte double, Y 8-byte
// signed little-endian count of 1/10000, T two 4-byte little-endian numbers (Julian day,
// milliseconds since midnight).

#include "fileio.h"
#include "pharm/table/types.h"

#include <QByteArray>
#include <QDate>

#include <cstdint>
#include <vector>

namespace pharm::table::detail {

enum class MemoKind { None, Fpt, Dbt3, Dbt4 };

constexpr unsigned char kCodePage1251 = 0xC9;
constexpr unsigned char kEofMark = 0x1A;

struct DbfHeader {
    unsigned char version = 0x03;
    unsigned char updateYear = 0, updateMonth = 0, updateDay = 0;
    std::uint32_t recordCount = 0;
    int headerLength = 0;
    int recordLength = 0;
    unsigned char flags = 0;
    unsigned char codePage = 0;
    std::vector<FieldDef> fields;
    std::vector<int> nullBit; // per field: bit in _NullFlags, or -1
    int nullFlagsField = -1;  // index of _NullFlags, or -1
    bool hasMemoFields = false;

    bool isVisualFoxPro() const { return version == 0x30 || version == 0x31 || version == 0x32; }
    bool isFoxPro() const { return version == 0xF5 || version == 0xFB || isVisualFoxPro(); }
    // The memo file kind the version byte and fields ask for.
    MemoKind memoKind() const;
    QDate lastUpdate() const;
};

// Reads and checks the header of an open table; throws Damaged naming the fault.
DbfHeader readHeader(const File& file);

// The complete header (descriptors, terminator) of a new table.
QByteArray buildHeader(Format format, const std::vector<FieldDef>& fields, const QDate& today);

// Writes the record count and today's date into the header of an open table.
void writeCountAndDate(File& file, const DbfHeader& header, const QDate& today);

// Whether a field type letter has a memo block number.
inline bool isMemoType(char type) {
    return type == 'M' || type == 'G' || type == 'P';
}

// --- Field contents -----------------------------------------------------------------------
bool isBlank(const char* p, int n);
// Trailing blanks (and NULs, which some writers use as padding) removed.
int trimmedLength(const char* p, int n);

// A decimal field's value; false when the field is blank or not a number (then *value is 0).
bool parseDecimal(const char* p, int n, long double* value);
// The same in double, 0 for blank or invalid: the filter's reading of N and F fields.
double decimalValue(const char* p, int n);
// The leading number of a text, as dBase VAL() reads it: blanks skipped, optional sign, digits
// with at most one '.', 0 when there is none.
double leadingNumber(const char* p, int n);

// Writes `value` right-aligned with `decimals` into n bytes; false when it does not fit.
bool formatDecimal(long double value, int width, int decimals, char* out);

// D fields: YYYYMMDD; invalid (blank, garbage, impossible day) gives an invalid date.
QDate parseDate(const char* p);
void formatDate(const QDate& date, char* out); // 8 bytes; an invalid date writes blanks

// L fields: 1 true, 0 false, -1 none.
int parseLogical(char c);

// Visual FoxPro binary fields.
std::int32_t readInt32(const char* p);
double readDouble(const char* p);
std::int64_t readInt64(const char* p);

} // namespace pharm::table::detail
