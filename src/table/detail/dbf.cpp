/*
 * Reads, checks and builds DBF table headers, and converts the raw bytes of fields to numbers,
 * dates and logicals and back. Reading starts with readHeader, which turns the file's first bytes
 * into a DbfHeader and stops at the first fault by failing on the File. memoKind, lastUpdate and
 * writeCountAndDate then work from that structure, while buildHeader goes the other way, from
 * field definitions to bytes. The converters keep no state: they take a pointer, mostly with a
 * length, need no closing NUL, and report unreadable or unfitting input through their result
 * instead of failing the file.
 */
#include "dbf.h"

#include "pharm/cp1251.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace pharm::table::detail {

namespace {

// A version byte outside this list makes readHeader refuse the file before it looks at any other
// header value.
bool knownVersion(unsigned char v) {
    switch (v) {
    case 0x03: // dBase III, Clipper, FoxPro without memo
    case 0x04: // dBase IV/7 without memo
    case 0x05: // dBase 5
    case 0x30: // Visual FoxPro
    case 0x31: // Visual FoxPro with autoincrement
    case 0x32: // Visual FoxPro with varchar/varbinary
    case 0x43: // dBase IV SQL table
    case 0x63: // dBase IV SQL system table
    case 0x83: // dBase III with DBT memo
    case 0x8B: // dBase IV with DBT memo
    case 0x8E: // dBase IV with SQL table
    case 0xCB: // dBase IV SQL table with memo
    case 0xF5: // FoxPro 2 with FPT memo
    case 0xFB: // FoxBASE
        return true;
    default:
        return false;
    }
}

// Does not return, so the checks in readHeader need no else branch and later lines can rely on
// what was tested.
[[noreturn]] void damaged(const File& file, const QString& fault) {
    file.fail(Error::Kind::Damaged, fault);
}

// Indexed by the number of decimals, so an index must stay within 0 to 18. parseDecimal caps its
// count at 18 and formatDecimal uses at most 4.
constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                  1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                  1e14L, 1e15L, 1e16L, 1e17L, 1e18L};

// Returns 0 for types with no fixed width; the caller takes that as nothing to check.
int requiredWidth(char type) {
    switch (type) {
    case 'D':
    case 'B':
    case 'Y':
    case 'T':
        return 8;
    case 'L':
        return 1;
    case 'I':
        return 4;
    default:
        return 0;
    }
}

} // namespace

// Relies on hasMemoFields, which readHeader sets while walking the fields. FoxPro is tested before
// the dBase IV version bytes, and any other version with a memo field falls through to Dbt3.
MemoKind DbfHeader::memoKind() const {
    if (!hasMemoFields)
        return MemoKind::None;
    if (isFoxPro())
        return MemoKind::Fpt;
    if (version == 0x8B || version == 0x8E || version == 0xCB)
        return MemoKind::Dbt4;
    return MemoKind::Dbt3;
}

QDate DbfHeader::lastUpdate() const {
    // year - 1900 (dBase) or year % 100 (FoxPro): small values are this century.
    int year = updateYear;
    // Byte 124 gives 2024 and so does 24, while 95 gives 1995. The pivot is 80: 79 is read as 2079
    // and 80 as 1980.
    year += year >= 100 ? 1900 : year < 80 ? 2000 : 1900;
    return QDate(year, updateMonth, updateDay);
}

