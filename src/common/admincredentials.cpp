/*
 * Keeps the administrator's name and Argon2 password hash in a two-line file and checks logins
 * against it. Both checking and logging in go through load, which turns away a missing, irregular,
 * exposed or malformed file before a password is looked at. Writing hashes the password with
 * libsodium, fills a temporary file next to the target and renames it into place. Each failure
 * carries a status and a Russian message for the user, some also the system's detail; a
 * default-constructed result means success.
 */
#include "pharm/admincredentials.h"

#include "pharm/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pharm::admin {
namespace {

// A user name and a hash are a few hundred bytes; anything larger is not ours.
constexpr qint64 kMaxFile = 4096;

CredentialsResult fail(Status status, const QString& message, const QString& detail = {}) {
    return CredentialsResult::failure(status, message, detail);
}

QString shown(const QString& file) {
    return QDir::toNativeSeparators(file);
}

// The raw bytes of the two lines. The hash is a libsodium string that carries its own salt and
// cost settings, so nothing else has to be stored to verify it.
struct Stored {
    QByteArray user;
    QByteArray hash;
};

// Fills `out` only on success; on failure it is left as it was.
CredentialsResult load(const QString& file, Stored* out) {
    const QByteArray native = QFile::encodeName(file);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // Saved at once, because the calls that build the message may change errno.
        const int err = errno;
        if (err == ENOENT)
            return fail(Status::Missing,
                        QStringLiteral("Пароль администратора не задан: нет файла %1. %2")
                            .arg(shown(file), howToCreate(file)));
        return fail(Status::IoError,
                    QStringLiteral("Не удалось прочитать файл пароля администратора %1: %2.")
                        .arg(shown(file), systemCause(err)),
                    systemDetail(err));
    }
    if (!S_ISREG(st.st_mode))
        return fail(Status::Malformed,
                    QStringLiteral("%1 не является файлом пароля администратора. %2")
                        .arg(shown(file), howToCreate(file)));
    // Tests every group and other permission bit: 0640 & 077 leaves 040 and is refused, while 0600
    // and 0400 pass.
    if ((st.st_mode & 077) != 0)
        return fail(Status::Exposed,
                    QStringLiteral("Файл пароля администратора %1 доступен другим пользователям "
                                   "и потому не принимается. Закройте его командой "
                                   "\"chmod 600 %1\" или создайте заново. %2")
                        .arg(shown(file), howToCreate(file)));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return fail(Status::IoError,
                    QStringLiteral("Не удалось прочитать файл пароля администратора %1: %2.")
                        .arg(shown(file), systemCause(EACCES)),
                    f.errorString());
    // One byte over the limit is enough to recognise an oversized file without reading all of it.
    const QByteArray data = f.read(kMaxFile + 1);
    const QList<QByteArray> lines = data.split('\n');
    // Two lines, each ending in LF: the split leaves an empty third part.
    if (data.size() > kMaxFile || lines.size() != 3 || !lines[2].isEmpty() || lines[0].isEmpty() ||
        lines[1].size() >= crypto_pwhash_STRBYTES || !lines[1].startsWith("$argon2"))
        return fail(Status::Malformed, QStringLiteral("Файл пароля администратора %1 повреждён. %2")
                                           .arg(shown(file), howToCreate(file)));
    out->user = lines[0];
    // Shorter than crypto_pwhash_STRBYTES by the check above, because that constant also counts
    // the terminating NUL.
    out->hash = lines[1];
    return {};
}

// sodium_init returns 0 the first time, 1 if already done and -1 on failure. The static runs it
// once and remembers the outcome, a failure included.
bool ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

QString credentialsPath(const QString& programDir) {
    return paths::join(programDir, QLatin1String(kCredentialsFile));
}

// The command is given the folder of `file`, made absolute, and not the file itself.
QString howToCreate(const QString& file) {
    const QString dir = QFileInfo(file).absolutePath();
    return QStringLiteral("Задайте имя и пароль администратора программой adminpass: "
                          "\"adminpass %1 ИМЯ\".")
        .arg(QDir::toNativeSeparators(dir));
}

