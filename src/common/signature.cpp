/*
 * Creates Ed25519 key pairs, signs files and verifies detached signatures with libsodium. Key and
 * signature files go through one path: a bounded read, extraction of the single content line, then
 * a strict Base64 decode to the exact length. The signed file itself is memory-mapped and handed
 * to libsodium whole. Each public function first makes sure libsodium is initialised, and the
 * first step that fails ends the operation with its own status. Secret material is written to a
 * new file only, while signature files may be replaced.
 */
#include "pharm/signature.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pharm::signature {
namespace {

constexpr char kAlgorithm[] = "ed25519";
constexpr char kSecretTag[] = "ed25519-secret";
// Key and signature files are a line or two; anything larger is not one of ours.
constexpr qint64 kMaxTextFile = 64 * 1024;

// `reason` in Russian; `detail` in the system's own words, when it knows more.
SignatureResult fail(Status status, const QString& reason, const QString& detail = {}) {
    return SignatureResult::failure(status, reason, detail);
}

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The static runs sodium_init() once, on the first call, and keeps the outcome, so a failed start
// is reported by every later call too. A repeated sodium_init() returns 1, which is why the test
// is >= 0 and not == 0.
bool ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The hash is computed at its full length and then cut to 8 bytes. Asking BLAKE2b for 8 bytes
// directly would give a different id, because the output length is part of its parameters. toHex()
// writes lower case, the form verifyFile compares against.
QByteArray keyId(const unsigned char* publicKey) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, publicKey, crypto_sign_PUBLICKEYBYTES, nullptr, 0);
    return QByteArray(reinterpret_cast<const char*>(hash), 8).toHex();
}

enum class Read { Ok, Missing, Error };

// A small text file, refusing folders and oversized files.
Read readSmall(const QString& path, QByteArray* out, QString* error) {
    // An oversized file still returns Ok here: one byte more than the limit is read, 65537 bytes
    // at most, and that extra byte is what lets contentWords recognise and reject it. exists()
    // follows links, so a link to nothing counts as Missing.
    const QFileInfo info(path);
    if (!info.exists())
        return Read::Missing;
    QFile f(path);
    if (info.isDir() || !f.open(QIODevice::ReadOnly)) {
        *error = info.isDir() ? systemError(EISDIR) : f.errorString();
        return Read::Error;
    }
    *out = f.read(kMaxTextFile + 1);
    // A failed read and an empty file both give an empty array, so only the error state tells them
    // apart.
    if (f.error() != QFileDevice::NoError) {
        *error = f.errorString();
        return Read::Error;
    }
    return Read::Ok;
}

// The one content line of a key or signature file, split into its blank-separated words;
// empty when there is none or more than one, or the file is too large to be ours.
QList<QByteArray> contentWords(const QByteArray& text) {
    if (text.size() > kMaxTextFile)
        return {};
    QList<QByteArray> found;
    int lines = 0;
    // Splitting at LF leaves the CR of a CR LF file on the line; trimmed() removes it, along with
    // blanks before a '#'.
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A second content line voids the first. The callers see an empty list, whose size fails
        // their word count, and report the file as malformed.
        if (++lines > 1)
            return {};
        // simplified() shrinks runs of blanks and tabs to one blank, so split() yields no empty
        // words: "ed25519", two blanks and a key still give two words.
        found = line.simplified().split(' ');
    }
    return found;
}

// Strict decoding: a character outside the alphabet fails instead of being skipped, and so does a
// wrong length. A 32-byte key, for example, takes 44 Base64 characters. On failure *out is left as
// it was.
bool decodeExact(const QByteArray& base64, qsizetype size, QByteArray* out) {
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return false;
    *out = decoded.decoded;
    return true;
}

// A missing file is MissingKey here but MissingFile in readSecretKey, so callers can tell an
// absent public key by status alone. On success *key holds exactly the 32 raw bytes.
SignatureResult readPublicKey(const QString& path, QByteArray* key) {
    QByteArray text;
    QString error;
    switch (readSmall(path, &text, &error)) {
    case Read::Missing:
        return fail(Status::MissingKey, QStringLiteral("Нет файла открытого ключа %1").arg(path));
    case Read::Error:
        return fail(Status::IoError,
                    QStringLiteral("Не удалось прочитать файл открытого ключа %1.").arg(path),
                    error);
    case Read::Ok:
        break;
    }
    const QList<QByteArray> words = contentWords(text);
    if (words.size() != 2 || words[0] != kAlgorithm ||
        !decodeExact(words[1], crypto_sign_PUBLICKEYBYTES, key))
        return fail(Status::MalformedKey,
                    QStringLiteral("Файл открытого ключа %1 записан неверно").arg(path));
    return {};
}

