#include "installer.h"

#include "pharm/result.h"

#include "pharm/paths.h"
#include "pharm/signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace pharm::update {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Paths as the user would type them in the program folder, for the messages.
QString shown(const QString& path) {
    return QDir::cleanPath(path);
}

QString at(const QString& dir, const QString& name) {
    return shown(paths::join(dir, name));
}

// `message` in Russian; the system's own text of `err`, when there is one, as the detail.
InstallResult failed(const QString& message, int err = 0) {
    return InstallResult::failure(Outcome::Failed, message, err ? systemDetail(err) : QString());
}

void syncFolder(const QString& dir) {
    const int fd = ::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Data that reached the disk before the rename that publishes it: otherwise a power loss
// right after the swap can leave an empty client under the right name.
int syncFile(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

// Copies `from` to the new file `to` with `mode`; 0 or the errno of the failing step, and
// then `to` does not exist.
int copyFile(const QString& from, const QString& to, mode_t mode) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = ::fchmod(out, mode) == 0 ? 0 : errno;
    std::vector<char> buf(1 << 20);
    while (err == 0) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; err == 0 && done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                err = errno;
            else
                done += w;
        }
    }
    if (err == 0 && ::fsync(out) != 0)
        err = errno;
    if (::close(out) != 0 && err == 0)
        err = errno;
    ::close(in);
    if (err != 0)
        ::unlink(native(to).constData());
    return err;
}

// Removes a leftover of an interrupted run; 0 when the name is free.
int removeLeftover(const QString& path) {
    if (::unlink(native(path).constData()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

} // namespace

InstallResult installNewClient(const QString& programDir) {
    const QString dir = programDir.isEmpty() ? QStringLiteral(".") : programDir;
    const QString clientName = paths::exeName(QStringLiteral("client"));
    const QString downloadDir = at(dir, QStringLiteral("Data/Download"));
    const QString fresh = at(downloadDir, clientName);
    const QString current = at(dir, clientName);
    const QString backup = at(dir, clientName + QStringLiteral(".old"));
    // Our own scratch names beside the client, so that every rename stays in one folder.
    const QString backupPart = shown(QDir(dir).filePath(clientName + QStringLiteral(".old.part")));
    const QString freshPart = shown(QDir(dir).filePath(clientName + QStringLiteral(".new.part")));

    struct stat st {};
    if (::lstat(native(fresh).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return InstallResult{Outcome::NotFound, {}};

    const signature::Result check = signature::verifyFile(
        fresh, at(downloadDir, clientName + QLatin1String(signature::kSignatureSuffix)),
        at(dir, QLatin1String(signature::kPublicKeyFile)));
    if (!check)
        return InstallResult::failure(Outcome::Rejected, check.message, check.detail);

    for (const QString& part : {backupPart, freshPart})
        if (const int err = removeLeftover(part))
            return failed(QStringLiteral("Не удалось удалить файл %1, оставшийся от прошлой "
                                         "установки: %2.")
                              .arg(part, systemCause(err)),
                          err);

    // The run permission comes from the installed client; a file unpacked from an archive
    // made on Windows has none.
    mode_t mode = 0755;
    const bool haveCurrent = ::lstat(native(current).constData(), &st) == 0;
    if (haveCurrent) {
        if (S_ISDIR(st.st_mode))
            return failed(QStringLiteral("На месте программы %1 лежит папка").arg(current));
        struct stat target {};
        if (::stat(native(current).constData(), &target) == 0 && S_ISREG(target.st_mode))
            mode = (target.st_mode & 07777) | S_IRUSR | S_IXUSR;

        // The backup first: until the new client is renamed over the installed one, the
        // installed one stays untouched under its name, so any failure leaves it working.
        if (::link(native(current).constData(), native(backupPart).constData()) != 0) {
            if (const int err = copyFile(current, backupPart, mode))
                return failed(QStringLiteral("Не удалось сохранить прежнюю версию программы "
                                             "в %1: %2.")
                                  .arg(backup, systemCause(err)),
                              err);
        }
        if (::rename(native(backupPart).constData(), native(backup).constData()) != 0) {
            const int err = errno;
            ::unlink(native(backupPart).constData());
            return failed(QStringLiteral("Не удалось сохранить прежнюю версию программы в %1: %2.")
                              .arg(backup, systemCause(err)),
                          err);
        }
        // A rename between two names of one file does nothing and leaves the source.
        ::unlink(native(backupPart).constData());
        syncFolder(dir);
    }

    const auto cannotPlace = [&](int err) {
        return failed(QStringLiteral("Не удалось поставить %1 на место %2: %3.")
                              .arg(fresh, current, systemCause(err)) +
                          (haveCurrent
                               ? QStringLiteral("\nПрежняя версия программы осталась на месте.")
                               : QString()),
                      err);
    };
    if (::chmod(native(fresh).constData(), mode) != 0)
        return cannotPlace(errno);
    if (const int err = syncFile(fresh))
        return cannotPlace(err);
    if (::rename(native(fresh).constData(), native(current).constData()) != 0) {
        if (errno != EXDEV)
            return cannotPlace(errno);
        // The download folder is on another file system: bring the file over under a
        // scratch name first, so that the swap itself is still one rename.
        if (const int err = copyFile(fresh, freshPart, mode))
            return cannotPlace(err);
        if (::rename(native(freshPart).constData(), native(current).constData()) != 0) {
            const int err = errno;
            ::unlink(native(freshPart).constData());
            return cannotPlace(err);
        }
        ::unlink(native(fresh).constData());
    }
    syncFolder(dir);
    syncFolder(downloadDir);
    // The signature belongs to the file just installed; a later download brings its own.
    QFile::remove(at(downloadDir, clientName + QLatin1String(signature::kSignatureSuffix)));
    return InstallResult{Outcome::Installed, {}};
}

} // namespace pharm::update
