#pragma once
// One open file with positioned reads and writes that either complete or throw Error naming the
// file. Locks are flock() locks: they belong to the open file, so a second open of the same file
// (in this process or another) sees them.

#include "pharm/table/types.h"

#include <QString>

#include <cstdint>

struct iovec;

namespace pharm::table::detail {

class File {
public:
    enum class Mode { Read, ReadWrite, Create /* read-write, created or truncated */ };
    enum class Lock { None, Shared, Exclusive };

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Throws NotFound for a missing file (Read, ReadWrite), Io for other refusals.
    void open(const QString& path, Mode mode);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    bool writable() const { return writable_; }

    // Takes the lock without waiting; false when another opener holds a conflicting one.
    bool tryLock(Lock lock);

    std::uint64_t size() const;
    // What identifies the file's content from outside: device, inode, size, modification and
    // change times (nanoseconds).
    struct Stamp {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime = 0, ctime = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;
    // Reads up to n bytes at `offset`; returns how many (fewer only at the end of the file).
    std::size_t readSome(std::uint64_t offset, void* buf, std::size_t n) const;
    // Reads exactly n bytes or throws Damaged with `what` ("header", "record 12"...).
    void readExact(std::uint64_t offset, void* buf, std::size_t n, const char* what) const;
    // The same into several buffers that follow each other in the file, with one call when
    // the system allows.
    void readExact(std::uint64_t offset, const struct iovec* parts, int count,
                   const char* what) const;
    void write(std::uint64_t offset, const void* buf, std::size_t n);
    void truncate(std::uint64_t size);
    // Makes sure the file has room for `bytes` more past what has been written (its end when
    // no room was made before), so that a file that cannot grow (a full disk, a file size
    // limit) fails here rather than halfway through the writes that follow; throws Io and
    // leaves the file as it was. `slack` more is taken when it can be had, so that the next
    // calls find their room made. trimRoom() cuts off what the writes did not use; truncate()
    // ends the room too.
    void reserveRoom(std::uint64_t bytes, std::uint64_t slack = 0);
    void trimRoom() noexcept;
    void sync();

    [[noreturn]] void fail(Error::Kind kind, const QString& fault, int err = 0) const;

private:
    int fd_ = -1;
    bool writable_ = false;
    QString path_;
    // Set by reserveRoom: the length before, and the end of what was written since.
    bool room_ = false;
    std::uint64_t roomFrom_ = 0, written_ = 0, roomEnd_ = 0;
};

// Little- and big-endian fields of the on-disk formats.
inline std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint16_t be16(const unsigned char* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
inline void putLe16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void putLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void putBe16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline void putBe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

} // namespace pharm::table::detail