SignatureResult readSecretKey(const QString& path, QByteArray* key) {
    QByteArray text;
    QString error;
    switch (readSmall(path, &text, &error)) {
    case Read::Missing:
        return fail(Status::MissingFile, QStringLiteral("Нет файла секретного ключа %1").arg(path));
    case Read::Error:
        return fail(Status::IoError,
                    QStringLiteral("Не удалось прочитать файл секретного ключа %1.").arg(path),
                    error);
    case Read::Ok:
        break;
    }
    const QList<QByteArray> words = contentWords(text);
    sodium_memzero(text.data(), size_t(text.size()));
    if (words.size() != 2 || words[0] != kSecretTag ||
        !decodeExact(words[1], crypto_sign_SECRETKEYBYTES, key))
        return fail(Status::MalformedKey,
                    QStringLiteral("Файл секретного ключа %1 записан неверно").arg(path));
    return {};
}

// The signed file's bytes, mapped rather than read: a client executable is tens of megabytes.
class MappedFile {
public:
    explicit MappedFile(const QString& path)
        : file_(path) {}
    // The size test matters because an empty file points data_ at a static byte, which was never
    // mapped and must not be unmapped.
    ~MappedFile() {
        if (data_ && size_ > 0)
            file_.unmap(const_cast<uchar*>(data_));
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    SignatureResult open() {
        const QFileInfo info(file_.fileName());
        if (!info.exists())
            return fail(Status::MissingFile, QStringLiteral("Нет файла %1").arg(info.filePath()));
        if (info.isDir() || !file_.open(QIODevice::ReadOnly))
            return fail(Status::IoError,
                        QStringLiteral("Не удалось прочитать файл %1.").arg(info.filePath()),
                        info.isDir() ? systemError(EISDIR) : file_.errorString());
        size_ = file_.size();
        // A zero-length mapping fails, yet an empty file can be signed and verified like any
        // other. A static byte supplies a non-null pointer, and the size of 0 keeps it from being
        // read.
        if (size_ == 0) {
            static const uchar empty = 0;
            data_ = &empty;
            return {};
        }
        data_ = file_.map(0, size_);
        if (!data_)
            return fail(Status::IoError,
                        QStringLiteral("Не удалось прочитать файл %1.").arg(info.filePath()),
                        file_.errorString());
        return {};
    }
    // Valid only after open() has succeeded and while this object lives, since the destructor ends
    // the mapping.
    const uchar* data() const { return data_; }
    unsigned long long size() const { return static_cast<unsigned long long>(size_); }

private:
    QFile file_;
    const uchar* data_ = nullptr;
    qint64 size_ = 0;
};

// A new file with exactly `mode`, never replacing one that exists.
SignatureResult writeNew(const QString& path, const QByteArray& data, mode_t mode) {
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes creation and the existence check one step: if anything, even a dangling link,
    // already has the name, open fails and the existing entry stays untouched.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const int err = errno;
        return fail(Status::IoError,
                    QStringLiteral("Не удалось создать файл %1: %2.").arg(path, systemCause(err)),
                    systemError(err));
    }
    // The mode given to open() is reduced by the umask; fchmod sets it exactly. With umask 077, a
    // requested 0644 would otherwise end up as 0600.
    bool good = ::fchmod(fd, mode) == 0;
    for (qsizetype done = 0; good && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A short write advances done and the loop continues with the rest; a return of 0 or an
        // error ends it. An interrupted call has already been retried from the same offset.
        good = n > 0;
        done += n;
    }
    good = good && ::fsync(fd) == 0;
    // Saved before close() and unlink(), which may overwrite errno.
    const int err = errno;
    // close() stands first so that short-circuiting cannot skip it after an earlier failure, which
    // would leak the descriptor.
    good = ::close(fd) == 0 && good;
    if (!good) {
        ::unlink(native.constData());
        return fail(Status::IoError,
                    QStringLiteral("Не удалось записать файл %1: %2.").arg(path, systemCause(err)),
                    systemError(err));
    }
    return {};
}

} // namespace

