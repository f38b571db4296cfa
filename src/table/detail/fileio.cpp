/*
 * Wraps one file descriptor in reads and writes at explicit offsets, so no call depends on a
 * current file position. Transfers interrupted by a signal are repeated and short ones continued;
 * failed opens, reads and writes go through fail(), which adds the path. For a batch of writes,
 * reserveRoom() lengthens the file beforehand, write() records how far that room is used, and
 * trimRoom() cuts off the rest. Closing does not trim, so trimRoom() has to come before it.
 */
#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <utility>

namespace pharm::table::detail {

namespace {
QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}
} // namespace

File::~File() {
    close();
}

// The source loses both the descriptor and its room, so neither its destructor nor a later
// trimRoom() on it can touch the file now owned here.
File::File(File&& other) noexcept
    : fd_(other.fd_)
    , writable_(other.writable_)
    , path_(std::move(other.path_))
    , room_(std::exchange(other.room_, false))
    , roomFrom_(other.roomFrom_)
    , written_(other.written_)
    , roomEnd_(other.roomEnd_) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is about to keep.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        writable_ = other.writable_;
        path_ = std::move(other.path_);
        room_ = std::exchange(other.room_, false);
        roomFrom_ = other.roomFrom_;
        written_ = other.written_;
        roomEnd_ = other.roomEnd_;
        other.fd_ = -1;
    }
    return *this;
}

void File::open(const QString& path, Mode mode) {
    close();
    // Set before the attempt, because fail() names the file from path_.
    path_ = path;
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::ReadWrite:
        flags |= O_RDWR;
        break;
    case Mode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    const QByteArray native = path.toLocal8Bit();
    int fd;
    do {
        fd = ::open(native.constData(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Copied at once: building the message makes calls that may change errno.
        const int err = errno;
        fail(err == ENOENT ? Error::Kind::NotFound : Error::Kind::Io,
             err == ENOENT ? QStringLiteral("file not found") : systemError(err), err);
    }
    struct stat st {};
    // A directory can be opened for reading, so the type is checked afterwards. The descriptor
    // does not belong to the object yet and has to be closed by hand before throwing.
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(Error::Kind::Io, QStringLiteral("not a regular file"),
             S_ISDIR(st.st_mode) ? EISDIR : 0);
    }
    fd_ = fd;
    writable_ = mode != Mode::Read;
}

void File::close() {
    if (fd_ >= 0)
        ::close(fd_); // also drops the flock
    fd_ = -1;
}

bool File::tryLock(Lock lock) {
    int op = lock == Lock::Exclusive ? LOCK_EX : lock == Lock::Shared ? LOCK_SH : LOCK_UN;
    // Releasing a lock cannot block, so only the other two requests need the non-waiting flag.
    if (lock != Lock::None)
        op |= LOCK_NB;
    int rc;
    do {
        rc = ::flock(fd_, op);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0)
        return true;
    if (errno == EWOULDBLOCK)
        return false;
    // A file system without locks: opening still works, as it does for the other program.
    return errno == ENOLCK || errno == EINVAL || errno == ENOSYS;
}

// Asks the system each time, so growth by other openers is seen; reserved room not yet trimmed
// counts as well.
std::uint64_t File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        fail(Error::Kind::Io, systemError(err), err);
    }
    return std::uint64_t(st.st_size);
}

File::Stamp File::stamp() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        fail(Error::Kind::Io, systemError(err), err);
    }
    Stamp s;
    s.dev = std::uint64_t(st.st_dev);
    s.ino = std::uint64_t(st.st_ino);
    s.size = std::uint64_t(st.st_size);
    s.mtime = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

std::size_t File::readSome(std::uint64_t offset, void* buf, std::size_t n) const {
    std::size_t done = 0;
    auto* p = static_cast<char*>(buf);
    while (done < n) {
        const ssize_t r = ::pread(fd_, p + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            fail(Error::Kind::Io, systemError(err), err);
        }
        // Zero bytes means the end of the file. The short count is returned, and readExact() turns
        // it into an error.
        if (r == 0)
            break;
        done += std::size_t(r);
    }
    return done;
}

