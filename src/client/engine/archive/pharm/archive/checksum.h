#pragma once
// Checksums that RAR archives store for their files: CRC32 (zlib's polynomial) and BLAKE2sp,
// the 8-way parallel BLAKE2s that RAR 5 writes instead when asked to.

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>
#include <cstdint>

namespace pharm::archive {

// Continues `crc` (0 for a fresh start) over the bytes.
std::uint32_t crc32(std::uint32_t crc, QByteArrayView bytes);

class Blake2sp {
public:
    static constexpr std::size_t kDigestSize = 32;

    Blake2sp();
    void update(QByteArrayView bytes);
    // The 32-byte digest; the object must not be updated afterwards.
    QByteArray final();

private:
    struct State {
        std::array<std::uint32_t, 8> h{};
        std::array<std::uint8_t, 64> buf{};
        std::size_t buflen = 0;
        std::uint64_t counter = 0;
        bool lastNode = false;
    };
    static void init(State& s, std::uint32_t nodeOffset, std::uint8_t nodeDepth, bool lastNode);
    static void update(State& s, const std::uint8_t* in, std::size_t len);
    static void finish(State& s, std::uint8_t out[32]);
    static void compress(State& s, const std::uint8_t block[64], bool last);

    std::array<State, 8> leaves_;
    State root_;
    std::array<std::uint8_t, 8 * 64> buf_{};
    std::size_t buflen_ = 0;
};

} // namespace pharm::archive