// Applies the same tests as a login and drops the content, so a broken file can be reported
// without asking for a password.
CredentialsResult checkCredentialsFile(const QString& file) {
    Stored stored;
    return load(file, &stored);
}

// File problems come back with the status from load. A wrong name and a wrong password share one
// status and one message, so the caller cannot tell them apart.
CredentialsResult verifyLogin(const QString& file, const QString& user, const QString& password) {
    Stored stored;
    if (CredentialsResult r = load(file, &stored); !r)
        return r;
    if (!ensureSodium())
        return fail(Status::IoError, QStringLiteral("Не удалось запустить libsodium"));
    QByteArray pass = password.toUtf8();
    // The hash is checked whatever the name, so a wrong name takes as long as a wrong password.
    const bool passOk = crypto_pwhash_str_verify(stored.hash.constData(), pass.constData(),
                                                 static_cast<unsigned long long>(pass.size())) == 0;
    // Wiped before either return below, so the UTF-8 copy does not outlive the check.
    sodium_memzero(pass.data(), size_t(pass.size()));
    if (!passOk || stored.user != user.toUtf8())
        return fail(Status::Refused, QStringLiteral("Неверное имя пользователя или пароль"));
    return {};
}

CredentialsResult writeCredentials(const QString& file, const QString& user,
                                   const QString& password) {
    // A line feed in the name would add a line: "a\nb" makes load see four parts instead of three
    // and reject the file.
    if (user.isEmpty() || user.contains(QLatin1Char('\n')) || user.contains(QLatin1Char('\r')))
        return fail(Status::Malformed,
                    QStringLiteral("Имя администратора должно быть непустой строкой"));
    if (password.isEmpty())
        return fail(Status::Malformed,
                    QStringLiteral("Пароль администратора не может быть пустым"));
    if (!ensureSodium())
        return fail(Status::IoError, QStringLiteral("Не удалось запустить libsodium"));
    QByteArray pass = password.toUtf8();
    // Receives a NUL-terminated string with a fresh random salt, so writing the same password
    // twice gives different files.
    char hash[crypto_pwhash_STRBYTES];
    const int rc =
        crypto_pwhash_str(hash, pass.constData(), static_cast<unsigned long long>(pass.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    sodium_memzero(pass.data(), size_t(pass.size()));
    if (rc != 0)
        return fail(Status::IoError,
                    QStringLiteral("Не хватило памяти для хеширования пароля администратора"));
    const QByteArray data = user.toUtf8() + '\n' + QByteArray(hash) + '\n';

    // Takes the error as a value because close and unlink, called before it, may overwrite errno.
    auto writeError = [&](int err) {
        return fail(Status::IoError,
                    QStringLiteral("Не удалось записать файл пароля администратора %1: %2.")
                        .arg(shown(file), systemCause(err)),
                    systemDetail(err));
    };
    // The temporary file shares the target's folder, since rename cannot cross file systems.
    QByteArray tmpl = QFile::encodeName(file) + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data()); // created 0600
    if (fd < 0)
        return writeError(errno);
    const char* p = data.constData();
    qsizetype left = data.size();
    // write may accept only part of the data, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            ::unlink(tmpl.constData());
            return writeError(err);
        }
        p += n;
        left -= n;
    }
    int err = 0;
    // The data is flushed before the rename, so that the final name does not come to stand for
    // content still unwritten if the system goes down.
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)
        err = errno;
    // The descriptor is closed even after a failure, and the first error is the one reported.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmpl.constData());
        return writeError(err);
    }
    // The rename replaces an existing file in one step. Until it succeeds the old credentials stay
    // valid, and on failure only the temporary file is removed.
    if (::rename(tmpl.constData(), QFile::encodeName(file).constData()) != 0) {
        err = errno;
        ::unlink(tmpl.constData());
        return writeError(err);
    }
    return {};
}

} // namespace pharm::admin
