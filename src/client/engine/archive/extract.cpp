#include "pharm/archive/extract.h"

#include "extract_p.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace pharm::archive {
namespace detail {

QString fileLabel(const QString& path) {
    return QFileInfo(path).fileName();
}

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

Verifier::Verifier(const RarEntry& entry)
    : entry_(entry)
    , blake_(entry.blake2sp.size() == 32) {}

void Verifier::add(const void* data, std::size_t size) {
    const QByteArrayView bytes(static_cast<const char*>(data), qsizetype(size));
    bytes_ += size;
    crc_ = crc32(crc_, bytes);
    if (blake_)
        blake2sp_.update(bytes);
}

QString Verifier::check() const {
    if (entry_.sizeKnown && bytes_ != entry_.size)
        return QStringLiteral("размер файла «%1» не совпадает с указанным в архиве")
            .arg(entry_.name);
    const bool crcBad = entry_.crc32 && *entry_.crc32 != crc_;
    const bool blakeBad = blake_ && blake2sp_.final() != entry_.blake2sp;
    if (crcBad || blakeBad)
        return QStringLiteral("контрольная сумма файла «%1» не совпадает").arg(entry_.name);
    return {};
}

Staging::~Staging() {
    if (!dir_.isEmpty())
        QDir(dir_).removeRecursively();
}

Failure Staging::create(const QString& target) {
    QByteArray templ = QFile::encodeName(target + QStringLiteral("/.unpack-XXXXXX"));
    if (!::mkdtemp(templ.data())) {
        const int err = errno;
        return {ArchiveError::WriteFailed,
                QStringLiteral("Не удалось записать в папку %1: %2").arg(target, systemError(err))};
    }
    dir_ = QFile::decodeName(templ);
    return {};
}

namespace {

struct ArchiveCloser {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool writeAll(int fd, const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// Bytes free for us in `dir`; -1 when the system does not say.
std::int64_t freeSpace(const QString& dir) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(dir).constData(), &fs) != 0)
        return -1;
    return std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize);
}

Failure noRoom(const RarEntry& e, std::int64_t room) {
    return {ArchiveError::WriteFailed,
            QStringLiteral("Не хватает места на диске для файла «%1»: свободно %2 байт")
                .arg(e.name)
                .arg(room)};
}

QString libarchiveError(struct archive* a) {
    const char* s = archive_error_string(a);
    return s ? QString::fromLocal8Bit(s) : QStringLiteral("неизвестная ошибка");
}

} // namespace