// Checks run in dependency order: the fixed 32 bytes, then the lengths they declare, then each
// field, then totals over all fields. Later arithmetic leans on the earlier checks, so keep the
// order when adding one.
DbfHeader readHeader(const File& file) {
    const std::uint64_t size = file.size();
    if (size < 32)
        damaged(file, QStringLiteral("too short for a table header (%1 bytes)").arg(size));
    unsigned char h[32];
    file.readExact(0, h, 32, "header");
    DbfHeader hd;
    hd.version = h[0];
    if (!knownVersion(hd.version))
        damaged(file, QStringLiteral("not a DBF table (version byte 0x%1)")
                          .arg(hd.version, 2, 16, QLatin1Char('0')));
    hd.updateYear = h[1];
    hd.updateMonth = h[2];
    hd.updateDay = h[3];
    hd.recordCount = le32(h + 4);
    hd.headerLength = le16(h + 8);
    hd.recordLength = le16(h + 10);
    hd.flags = h[28];
    hd.codePage = h[29];
    // The least possible header is 65 bytes: the fixed part, one field descriptor and the
    // terminator.
    if (hd.headerLength < 32 + 32 + 1)
        damaged(file, QStringLiteral("header length %1 is too small").arg(hd.headerLength));
    if (std::uint64_t(hd.headerLength) > size)
        damaged(file, QStringLiteral("header length %1 exceeds the file size %2")
                          .arg(hd.headerLength)
                          .arg(size));
    // A record holds at least its deletion mark and one byte of data. This also keeps the division
    // by recordLength further down from dividing by zero.
    if (hd.recordLength < 2)
        damaged(file, QStringLiteral("record length %1 is too small").arg(hd.recordLength));

    // The declared length is already known to lie within the file, so the whole header can be read
    // in one go.
    QByteArray raw(hd.headerLength, Qt::Uninitialized);
    file.readExact(0, raw.data(), std::size_t(raw.size()), "header");
    const auto* p = reinterpret_cast<const unsigned char*>(raw.constData());
    const bool fox = hd.isFoxPro();
    int pos = 32;
    // Byte 0 of a record is the deletion mark, so the first field starts at 1. After the loop this
    // equals the full record length.
    int offset = 1;
    int nullBits = 0;
    // The terminator may be missing, in which case the header length ends the list. Bytes after a
    // terminator are ignored.
    while (pos < hd.headerLength && p[pos] != 0x0D && p[pos] != 0x0A) {
        if (pos + 32 > hd.headerLength)
            damaged(file, QStringLiteral("field descriptors run past the header length %1")
                              .arg(hd.headerLength));
        const unsigned char* f = p + pos;
        FieldDef fd;
        int nameLen = 0;
        // A name may fill all 11 bytes without a NUL; whatever follows a NUL is ignored.
        while (nameLen < 11 && f[nameLen] != 0)
            ++nameLen;
        // Blanks only: 0xA0 is a letter's byte in other code pages.
        int nameStart = 0;
        while (nameStart < nameLen && f[nameStart] == ' ')
            ++nameStart;
        while (nameLen > nameStart && f[nameLen - 1] == ' ')
            --nameLen;
        fd.name = cp1251::decode(
            QByteArrayView(reinterpret_cast<const char*>(f) + nameStart, nameLen - nameStart));
        const int number = int(hd.fields.size()) + 1;
        if (fd.name.isEmpty())
            damaged(file, QStringLiteral("field %1 has no name").arg(number));
        fd.type = char(f[11]);
        fd.width = f[16];
        fd.decimals = f[17];
        // Only Visual FoxPro tables have their flag byte read; for others it counts as 0, so no
        // field becomes nullable through it.
        const unsigned char fflags = hd.isVisualFoxPro() ? f[18] : 0;
        if (fd.type == 'C' && !fox && fd.decimals != 0) {
            // Clipper keeps the high byte of a long character field's width in `decimals`.
            fd.width += 256 * fd.decimals;
            fd.decimals = 0;
        }
        if (fd.type < 0x20 || fd.type > 0x7E)
            damaged(file, QStringLiteral("field %1 has the unknown type byte 0x%2")
                              .arg(fd.name)
                              .arg(unsigned(f[11]), 2, 16, QLatin1Char('0')));
        if (fd.width == 0)
            damaged(file, QStringLiteral("field %1 has width 0").arg(fd.name));
        const int need = requiredWidth(fd.type);
        if (need != 0 && fd.width != need && !(fd.type == 'D' && fd.width == 4))
            damaged(file, QStringLiteral("field %1: a %2 field must be %3 bytes wide, not %4")
                              .arg(fd.name)
                              .arg(QChar(fd.type))
                              .arg(need)
                              .arg(fd.width));
        if (isMemoType(fd.type) && fd.width != 10 && fd.width != 4)
            damaged(file,
                    QStringLiteral("field %1: a memo field must be 10 or 4 bytes wide, not %2")
                        .arg(fd.name)
                        .arg(fd.width));
        // At least one place must remain beside the decimals: width 5 with 5 decimals is refused.
        // Zero decimals always pass.
        if ((fd.type == 'N' || fd.type == 'F') && fd.decimals >= fd.width && fd.decimals > 0)
            damaged(file, QStringLiteral("field %1 has %2 decimals in %3 places")
                              .arg(fd.name)
                              .arg(fd.decimals)
                              .arg(fd.width));
        if (fd.type == 'D' && fd.width == 4)
            damaged(file,
                    QStringLiteral("field %1: a D field must be 8 bytes wide, not 4").arg(fd.name));
        fd.offset = offset;
        fd.system = (fflags & 0x01) != 0;
        fd.nullable = (fflags & 0x02) != 0;
        // The null flags field counts as a system field whatever its flags say, so it takes no
        // null bit itself.
        if (fd.type == '0')
            fd.system = true;
        // Bits are handed out in field order. With nullable fields of types C, V and N, C gets bit
        // 0, V gets 1 with its length bit at 2, and N gets 3. Skipping a bit here would shift the
        // bits of all later fields.
        int bit = -1;
        if (fd.nullable && !fd.system)
            bit = nullBits++;
        if ((fd.type == 'V' || fd.type == 'Q') && !fd.system)
            ++nullBits; // the "shorter than its width" bit follows
        // The first field of this type wins; the index is its place in hd.fields.
        if (fd.type == '0' && hd.nullFlagsField < 0)
            hd.nullFlagsField = int(hd.fields.size());
        if (isMemoType(fd.type) || (hd.isVisualFoxPro() && fd.type == 'W'))
            hd.hasMemoFields = true;
        offset += fd.width;
        // Stops the sum early; a record length is a 16-bit number, so a larger total could not
        // match it anyway.
        if (offset > 65536)
            damaged(file, QStringLiteral("fields longer than any record"));
        // fields and nullBit grow together and share an index; -1 in nullBit means the field has
        // no null bit.
        hd.fields.push_back(fd);
        hd.nullBit.push_back(bit);
        pos += 32;
    }
    if (hd.fields.empty())
        damaged(file, QStringLiteral("the header describes no fields"));
    // A mismatch would put field offsets out of step with the records, so the table is refused.
    if (offset != hd.recordLength)
        damaged(file, QStringLiteral("record length %1 does not match the fields (%2 bytes)")
                          .arg(hd.recordLength)
                          .arg(offset));
    // Each assigned bit must lie inside the flags field: nine bits need a field two bytes wide.
    if (hd.nullFlagsField >= 0) {
        const int have = hd.fields[std::size_t(hd.nullFlagsField)].width * 8;
        if (nullBits > have)
            damaged(file, QStringLiteral("_NullFlags has %1 bits for %2 nullable fields")
                              .arg(have)
                              .arg(nullBits));
    } else {
        // With no flags field there is nowhere to read the bits from, so the numbers assigned
        // above are withdrawn.
        for (int& b : hd.nullBit)
            b = -1;
    }
    // Only whole records count. With a 65-byte header, 11-byte records and a 90-byte file, 25 / 11
    // leaves room for 2. Extra bytes after the declared records are accepted, but fewer records
    // than declared are not.
    const std::uint64_t room =
        (size - std::uint64_t(hd.headerLength)) / std::uint64_t(hd.recordLength);
    if (hd.recordCount > room)
        damaged(file, QStringLiteral("the header declares %1 records, the file holds %2")
                          .arg(hd.recordCount)
                          .arg(room));
    return hd;
}

