#include "pharm/engine/filters.h"

#include "pharm/cp1251.h"

#include <QByteArray>
#include <QLocale>

#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pharm::engine {

int DayNumber(const QDate& date) {
    return static_cast<int>(date.toJulianDay() - QDate(1899, 12, 30).toJulianDay());
}

QString OnlyNewFilter() {
    return QStringLiteral("New=.T.");
}

QString ExpiryFilter(const QDate& today) {
    return QStringLiteral("(BestBefore > ") + QString::number(DayNumber(today) + 3000) +
           QLatin1Char(')');
}

QString InStockFilter() {
    return QStringLiteral("Q > 0");
}

namespace {

// The code page's upper case of every byte.
const std::array<unsigned char, 256>& upperTable() {
    static const std::array<unsigned char, 256> up = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b)
            t[std::size_t(b)] = cp1251::upper(static_cast<unsigned char>(b));
        return t;
    }();
    return up;
}

// Whether a field's bytes (blank padded) hold a fragment (upper case) in their text, compared
// in upper case, byte by byte in the code page: nothing is decoded. The padding is no text: a
// fragment that ends in a blank must be followed by more text. Only the bytes up to the first
// match are read; a field without one is scanned sixteen bytes at a time for the fragment's
// first letter in either case.
class Matcher {
public:
    explicit Matcher(const QByteArray& wanted)
        : wanted_(wanted)
        , up_(upperTable()) {
        endsBlank_ = wanted_.back() == ' ';
        const auto w0 = static_cast<unsigned char>(wanted_.front());
        for (int b = 0; b < 256; ++b) {
            if (up_[std::size_t(b)] != w0)
                continue;
            if (firstCount_ == int(first_.size())) {
                firstCount_ = 0; // more spellings than the scan compares: byte by byte
                break;
            }
            first_[std::size_t(firstCount_++)] = static_cast<unsigned char>(b);
        }
    }

    bool holds(QByteArrayView field) const {
        const qsizetype n = wanted_.size();
        const qsizetype last = field.size() - n; // the last place a match can start
        const auto* r = reinterpret_cast<const unsigned char*>(field.data());
        const auto w0 = static_cast<unsigned char>(wanted_.front());
        qsizetype i = 0;
#if defined(__SSE2__)
        if (firstCount_ > 0) {
            __m128i c[4];
            for (int k = 0; k < 4; ++k)
                c[k] =
                    _mm_set1_epi8(static_cast<char>(first_[std::size_t(k < firstCount_ ? k : 0)]));
            for (; i + 15 <= last; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
                const __m128i m =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c[0]), _mm_cmpeq_epi8(v, c[1])),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, c[2]), _mm_cmpeq_epi8(v, c[3])));
                for (unsigned mask = unsigned(_mm_movemask_epi8(m)); mask; mask &= mask - 1)
                    if (const int at = matchAt(r, field.size(), i + std::countr_zero(mask)))
                        return at > 0;
            }
        }
#endif
        for (; i <= last; ++i)
            if (up_[r[i]] == w0)
                if (const int at = matchAt(r, field.size(), i))
                    return at > 0;
        return false;
    }

private:
    // 1: the fragment stands at `i`; 0: it does not; -1: it does, but only padding follows
    // (and so at any later place too).
    int matchAt(const unsigned char* r, qsizetype size, qsizetype i) const {
        const qsizetype n = wanted_.size();
        const auto* w = reinterpret_cast<const unsigned char*>(wanted_.constData());
        for (qsizetype j = 1; j < n; ++j)
            if (up_[r[i + j]] != w[j])
                return 0;
        if (!endsBlank_)
            return 1;
        for (qsizetype k = i + n; k < size; ++k)
            if (r[k] != ' ' && r[k] != 0)
                return 1;
        return -1;
    }

    QByteArray wanted_;
    const std::array<unsigned char, 256>& up_;
    bool endsBlank_ = false;
    std::array<unsigned char, 4> first_{};
    int firstCount_ = 0;
};