Failure unpackWithLibarchive(const QString& archivePath, const RarArchive& ar, const Staging& st,
                             std::vector<Staged>& out) {
    const QString label = fileLabel(archivePath);
    auto damaged = [&](const QString& why) {
        return Failure{ArchiveError::Damaged,
                       QStringLiteral("Архив %1 повреждён: %2").arg(label, why)};
    };
    std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(),
                                   std::size_t(1) << 20) != ARCHIVE_OK)
        return damaged(libarchiveError(a.get()));

    // libarchive lists the same files and folders as the headers, in the same order, and
    // leaves out the service blocks; every entry is matched with its header by position.
    std::vector<char> scratch;
    std::size_t index = 0;
    for (;;) {
        struct archive_entry* ae = nullptr;
        const int r = archive_read_next_header(a.get(), &ae);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return damaged(libarchiveError(a.get()));
        if (index >= ar.entries.size())
            return damaged(QStringLiteral("в нём больше файлов, чем в его заголовках"));
        const RarEntry& e = ar.entries[index];
        const std::size_t entryIndex = index++;
        const auto type = archive_entry_filetype(ae);
        const bool isDir = e.type == RarEntryType::Directory;
        if ((isDir && type != AE_IFDIR) || (!isDir && type != AE_IFREG) ||
            archive_entry_hardlink(ae))
            return damaged(QStringLiteral("запись «%1» не читается как файл").arg(e.name));
        if (isDir)
            continue;

        const QString path = st.path(QStringLiteral("f%1").arg(entryIndex));
        Fd fd(::open(QFile::encodeName(path).constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     e.executable ? 0777 : 0666));
        if (fd.get() < 0) {
            const int err = errno;
            return {ArchiveError::WriteFailed,
                    QStringLiteral("Не удалось записать файл в %1: %2")
                        .arg(QFileInfo(st.dir()).path(), systemError(err))};
        }
        // Nothing may write more than it declared, nor fill the disk: a few bytes of archive
        // can unpack to any size.
        const std::int64_t room = freeSpace(st.dir());
        if (e.sizeKnown && room >= 0 && e.size > std::uint64_t(room))
            return noRoom(e, room);
        Verifier v(e);
        std::int64_t written = 0;
        for (;;) {
            const void* buf = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int d = archive_read_data_block(a.get(), &buf, &size, &offset);
            if (d == ARCHIVE_EOF)
                break;
            if (d != ARCHIVE_OK && d != ARCHIVE_WARN)
                return damaged(QStringLiteral("ошибка в данных файла «%1»: %2")
                                   .arg(e.name, libarchiveError(a.get())));
            if (offset != written)
                return damaged(QStringLiteral("ошибка в данных файла «%1»").arg(e.name));
            if (size == 0)
                continue;
            const std::int64_t after = written + std::int64_t(size);
            if (e.sizeKnown && std::uint64_t(after) > e.size)
                return damaged(
                    QStringLiteral("файл «%1» распаковывается больше объявленных %2 байт")
                        .arg(e.name)
                        .arg(e.size));
            if (!e.sizeKnown && room >= 0 && after > room)
                return noRoom(e, room);
            if (!writeAll(fd.get(), buf, size)) {
                const int err = errno;
                return {ArchiveError::WriteFailed,
                        QStringLiteral("Не удалось записать файл «%1»: %2")
                            .arg(e.name, systemError(err))};
            }
            v.add(buf, size);
            written += std::int64_t(size);
        }
        if (const QString why = v.check(); !why.isEmpty())
            return damaged(why);
        if (archive_entry_mtime_is_set(ae)) {
            const struct timespec times[2] = {
                {0, UTIME_OMIT}, {archive_entry_mtime(ae), archive_entry_mtime_nsec(ae)}};
            ::futimens(fd.get(), times);
        }
        if (::close(fd.release()) != 0) {
            const int err = errno;
            return {
                ArchiveError::WriteFailed,
                QStringLiteral("Не удалось записать файл «%1»: %2").arg(e.name, systemError(err))};
        }
        if (!e.oldVersion)
            out.push_back({entryIndex, path});
    }
    if (index != ar.entries.size())
        return damaged(QStringLiteral("в нём меньше файлов, чем в его заголовках"));
    return {};
}

namespace {

// The components of a stored name as a path inside the target, or the reason it has none.
// Both '/' and '\' separate folders: RAR 4 from Windows writes '\', and a '\' left in a RAR 5
// name would be a separator again where the archive came from.
std::optional<QStringList> safeComponents(const QString& name, QString& why) {
    if (name.contains(QChar(0))) {
        why = QStringLiteral("нулевой символ в имени");
        return std::nullopt;
    }
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) {
        why = QStringLiteral("абсолютный путь");
        return std::nullopt;
    }
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].unicode() < 0x80 &&
        name[0].isLetter()) {
        why = QStringLiteral("путь с буквой диска");
        return std::nullopt;
    }
    QStringList out;
    for (const QString& part : QString(name)
                                   .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                   .split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            why = QStringLiteral("путь выходит из папки («..»)");
            return std::nullopt;
        }
        out.append(part);
    }
    if (out.isEmpty()) {
        why = QStringLiteral("пустое имя");
        return std::nullopt;
    }
    return out;
}