// Produces the header of an empty table: the record count is 0 until writeCountAndDate stores
// another. Bytes not set explicitly stay zero.
QByteArray buildHeader(Format format, const std::vector<FieldDef>& fields, const QDate& today) {
    bool memo = false;
    int recordLength = 1;
    for (const FieldDef& f : fields) {
        memo = memo || isMemoType(f.type);
        recordLength += f.width;
    }
    const int headerLength = 32 + 32 * int(fields.size()) + 1;
    QByteArray out(headerLength, '\0');
    auto* h = reinterpret_cast<unsigned char*>(out.data());
    const bool fox = format == Format::FoxPro2;
    // Without memo fields both formats get the same version byte, 0x03.
    h[0] = memo ? (fox ? 0xF5 : 0x83) : 0x03;
    const int year = today.year();
    // The year form follows the version byte, not the requested format, because the byte is all a
    // reader has to go by. For 2024 this stores 24 under 0xF5 and 124 otherwise.
    h[1] = static_cast<unsigned char>(h[0] == 0xF5 ? year % 100 : year - 1900);
    h[2] = static_cast<unsigned char>(today.month());
    h[3] = static_cast<unsigned char>(today.day());
    putLe32(h + 4, 0);
    putLe16(h + 8, std::uint32_t(headerLength));
    putLe16(h + 10, std::uint32_t(recordLength));
    h[29] = kCodePage1251;
    int offset = 1;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        unsigned char* f = h + 32 + 32 * i;
        const QByteArray name = fields[i].name.toUpper().toLatin1();
        // At most 10 bytes are copied, so the eleventh stays NUL and ends the name.
        std::memcpy(f, name.constData(), std::size_t(std::min<qsizetype>(name.size(), 10)));
        f[11] = static_cast<unsigned char>(fields[i].type);
        if (fox)
            putLe32(f + 12, std::uint32_t(offset)); // FoxPro keeps the displacement here
        f[16] = static_cast<unsigned char>(fields[i].width);
        f[17] = static_cast<unsigned char>(fields[i].decimals);
        offset += fields[i].width;
    }
    h[headerLength - 1] = 0x0D;
    return out;
}