// The digest bit of every upper-case byte; 64: none (a blank, the padding).
constexpr int kNoBit = 64;
constexpr int kShared = 59; // the bits from here on are shared by the other characters
const std::array<unsigned char, 256>& bitTable() {
    static const std::array<unsigned char, 256> bits = [] {
        std::array<unsigned char, 256> t{};
        for (int b = 0; b < 256; ++b) {
            int bit = kShared + b % (64 - kShared);
            if (b >= 0xC0 && b <= 0xDF) // А..Я
                bit = b - 0xC0;
            else if (b == 0xA8) // Ё
                bit = 32;
            else if (b >= 'A' && b <= 'Z')
                bit = 33 + (b - 'A');
            else if (b == ' ' || b == 0)
                bit = kNoBit;
            t[std::size_t(b)] = static_cast<unsigned char>(bit);
        }
        return t;
    }();
    return bits;
}

std::uint64_t bitOf(unsigned char upper) {
    const int bit = bitTable()[upper];
    return bit == kNoBit ? 0 : std::uint64_t(1) << bit;
}

} // namespace

std::uint64_t FragmentDigest(QByteArrayView field) {
    static const std::array<std::uint64_t, 256> ofByte = [] {
        std::array<std::uint64_t, 256> t{};
        const std::array<unsigned char, 256>& up = upperTable();
        for (int b = 0; b < 256; ++b)
            t[std::size_t(b)] = bitOf(up[std::size_t(b)]);
        return t;
    }();
    const auto* r = reinterpret_cast<const unsigned char*>(field.data());
    qsizetype n = field.size();
    while (n > 0 && (r[n - 1] == ' ' || r[n - 1] == 0))
        --n; // the padding holds nothing
    std::uint64_t d = 0;
    for (qsizetype i = 0; i < n; ++i)
        d |= ofByte[r[i]];
    return d;
}

table::Table::Sieve FragmentSieve(const Fragment& fragment) {
    if (!fragment.storable || fragment.bytes.isEmpty())
        return {}; // the test decides at once anyway
    std::uint64_t need = 0;
    for (char c : fragment.bytes)
        need |= bitOf(static_cast<unsigned char>(c));
    const auto only = static_cast<unsigned char>(fragment.bytes.front());
    const bool exact = fragment.bytes.size() == 1 && bitTable()[only] < kShared;
    return {FragmentDigest, need, exact};
}

Fragment EncodeFragment(const QString& fragment) {
    Fragment f;
    f.bytes = cp1251::encode(QLocale().toUpper(fragment), &f.storable);
    if (!f.storable)
        f.bytes.clear();
    cp1251::upperInPlace(f.bytes);
    return f;
}

bool Narrows(const Fragment& shorter, const Fragment& longer) {
    return !longer.storable || (shorter.storable && longer.bytes.contains(shorter.bytes));
}

table::Table::FieldTest FragmentFieldTest(const Fragment& fragment) {
    if (!fragment.storable)
        return [](QByteArrayView) { return false; };
    if (fragment.bytes.isEmpty())
        return [](QByteArrayView) { return true; };
    return [m = Matcher(fragment.bytes)](QByteArrayView bytes) { return m.holds(bytes); };
}

table::Table::RecordTest FragmentTest(const QString& field, const QString& fragment) {
    const Fragment f = EncodeFragment(fragment);
    if (!f.storable)
        return [](const table::Table&) { return false; };
    if (f.bytes.isEmpty())
        return [](const table::Table&) { return true; };
    // The field's index is looked up again only when the table's fields changed (another list
    // was installed).
    return [field, m = Matcher(f.bytes), table = static_cast<const table::Table*>(nullptr),
            index = -1](const table::Table& t) mutable {
        if (&t != table || index < 0 || index >= t.fieldCount() ||
            t.fieldDef(index).name.compare(field, Qt::CaseInsensitive) != 0) {
            table = &t;
            index = t.fieldIndex(field);
        }
        if (index < 0)
            return false;
        return m.holds(t.raw(index));
    };
}

} // namespace pharm::engine
