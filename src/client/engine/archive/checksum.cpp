/*
 * Computes CRC-32 through zlib and the BLAKE2sp tree hash in its own code. For the hash, eight
 * leaf states each take every eighth 64-byte block of the input, and a root state hashes their
 * eight digests into the 32-byte result. Input collects in a buffer of one stripe, a block for
 * each leaf, and goes to the leaves when the stripe is full. The constructor prepares the nodes,
 * and final() hands out the remainder and closes them, so it can be called only once per object
 * and nothing may be added afterwards.
 */
#include "pharm/archive/checksum.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace pharm::archive {

// Start with 0 and pass each result back in to continue over the next piece; zlib does the
// inversions at both ends itself.
std::uint32_t crc32(std::uint32_t crc, QByteArrayView bytes) {
    if (bytes.isEmpty()) // zlib would take a null pointer as a request for the start value
        return crc;
    // crc32_z takes a size_t length, where plain crc32 takes a 32-bit one that would cut off a
    // very long view.
    return static_cast<std::uint32_t>(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

namespace {

constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// One row per round: each pair of entries picks the two message words for one call of g in
// compress().
constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr std::size_t kBlock = 64;
constexpr std::size_t kLeaves = 8;

// n must be 1 to 31, since a shift by 32 is undefined; the callers use 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Little-endian whatever the machine, and p needs no alignment: bytes 01 02 00 00 give 513.
inline std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

// The caller must have added this block's bytes to s.counter beforehand, because the counter is
// mixed into the result.
void Blake2sp::compress(State& s, const std::uint8_t block[64], bool last) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load32(block + 4 * i);
    std::uint32_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = s.h[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= static_cast<std::uint32_t>(s.counter);
    v[13] ^= static_cast<std::uint32_t>(s.counter >> 32);
    // The second flag marks the last node of a tree level, which here means leaf 7 and the root.
    if (last) {
        v[14] = ~v[14];
        if (s.lastNode)
            v[15] = ~v[15];
    }
    // The additions rely on unsigned wrap-around modulo 2^32.
    auto g = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
    };
    for (const auto& s8 : kSigma) {
        // The first four calls mix the columns of v seen as a 4 by 4 matrix, the next four its
        // diagonals. The calls within each four touch separate words, but the two groups must stay
        // in this order.
        g(0, 4, 8, 12, m[s8[0]], m[s8[1]]);
        g(1, 5, 9, 13, m[s8[2]], m[s8[3]]);
        g(2, 6, 10, 14, m[s8[4]], m[s8[5]]);
        g(3, 7, 11, 15, m[s8[6]], m[s8[7]]);
        g(0, 5, 10, 15, m[s8[8]], m[s8[9]]);
        g(1, 6, 11, 12, m[s8[10]], m[s8[11]]);
        g(2, 7, 8, 13, m[s8[12]], m[s8[13]]);
        g(3, 4, 9, 14, m[s8[14]], m[s8[15]]);
    }
    for (int i = 0; i < 8; ++i)
        s.h[i] ^= v[i] ^ v[i + 8];
}

// Parameter block of a tree node: digest 32, no key, fanout 8, depth 2, leaf length 0,
// inner length 32; leaves have depth 0 and offsets 0..7, the root depth 1 and offset 0.
void Blake2sp::init(State& s, std::uint32_t nodeOffset, std::uint8_t nodeDepth, bool lastNode) {
    s = State{};
    // The first word comes to 0x02080020. The fourth is 0x20000000 for a leaf and 0x20010000 for
    // the root.
    const std::uint32_t param[8] = {32u | (8u << 16) | (2u << 24),
                                    0,
                                    nodeOffset,
                                    (std::uint32_t(nodeDepth) << 16) | (32u << 24),
                                    0,
                                    0,
                                    0,
                                    0};
    for (int i = 0; i < 8; ++i)
        s.h[i] = kIv[i] ^ param[i];
    s.lastNode = lastNode;
}

// A block is compressed only once more input follows it: the final one needs the last-block flag.
void Blake2sp::update(State& s, const std::uint8_t* in, std::size_t len) {
    while (len > 0) {
        // After exactly 64 bytes the buffer stays full and uncompressed; the 65th byte sends it
        // through.
        if (s.buflen == kBlock) {
            s.counter += kBlock;
            compress(s, s.buf.data(), false);
            s.buflen = 0;
        }
        const std::size_t take = std::min(len, kBlock - s.buflen);
        std::memcpy(s.buf.data() + s.buflen, in, take);
        s.buflen += take;
        in += take;
        len -= take;
    }
}

void Blake2sp::finish(State& s, std::uint8_t out[32]) {
    // Only real bytes are counted, not the zero padding. The padding also wipes what an earlier
    // block left in the buffer. A node without input still compresses one zero block with counter
    // 0.
    s.counter += s.buflen;
    std::memset(s.buf.data() + s.buflen, 0, kBlock - s.buflen);
    compress(s, s.buf.data(), true);
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<std::uint8_t>(s.h[i] >> (8 * b));
}

Blake2sp::Blake2sp() {
    for (std::size_t i = 0; i < kLeaves; ++i)
        init(leaves_[i], static_cast<std::uint32_t>(i), 0, i == kLeaves - 1);
    init(root_, 0, 1, true);
}

// The input is dealt out in 64-byte blocks, block n to leaf n mod 8.
void Blake2sp::update(QByteArrayView bytes) {
    auto in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t len = static_cast<std::size_t>(bytes.size());
    const std::size_t stripe = buf_.size();
    if (buflen_ > 0 && len > 0) {
        // Tops up a stripe begun earlier: with 500 bytes waiting and 100 arriving, 12 complete the
        // 512, and the other 88 are left for the code below.
        const std::size_t take = std::min(len, stripe - buflen_);
        std::memcpy(buf_.data() + buflen_, in, take);
        buflen_ += take;
        in += take;
        len -= take;
        if (buflen_ < stripe)
            return;
        for (std::size_t i = 0; i < kLeaves; ++i)
            update(leaves_[i], buf_.data() + i * kBlock, kBlock);
        buflen_ = 0;
    }
    // Whole stripes go to the leaves straight from the input, without a copy through the buffer.
    for (; len >= stripe; in += stripe, len -= stripe)
        for (std::size_t i = 0; i < kLeaves; ++i)
            update(leaves_[i], in + i * kBlock, kBlock);
    if (len > 0)
        std::memcpy(buf_.data(), in, len);
    buflen_ = len;
}

QByteArray Blake2sp::final() {
    std::uint8_t leafHash[kLeaves][32];
    for (std::size_t i = 0; i < kLeaves; ++i) {
        // The remainder may end inside any block: of 100 bytes, leaf 0 gets 64, leaf 1 gets 36 and
        // the others nothing. Every leaf is finished all the same, and the root takes the digests
        // in leaf order, 256 bytes in total.
        if (buflen_ > i * kBlock)
            update(leaves_[i], buf_.data() + i * kBlock, std::min(buflen_ - i * kBlock, kBlock));
        finish(leaves_[i], leafHash[i]);
        update(root_, leafHash[i], 32);
    }
    QByteArray out(32, Qt::Uninitialized);
    finish(root_, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

} // namespace pharm::archive