// Rewrites bytes 1 to 7 in a single write: three for the date, four for the count. The version
// byte before them and the lengths after them stay as they are. The count comes from the header
// structure, so it must be up to date before the call.
void writeCountAndDate(File& file, const DbfHeader& header, const QDate& today) {
    unsigned char b[7];
    const int year = today.year();
    b[0] = static_cast<unsigned char>(header.isFoxPro() ? year % 100 : year - 1900);
    b[1] = static_cast<unsigned char>(today.month());
    b[2] = static_cast<unsigned char>(today.day());
    putLe32(b + 3, header.recordCount);
    file.write(1, b, sizeof b);
}

namespace {
// Whether all eight bytes are blanks or NULs (the padding writers use).
inline bool padding8(const char* p) {
    std::uint64_t w;
    // Copied rather than read through a cast pointer, since a field can start at any address.
    std::memcpy(&w, p, 8);
    // Setting bit 0x20 in each byte turns both NUL and blank into 0x20, and no other byte value
    // gives that result. The byte order of the machine does not matter.
    return (w | 0x2020202020202020ull) == 0x2020202020202020ull;
}
} // namespace

bool isBlank(const char* p, int n) {
    return trimmedLength(p, n) == 0;
}

// Returns the length without trailing blanks and NULs; leading and inner ones stay. For "AB"
// padded to 20 bytes, the first loop goes 20, 12, 4 and the second ends at 2.
int trimmedLength(const char* p, int n) {
    // A word at a time: character fields are mostly padding.
    while (n >= 8 && padding8(p + n - 8))
        n -= 8;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0'))
        --n;
    return n;
}

