/*
 * Converts one field of a record between its stored bytes and typed values, choosing the format by
 * the field's type letter. The typed readers check the null flag first, then decode at the field's
 * offset; a memo field holds only a block number there, and its bytes come from pending texts or
 * the memo file. Text input goes through encodeTextValue(), which writes texts, dates and logicals
 * itself and hands numbers back for the caller to store with encodeNumber(). The encoders leave
 * the _NullFlags bit alone, so changing a nullable field also takes a call to setNullFlag().
 */
#include "fieldcodec.h"

#include "keys.h"
#include "memo.h"
#include "pharm/cp1251.h"
#include "pharm/format.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <cstring>

namespace pharm::table::detail {

// --- Decoding ------------------------------------------------------------------------------

bool FieldReader::nullFlag(int f) const {
    // Bits count from the low end of each byte: bit 10 is bit 2 of the flag field's byte 1.
    const int bit = layout_.nullBit[std::size_t(f)];
    if (bit < 0)
        return false;
    const char* flags = rec_ + def(layout_.nullFlagsField).offset;
    return (static_cast<unsigned char>(flags[bit / 8]) >> (bit % 8)) & 1;
}

// A memo field of width 4 holds the block number as a binary integer; any other width holds it as
// decimal digits.
std::uint32_t FieldReader::memoBlock(int f) const {
    const FieldDef& fd = def(f);
    const char* p = rec_ + fd.offset;
    if (fd.width == 4)
        return std::uint32_t(readInt32(p));
    long double v;
    // The parse comes first because v has no value when it fails. The range test keeps the cast
    // defined: 4294967295 passes, while 4294967296 and negative numbers read as 0, no memo.
    return parseDecimal(p, fd.width, &v) && v > 0 && v < 4294967296.0L ? std::uint32_t(v) : 0;
}

QByteArray FieldReader::memoBytes(int f) const {
    // A text set but not yet posted wins over the file, even an empty one, so a cleared memo does
    // not show its old text.
    if (memo_.pending) {
        auto it = memo_.pending->find(f);
        if (it != memo_.pending->end())
            return it->second;
    }
    const std::uint32_t block = memoBlock(f);
    if (block == 0 || !memo_.file)
        return {};
    return memo_.file->read(block);
}

QString FieldReader::text(int f) const {
    const FieldDef& fd = def(f);
    const char* p = rec_ + fd.offset;
    if (nullFlag(f))
        return {};
    switch (fd.type) {
    case 'C':
    case 'V':
        return cp1251::decode(QByteArrayView(p, trimmedLength(p, fd.width)));
    case 'N':
    case 'F': {
        // Numbers may be padded on both sides. In an all-blank field start runs to the width, and
        // the max() below turns the negative length into an empty text.
        int start = 0;
        while (start < fd.width && p[start] == ' ')
            ++start;
        const int end = trimmedLength(p, fd.width);
        return QString::fromLatin1(p + start, std::max(0, end - start));
    }
    case 'D': {
        const QDate dt = parseDate(p);
        return dt.isValid() ? formatShortDate(dt) : QString();
    }
    case 'L': {
        const int v = parseLogical(p[0]);
        return v < 0 ? QString() : v ? QStringLiteral("T") : QStringLiteral("F");
    }
    case 'M':
    case 'G':
    case 'P':
    case 'W':
        return cp1251::decode(memoBytes(f));
    case 'I':
        return QString::number(readInt32(p));
    case 'B':
        // Fifteen significant digits keep 0.1 from showing the noise of its binary form.
        return QString::number(readDouble(p), 'g', 15);
    case 'Y':
        return QString::number(double(readInt64(p)) / 10000.0, 'f', 4);
    case 'T': {
        // A Julian day number, then milliseconds since midnight: 3600000 gives 01:00:00. Day 0 is
        // a valid QDate, so an empty value has to be recognised by the zero itself.
        const QDate dt = QDate::fromJulianDay(readInt32(p));
        if (!dt.isValid() || readInt32(p) == 0)
            return {};
        return QDateTime(dt, QTime::fromMSecsSinceStartOfDay(readInt32(p + 4) % 86400000))
            .toString(Qt::ISODate);
    }
    default:
        return cp1251::decode(QByteArrayView(p, fd.width));
    }
}

// Null, unparsable and non-numeric fields all give 0; callers that must tell them from a real zero
// ask isNull().
long double FieldReader::number(int f) const {
    const FieldDef& fd = def(f);
    const char* p = rec_ + fd.offset;
    if (nullFlag(f))
        return 0;
    switch (fd.type) {
    case 'N':
    case 'F': {
        long double v;
        return parseDecimal(p, fd.width, &v) ? v : 0;
    }
    case 'C':
        return leadingNumber(p, fd.width);
    case 'I':
        return readInt32(p);
    case 'B':
        return readDouble(p);
    case 'Y':
        return (long double)readInt64(p) / 10000.0L;
    case 'L':
        return parseLogical(p[0]) == 1 ? 1 : 0;
    default:
        return 0;
    }
}

std::int64_t FieldReader::integer(int f) const {
    const long double v = number(f);
    // Written as a negated range so that NaN, which fails both comparisons, also gives 0. The
    // bounds lie just inside the 64-bit range, which keeps llroundl() defined; halves round away
    // from zero, 2.5 to 3.
    if (!(v > -9.2e18L && v < 9.2e18L))
        return 0;
    return std::llroundl(v);
}

// Only a stored true value counts for L, so an undecided one reads as false; other types are true
// when number() is not 0.
bool FieldReader::boolean(int f) const {
    const FieldDef& fd = def(f);
    if (fd.type == 'L')
        return !nullFlag(f) && parseLogical(rec_[fd.offset]) == 1;
    return number(f) != 0;
}

QDate FieldReader::date(int f) const {
    const FieldDef& fd = def(f);
    const char* p = rec_ + fd.offset;
    if (nullFlag(f))
        return {};
    if (fd.type == 'D')
        return parseDate(p);
    if (fd.type == 'T') {
        const std::int32_t jd = readInt32(p);
        return jd == 0 ? QDate() : QDate::fromJulianDay(jd);
    }
    return {};
}

bool FieldReader::isNull(int f) const {
    const FieldDef& fd = def(f);
    const char* p = rec_ + fd.offset;
    if (nullFlag(f))
        return true;
    switch (fd.type) {
    case 'L':
        return parseLogical(p[0]) < 0;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
        // Some writers give an empty text a block of its own.
        return memoBytes(f).isEmpty();
    // Binary types have no blank form, so only the flag checked above can make them null. A stored
    // zero is a value here, even for a T field whose date() is then invalid.
    case 'I':
    case 'B':
    case 'Y':
    case 'T':
        return false;
    default:
        return isBlank(p, fd.width);
    }
}

QVariant FieldReader::value(int f) const {
    // Tested before the type switch, so a null becomes an invalid QVariant rather than the 0 or
    // false the typed readers would give.
    if (isNull(f))
        return {};
    switch (def(f).clientType()) {
    case ClientType::Text:
    case ClientType::Memo:
        return text(f);
    case ClientType::Float:
        return double(number(f));
    case ClientType::SmallInt:
    case ClientType::Integer: {
        const std::int64_t v = integer(f);
        // A wide field can exceed int: 5000000000 is returned as qlonglong, smaller values as int.
        if (v >= INT32_MIN && v <= INT32_MAX)
            return int(v);
        return qlonglong(v);
    }
    case ClientType::Date:
        return date(f);
    case ClientType::Boolean:
        return boolean(f);
    case ClientType::Other:
        break;
    }
    const QByteArrayView r = raw(f);
    return QByteArray(r.data(), r.size());
}

// --- Encoding ------------------------------------------------------------------------------

Encoded encodeNumber(const FieldDef& fd, char* record, long double v) {
    char* p = record + fd.offset;
    switch (fd.type) {
    case 'N':
    case 'F': {
        // Formatted aside and copied only on success, so a value that does not fit leaves the
        // record untouched.
        char tmp[256];
        if (!formatDecimal(v, fd.width, fd.decimals, tmp))
            return Encoded::NotFit;
        std::memcpy(p, tmp, std::size_t(fd.width));
        return Encoded::Done;
    }
    case 'I': {
        // Rounded before the range test: 2147483647.4 is stored as 2147483647, while 2147483647.5
        // rounds up and is refused. NaN fails the test too.
        const long double r = std::roundl(v);
        if (!(r >= -2147483648.0L && r <= 2147483647.0L))
            return Encoded::NotFit;
        putLe32(reinterpret_cast<unsigned char*>(p), std::uint32_t(std::int32_t(r)));
        return Encoded::Done;
    }
    case 'B':
        putLeDouble(double(v), reinterpret_cast<unsigned char*>(p));
        return Encoded::Done;
    case 'Y': {
        // Stored as a whole count of ten-thousandths: 1.23456 becomes 12346, which reads back as
        // 1.2346.
        const long double r = std::roundl(v * 10000.0L);
        if (!(std::fabs(r) < 9.2e18L))
            return Encoded::NotFit;
        const std::uint64_t u = static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
        for (int i = 0; i < 8; ++i)
            p[i] = char(u >> (8 * i));
        return Encoded::Done;
    }
    case 'C':
        return Encoded::Text;
    case 'L':
        p[0] = v != 0 ? 'T' : 'F';
        return Encoded::Done;
    default:
        return Encoded::NotNumeric;
    }
}

void encodeText(const FieldDef& fd, char* record, const QString& text) {
    char* p = record + fd.offset;
    // encode() writes at most the field's width; the rest is blanked so that no tail of a longer
    // old text stays behind.
    const qsizetype n = cp1251::encode(text, p, fd.width);
    std::memset(p + n, ' ', std::size_t(fd.width - n));
}

void encodeNull(const FieldDef& fd, char* record) {
    char* p = record + fd.offset;
    // Zeroed binary fields still read as the value 0, so they become null only once setNullFlag()
    // sets their bit.
    switch (fd.type) {
    case 'I':
    case 'B':
    case 'Y':
    case 'T':
        std::memset(p, 0, std::size_t(fd.width));
        break;
    default:
        std::memset(p, ' ', std::size_t(fd.width));
    }
}

// Clearing matters as much as setting: while the bit stays set, the readers report null whatever
// bytes a new value has put in the field.
void setNullFlag(const RecordLayout& layout, char* record, int f, bool null) {
    const int bit = layout.nullBit[std::size_t(f)];
    if (bit < 0)
        return;
    char* flags = record + layout.fields[std::size_t(layout.nullFlagsField)].offset;
    if (null)
        flags[bit / 8] = char(flags[bit / 8] | (1 << (bit % 8)));
    else
        flags[bit / 8] = char(flags[bit / 8] & ~(1 << (bit % 8)));
}

void storeMemoBlock(const FieldDef& fd, char* record, std::uint32_t block) {
    char* p = record + fd.offset;
    if (fd.width == 4) {
        putLe32(reinterpret_cast<unsigned char*>(p), block);
        return;
    }
    // Blanks stand for no memo in the digit form, and memoBlock() reads them back as 0.
    if (block == 0)
        std::memset(p, ' ', std::size_t(fd.width));
    else
        formatDecimal(block, fd.width, 0, p);
}

TextValue encodeTextValue(const FieldDef& fd, char* record, const QString& text) {
    // Sorted by type before the blank test: an empty text is a real value for C and V, is left to
    // the caller for memos, and means null for the rest.
    switch (fd.type) {
    case 'C':
    case 'V':
        encodeText(fd, record, text);
        return {};
    case 'M':
        return {TextValue::Memo};
    case 'N':
    case 'F':
    case 'I':
    case 'B':
    case 'Y':
    case 'D':
    case 'L':
        break;
    default:
        return {TextValue::Unwritable};
    }
    if (text.trimmed().isEmpty())
        return {TextValue::Null};
    if (fd.type == 'D') {
        const QDate day = parseDateText(text);
        if (!day.isValid())
            return {TextValue::NotDate};
        formatDate(day, record + fd.offset);
        return {};
    }
    if (fd.type == 'L') {
        const int v = parseLogicalText(text);
        if (v < 0)
            return {TextValue::NotLogical};
        record[fd.offset] = v ? 'T' : 'F';
        return {};
    }
    // The record is not touched for numbers; the caller gets the parsed value and can check it
    // before encodeNumber().
    TextValue out{TextValue::Number};
    if (!parseNumberText(text, &out.number))
        out.kind = TextValue::NotNumber;
    return out;
}

// Works on the bytes alone and does not look at the null flag, unlike FieldReader::number().
double comparableNumber(const FieldDef& fd, const char* record) {
    const char* p = record + fd.offset;
    switch (fd.type) {
    case 'I':
        return readInt32(p);
    case 'B':
        return readDouble(p);
    case 'Y':
        return double(readInt64(p)) / 10000.0;
    default:
        return decimalValue(p, fd.width);
    }
}

bool parseNumberText(const QString& text, long double* v) {
    QByteArray b = text.trimmed().toLatin1();
    // A decimal comma is accepted: "12,5" is parsed as 12.5.
    b.replace(',', '.');
    return parseDecimal(b.constData(), int(b.size()), v);
}

QDate parseDateText(const QString& text) {
    const QString t = text.trimmed();
    // The fixed forms are tried before the short one: 2024-03-05, then 20240305, then whatever
    // parseShortDate() takes. If none fits, the result is an invalid date.
    QDate day = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        day = QDate::fromString(t, QStringLiteral("yyyyMMdd"));
    if (!day.isValid())
        day = parseShortDate(t);
    return day;
}

int parseLogicalText(const QString& text) {
    // Upper-cased first, so the lists need only capitals; the match is on the whole text.
    const QString t = text.trimmed().toUpper();
    static const QStringList yes = {QStringLiteral("T"), QStringLiteral("Y"),
                                    QStringLiteral("1"), QStringLiteral("TRUE"),
                                    QStringLiteral("Д"), QStringLiteral("ДА")};
    static const QStringList no = {QStringLiteral("F"), QStringLiteral("N"),
                                   QStringLiteral("0"), QStringLiteral("FALSE"),
                                   QStringLiteral("Н"), QStringLiteral("НЕТ")};
    if (yes.contains(t))
        return 1;
    if (no.contains(t))
        return 0;
    return -1;
}

} // namespace pharm::table::detail
