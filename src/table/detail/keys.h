#pragma once
// Index keys in their sortable form (see btree.h) and the conversions the file formats need.

#include <cstdint>
#include <cstring>

namespace pharm::table::detail {

enum class KeyKind {
    Char,    // the field's bytes, blank padded
    Number,  // 8-byte double (N, F, B fields)
    Date,    // 8-byte double holding the Julian day number (0 for a blank date)
    Integer, // 4-byte signed integer (Visual FoxPro I fields)
    Other,   // anything else: walked, never computed
};

// Sortable big-endian double: sign bit flipped for positives, every bit for negatives.
inline void putSortableDouble(double v, unsigned char* out) {
    if (v == 0)
        v = 0; // -0 sorts with +0
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (std::uint64_t(1) << 63);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
}

inline double sortableDouble(const unsigned char* p) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | p[i];
    bits = (bits >> 63) ? bits & ~(std::uint64_t(1) << 63) : ~bits;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void putSortableInt32(std::int32_t v, unsigned char* out) {
    const std::uint32_t u = static_cast<std::uint32_t>(v) ^ 0x80000000u;
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
}

// Little-endian double (NDX numeric keys on disk).
inline void putLeDouble(double v, unsigned char* out) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

inline double leDouble(const unsigned char* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace pharm::table::detail