void File::readExact(std::uint64_t offset, void* buf, std::size_t n, const char* what) const {
    if (readSome(offset, buf, n) != n)
        fail(Error::Kind::Damaged,
             QStringLiteral("%1 lies beyond the end of the file").arg(QLatin1String(what)));
}

void File::readExact(std::uint64_t offset, const struct iovec* parts, int count,
                     const char* what) const {
    ssize_t r;
    do
        r = ::preadv(fd_, parts, count, off_t(offset));
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        const int err = errno;
        fail(Error::Kind::Io, systemError(err), err);
    }
    // A short read (a signal, a file cut short meanwhile): the rest one part at a time.
    std::size_t got = std::size_t(r);
    // Walks the parts, using up the bytes already read. With parts of 32 and 100 bytes and 50
    // read, the first is complete and the second resumes 18 bytes in for its remaining 82. After a
    // full read the loop only subtracts.
    for (int i = 0; i < count; ++i) {
        const std::size_t len = parts[i].iov_len;
        if (got >= len) {
            got -= len;
        } else {
            readExact(offset + got, static_cast<char*>(parts[i].iov_base) + got, len - got, what);
            got = 0;
        }
        offset += len;
    }
}

void File::write(std::uint64_t offset, const void* buf, std::size_t n) {
    std::size_t done = 0;
    const auto* p = static_cast<const char*>(buf);
    while (done < n) {
        const ssize_t r = ::pwrite(fd_, p + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            fail(Error::Kind::Io, QStringLiteral("cannot write: ") + systemError(err), err);
        }
        done += std::size_t(r);
    }
    // The maximum keeps a rewrite of earlier bytes from pulling the mark back, which would let
    // trimRoom() cut off data.
    if (room_)
        written_ = std::max(written_, offset + n);
}

void File::reserveRoom(std::uint64_t bytes, std::uint64_t slack) {
    // With a 1000-byte file, 100 bytes asked and 400 of slack, the file grows to 1500. Once writes
    // reach 1100, a request for 300 ends at 1400 and returns here without a system call.
    const std::uint64_t end = std::max(roomFrom_, written_);
    if (room_ && end + bytes <= roomEnd_)
        return;
    const std::uint64_t now = size();
    const std::uint64_t from = room_ ? end : now;
    std::uint64_t want = from + bytes + slack;
    // Skipped when nothing has to be added, since posix_fallocate() refuses a zero length.
    if (want > now) {
        // The error comes back as the result, not in errno. A failed attempt may already have
        // lengthened the file, so each failure path first cuts it back to its old size.
        int e = ::posix_fallocate(fd_, off_t(now), off_t(want - now));
        if (e != 0 && slack != 0) { // what is needed may still be there
            (void)::ftruncate(fd_, off_t(now));
            want = from + bytes;
            e = want > now ? ::posix_fallocate(fd_, off_t(now), off_t(want - now)) : 0;
        }
        if (e != 0) {
            (void)::ftruncate(fd_, off_t(now));
            fail(Error::Kind::Io, QStringLiteral("cannot grow: ") + systemError(e), e);
        }
    }
    // Only the first reservation notes the starting length; later ones extend the same room, so
    // trimming still measures from the original end.
    if (!room_) {
        room_ = true;
        roomFrom_ = now;
        written_ = now;
    }
    roomEnd_ = std::max(now, want);
}

void File::trimRoom() noexcept {
    if (!room_)
        return;
    // Never cuts below the length before the reservation, even if nothing was written or only
    // earlier bytes were.
    room_ = false;
    (void)::ftruncate(fd_, off_t(std::max(roomFrom_, written_)));
}

void File::truncate(std::uint64_t size) {
    // The room ends first, so that a later trimRoom() cannot stretch the file back to its earlier
    // length.
    room_ = false;
    if (::ftruncate(fd_, off_t(size)) != 0) {
        const int err = errno;
        fail(Error::Kind::Io, QStringLiteral("cannot truncate: ") + systemError(err), err);
    }
}

void File::sync() {
    ::fdatasync(fd_);
}

void File::fail(Error::Kind kind, const QString& fault, int err) const {
    throw Error(kind, path_, fault, err);
}

} // namespace pharm::table::detail