// Returns false for blank or malformed text and leaves 0 in *value. Digits are gathered into an
// integer and divided once, so "12.50" becomes 1250 / 100 and rounding errors do not build up
// digit by digit.
bool parseDecimal(const char* p, int n, long double* value) {
    *value = 0;
    int i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    int end = trimmedLength(p, n);
    if (i >= end)
        return false;
    bool negative = false;
    if (p[i] == '-' || p[i] == '+') {
        negative = p[i] == '-';
        ++i;
    }
    std::uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false, simple = true, sawDigit = false;
    for (int j = i; j < end; ++j) {
        const char c = p[j];
        if (c >= '0' && c <= '9') {
            sawDigit = true;
            // Eighteen digits fit the 64-bit mantissa, and the limit on decimals keeps the kPow10
            // index in range. Leading zeros are not counted as digits, but zeros after the point
            // do count as decimals.
            if (digits < 18 && decimals < 18) {
                mantissa = mantissa * 10 + std::uint64_t(c - '0');
                if (mantissa != 0)
                    ++digits;
                if (point)
                    ++decimals;
            } else {
                simple = false;
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            simple = false;
            break;
        }
    }
    // Refuses a lone sign or point. It also keeps words such as "inf" and "nan" from reaching
    // from_chars, which would accept them as numbers.
    if (!sawDigit)
        return false;
    if (simple) {
        const long double v =
            decimals ? (long double)mantissa / kPow10[decimals] : (long double)mantissa;
        *value = negative ? -v : v;
        return true;
    }
    // Long numbers, exponents (F fields) and garbage.
    long double v = 0;
    // Parsing starts after the sign, which from_chars would not take if it were a plus. The whole
    // text must be used up: "1.5E3" gives 1500, "12-3" fails, and so does a value out of range.
    const auto r = std::from_chars(p + i, p + end, v);
    if (r.ec != std::errc() || r.ptr != p + end)
        return false;
    *value = negative ? -v : v;
    return true;
}

// Blank, malformed and zero fields all give 0.0; use parseDecimal where they must be told apart.
double decimalValue(const char* p, int n) {
    long double v;
    return parseDecimal(p, n, &v) ? double(v) : 0.0;
}

// Reads as far as the text looks like a number and never fails: "12abc" gives 12, a blank field 0,
// and "1E3" gives 1 because exponents are not read.
double leadingNumber(const char* p, int n) {
    int i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) {
        negative = p[i] == '-';
        ++i;
    }
    double v = 0, scale = 1;
    bool point = false;
    for (; i < n; ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            if (point) {
                // For "3.25" the scale goes 0.1, then 0.01, adding 0.2 and 0.05 to 3.
                scale /= 10;
                v += (c - '0') * scale;
            } else {
                v = v * 10 + (c - '0');
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    return negative ? -v : v;
}

// Writes exactly width characters, right aligned and without a NUL. It returns false before
// touching out when the value is not finite or the text is too long. decimals must not be
// negative, as it indexes kPow10.
bool formatDecimal(long double value, int width, int decimals, char* out) {
    if (!std::isfinite(value) || width <= 0 || width > 255)
        return false;
    char buf[400];
    int len;
    const long double scaled = decimals <= 4 ? value * kPow10[decimals] : 0;
    // The bound lies below the largest long long, about 9.22e18, so the rounding cannot overflow.
    // With two decimals 0.125 is scaled to 12.5 and rounds to 13, printed as 0.13.
    if (decimals <= 4 && std::fabs(scaled) < 9e18L) {
        // Exact for a double scaled by at most 10^4, so ties really round away from zero.
        const long long r = std::llroundl(scaled);
        const unsigned long long a =
            r < 0 ? 0ULL - static_cast<unsigned long long>(r) : static_cast<unsigned long long>(r);
        // The digits by hand: snprintf's format parsing costs more than the whole field.
        char digits[32];
        int nd = 0;
        // Digits are filled from the right end of the array. The test for nd == 0 makes zero yield
        // one digit instead of none.
        for (unsigned long long rest = a; nd == 0 || rest != 0; rest /= 10)
            digits[31 - nd++] = char('0' + rest % 10);
        std::memmove(digits, digits + 32 - nd, std::size_t(nd));
        len = 0;
        // The sign comes from the rounded number, so -0.001 with two decimals prints as 0.00.
        if (r < 0)
            buf[len++] = '-';
        if (decimals > 0) {
            if (nd <= decimals) { // 0.05 -> "0" "." "05"
                buf[len++] = '0';
                buf[len++] = '.';
                for (int k = nd; k < decimals; ++k)
                    buf[len++] = '0';
                std::memcpy(buf + len, digits, std::size_t(nd));
                len += nd;
            } else {
                // Digits 12345 with two decimals split into 123 and 45 around the point.
                std::memcpy(buf + len, digits, std::size_t(nd - decimals));
                len += nd - decimals;
                buf[len++] = '.';
                std::memcpy(buf + len, digits + nd - decimals, std::size_t(decimals));
                len += decimals;
            }
        } else {
            std::memcpy(buf + len, digits, std::size_t(nd));
            len += nd;
        }
    } else {
        len = std::snprintf(buf, sizeof buf, "%.*Lf", decimals, value);
        // snprintf returns the length it would have needed, so a result that was cut short is
        // caught here.
        if (len < 0 || len >= int(sizeof buf))
            return false;
        // "-0.000000" is zero
        bool zero = true;
        for (int k = 0; k < len; ++k)
            if (buf[k] >= '1' && buf[k] <= '9')
                zero = false;
        if (zero && buf[0] == '-') {
            // Moves len bytes, which takes the closing NUL along with the digits.
            std::memmove(buf, buf + 1, std::size_t(len));
            --len;
        }
    }
    if (len > width)
        return false;
    std::memset(out, ' ', std::size_t(width - len));
    std::memcpy(out + (width - len), buf, std::size_t(len));
    return true;
}

// All eight characters must be digits, so a blank date gives a null QDate. Digits that name no
// real day, such as 20240230, give an invalid one.
QDate parseDate(const char* p) {
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return {};
        v[i] = p[i] - '0';
    }
    const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    const int m = v[4] * 10 + v[5];
    const int d = v[6] * 10 + v[7];
    return QDate(y, m, d);
}

void formatDate(const QDate& date, char* out) {
    // Missing dates are stored as eight blanks, which parseDate reads back as no date. Years
    // outside 1 to 9999 would not fit the four digits.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
        std::memset(out, ' ', 8);
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", date.year(), date.month(), date.day());
    std::memcpy(out, buf, 8);
}

// Returns -1 for a blank, a question mark or any other character, so callers must not treat the
// result as a plain bool.
int parseLogical(char c) {
    switch (c) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return 1;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
        return 0;
    default:
        return -1;
    }
}

std::int32_t readInt32(const char* p) {
    return static_cast<std::int32_t>(le32(reinterpret_cast<const unsigned char*>(p)));
}

// Builds the bits from the last byte down, so the stored little-endian order is read alike on any
// machine and at any address. Bytes 00 00 00 00 00 00 F0 3F give 1.0.
double readDouble(const char* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(p[i]);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Assembled like readDouble, then taken as two's complement: FE followed by seven FF bytes is -2.
std::int64_t readInt64(const char* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(p[i]);
    return static_cast<std::int64_t>(bits);
}

} // namespace pharm::table::detail