SignatureResult verifyFile(const QString& file, const QString& signatureFile,
                           const QString& publicKeyFile) {
    if (!ensureSodium())
        return fail(Status::IoError, QStringLiteral("Не удалось запустить libsodium"));
    QByteArray key;
    if (SignatureResult r = readPublicKey(publicKeyFile, &key); !r)
        return r;

    QByteArray text;
    QString error;
    switch (readSmall(signatureFile, &text, &error)) {
    case Read::Missing:
        return fail(Status::MissingSignature,
                    QStringLiteral("Нет файла подписи %1").arg(signatureFile));
    case Read::Error:
        return fail(Status::IoError,
                    QStringLiteral("Не удалось прочитать файл подписи %1.").arg(signatureFile),
                    error);
    case Read::Ok:
        break;
    }
    const QList<QByteArray> words = contentWords(text);
    QByteArray sig;
    // Of the key id only the length is checked here, 16 characters for 8 bytes in hex; its value
    // is not compared until the signature has failed.
    if (words.size() != 3 || words[0] != kAlgorithm || words[1].size() != 16 ||
        !decodeExact(words[2], crypto_sign_BYTES, &sig))
        return fail(Status::MalformedSignature,
                    QStringLiteral("Файл подписи %1 записан неверно").arg(signatureFile));

    MappedFile data(file);
    if (SignatureResult r = data.open(); !r)
        return r;
    const auto* pk = reinterpret_cast<const unsigned char*>(key.constData());
    // A valid signature is accepted whatever id the file names. If the signature fails, a
    // differing id gives WrongKey even when the file was altered as well; BadSignature therefore
    // means that the id matched.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                    data.data(), data.size(), pk) == 0)
        return {};
    // The id is unsigned: it only picks the message once the signature has failed.
    if (words[1].toLower() != keyId(pk))
        return fail(Status::WrongKey,
                    QStringLiteral("Файл %1 подписан не тем ключом, что лежит в %2")
                        .arg(file, publicKeyFile));
    return fail(
        Status::BadSignature,
        QStringLiteral("Файл %1 не совпадает со своей подписью %2").arg(file, signatureFile));
}

SignatureResult generateKeyPair(const QString& publicKeyFile, const QString& secretKeyFile) {
    if (!ensureSodium())
        return fail(Status::IoError, QStringLiteral("Не удалось запустить libsodium"));
    // Both names are checked before anything is generated, so an existing public key does not
    // leave a new secret key behind. exists() is false for a dangling link, hence the separate
    // isSymLink() test.
    for (const QString& path : {publicKeyFile, secretKeyFile})
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return fail(Status::IoError, QStringLiteral("Файл %1 уже есть").arg(path));

    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    QByteArray secret = QByteArray("# pharmorder update signing key: keep it secret\n") +
                        kSecretTag + ' ' +
                        QByteArray(reinterpret_cast<const char*>(sk), sizeof sk).toBase64() + '\n';
    sodium_memzero(sk, sizeof sk);
    const QByteArray pub =
        QByteArray("# pharmorder update public key ") + keyId(pk) + '\n' + kAlgorithm + ' ' +
        QByteArray(reinterpret_cast<const char*>(pk), sizeof pk).toBase64() + '\n';

    SignatureResult r = writeNew(secretKeyFile, secret, 0600);
    sodium_memzero(secret.data(), size_t(secret.size()));
    if (!r)
        return r;
    // The secret key is written first. If the public half then cannot be created, the secret file
    // is removed, so no half pair remains to block the next attempt.
    r = writeNew(publicKeyFile, pub, 0644);
    if (!r)
        QFile::remove(secretKeyFile);
    return r;
}

SignatureResult signFile(const QString& file, const QString& secretKeyFile,
                         const QString& signatureFile) {
    if (!ensureSodium())
        return fail(Status::IoError, QStringLiteral("Не удалось запустить libsodium"));
    QByteArray key;
    if (SignatureResult r = readSecretKey(secretKeyFile, &key); !r)
        return r;
    const auto* sk = reinterpret_cast<const unsigned char*>(key.constData());

    MappedFile data(file);
    // The result is not returned at once: the key must be wiped on the failure path too. Until
    // then sig stays unset, and the check after the wipe returns before it is used.
    SignatureResult r = data.open();
    unsigned char sig[crypto_sign_BYTES];
    if (r)
        crypto_sign_detached(sig, nullptr, data.data(), data.size(), sk);
    // The public key is the second half of libsodium's secret key.
    const QByteArray id = keyId(sk + crypto_sign_SEEDBYTES);
    // sk points into key, so signing and computing the id both have to come before this wipe.
    sodium_memzero(key.data(), size_t(key.size()));
    if (!r)
        return r;

    QSaveFile out(signatureFile);
    if (!out.open(QIODevice::WriteOnly))
        return fail(Status::IoError,
                    QStringLiteral("Не удалось создать файл %1.").arg(signatureFile),
                    out.errorString());
    out.write(QByteArray(kAlgorithm) + ' ' + id + ' ' +
              QByteArray(reinterpret_cast<const char*>(sig), sizeof sig).toBase64() + '\n');
    // The result of write() needs no check of its own: QSaveFile remembers a write error and
    // commit() then fails, leaving a previous signature file in place.
    if (!out.commit())
        return fail(Status::IoError,
                    QStringLiteral("Не удалось записать файл %1.").arg(signatureFile),
                    out.errorString());
    return {};
}

} // namespace pharm::signature