// libarchive 3.6.2 reads neither solid RAR 4 archives nor the compression and embedded
// comments of RAR 1.5-2.x.
bool needsUnar(const RarArchive& ar) {
    if (ar.format != RarFormat::Rar4)
        return false;
    if (ar.embeddedComment)
        return true;
    for (const RarEntry& e : ar.entries)
        if (e.solid || e.embeddedComment || (!e.stored && e.unpackVersion < 29))
            return true;
    return false;
}

// Every reason to refuse the archive that its headers alone reveal, so nothing is written.
detail::Failure checkEntries(const QString& archive, const RarArchive& ar,
                             std::vector<QStringList>& components) {
    const QString label = detail::fileLabel(archive);
    if (ar.headersEncrypted)
        return {
            ArchiveError::Encrypted,
            QStringLiteral("Архив %1 зашифрован: архивы с паролем не поддерживаются").arg(label)};
    if (ar.volume)
        return {ArchiveError::Unsupported,
                QStringLiteral("Архив %1 — часть многотомного архива, такие не поддерживаются")
                    .arg(label)};
    components.resize(ar.entries.size());
    for (std::size_t i = 0; i < ar.entries.size(); ++i) {
        const RarEntry& e = ar.entries[i];
        if (e.split)
            return {ArchiveError::Unsupported,
                    QStringLiteral("Архив %1 — часть многотомного архива, такие не поддерживаются")
                        .arg(label)};
        if (e.encrypted)
            return {ArchiveError::Encrypted,
                    QStringLiteral("Файл «%1» в архиве %2 зашифрован: архивы с паролем "
                                   "не поддерживаются")
                        .arg(e.name, label)};
        if (e.type == RarEntryType::Symlink || e.type == RarEntryType::HardLink)
            return {ArchiveError::UnsafeEntry,
                    QStringLiteral("Архив %1 содержит ссылку «%2»: ссылки не распаковываются")
                        .arg(label, e.name)};
        if (e.type == RarEntryType::Special)
            return {ArchiveError::UnsafeEntry,
                    QStringLiteral("Архив %1 содержит «%2», это не файл и не папка")
                        .arg(label, e.name)};
        QString why;
        const auto parts = safeComponents(e.name, why);
        if (!parts)
            return {ArchiveError::UnsafeEntry,
                    QStringLiteral("Архив %1 содержит недопустимое имя «%2»: %3")
                        .arg(label, e.name, why)};
        components[i] = *parts;
        if (e.type == RarEntryType::File && !e.crc32 && e.blake2sp.isEmpty() &&
            !(e.sizeKnown && e.size == 0))
            return {ArchiveError::Damaged,
                    QStringLiteral("Архив %1 повреждён: у файла «%2» нет контрольной суммы")
                        .arg(label, e.name)};
    }
    return {};
}

} // namespace
} // namespace detail

ExtractResult ExtractArchive(const QString& archive, const QString& targetFolder) {
    ExtractResult result;
    auto failed = [&result](const detail::Failure& f) {
        result.kind = f.error;
        result.message = f.message;
        result.files.clear();
        return result;
    };

    const RarArchive ar = ReadRarHeaders(archive);
    if (!ar.ok())
        return failed({ar.error, ar.message});
    std::vector<QStringList> components;
    if (const auto f = detail::checkEntries(archive, ar, components))
        return failed(f);

    const QString target = QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    if (!QFileInfo(target).isDir() && !QDir().mkpath(target))
        return failed(
            {ArchiveError::WriteFailed, QStringLiteral("Не удалось создать папку %1").arg(target)});
    detail::Staging staging;
    if (const auto f = staging.create(target))
        return failed(f);

    std::vector<detail::Staged> staged;
    const QString source = QFileInfo(archive).absoluteFilePath();
    const auto f = detail::needsUnar(ar)
                       ? detail::unpackWithUnar(source, ar, components, staging, staged)
                       : detail::unpackWithLibarchive(source, ar, staging, staged);
    if (f)
        return failed(f);
    if (const auto g = detail::install(target, ar, components, staged, staging, result.files))
        return failed(g);
    return result;
}

} // namespace pharm::archive
