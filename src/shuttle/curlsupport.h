#pragma once
// What the curl transports share below their class: the extra trust store of [FTP] CAFile, the
// TLS and socket failure kinds, URL encoding over Windows-1251 and the state of one request as
// the callbacks see it. Private to the transfer tool's transports.

#include "pharm/cp1251.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <vector>

namespace pharm::shuttle {

class CurlTransport;

namespace detail {

// The certificates of [FTP] CAFile, added to the trust store of every TLS connection (curl has
// loaded the system's store into it by then).
class ExtraTrust {
public:
    ExtraTrust() = default;
    ExtraTrust(const ExtraTrust&) = delete;
    ExtraTrust& operator=(const ExtraTrust&) = delete;
    ~ExtraTrust() {
        for (X509* c : certs_)
            X509_free(c);
    }

    void load(const QString& path) {
        if (path.isEmpty())
            return;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            error_ = QStringLiteral("[FTP] CAFile %1: %2").arg(path, f.errorString());
            return;
        }
        const QByteArray pem = f.readAll();
        BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            certs_.push_back(c);
        BIO_free(bio);
        ERR_clear_error(); // the end of the file reads as an error
        if (certs_.empty())
            error_ = QStringLiteral("[FTP] CAFile %1: в файле нет сертификатов PEM").arg(path);
    }

    bool empty() const { return certs_.empty(); }
    // Why the file could not serve; empty when it is fine or not set.
    const QString& error() const { return error_; }
    void setError(const QString& e) { error_ = e; }

    static CURLcode addToStore(CURL*, void* sslctx, void* p) {
        auto* self = static_cast<ExtraTrust*>(p);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
        for (X509* c : self->certs_)
            X509_STORE_add_cert(store, c); // one already there is no error
        ERR_clear_error();
        return CURLE_OK;
    }

private:
    std::vector<X509*> certs_;
    QString error_;
};

inline bool isTlsFailure(CURLcode c) {
    switch (c) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

// curl's own text of a TLS failure, with what it means for the user in front of it.
inline QString tlsErrorText(CURLcode c, const QString& detail) {
    switch (c) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return QStringLiteral("Сертификат сервера не прошёл проверку: ") + detail;
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Не удалось установить защищённое соединение: ") + detail;
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("Сервер не поддерживает TLS, а при [FTP] TLS=require вход без "
                              "него запрещён: ") +
               detail;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
        return QStringLiteral("Не загружены сертификаты для проверки сервера: ") + detail;
    default:
        return detail;
    }
}

inline constexpr char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
inline constexpr qint64 kProgressStepMs = 100;
// The longest wait for a socket. Now and then an FTP transfer on a kept connection sat out a
// whole second here with curl's work already pending (one FTP transfer in three to five in
// the benchmark, TLS or not); a short wait bounds that and costs nothing worth counting.
inline constexpr int kPollMs = 20;
// Socket reads of this size keep a loopback transfer as fast as the curl command line (which
// uses the same); memory stays flat whatever the file's size.
inline constexpr long kReceiveBuffer = 100 * 1024;

inline void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A path as URL text: its Windows-1251 bytes, everything but unreserved characters and "/"
// percent-encoded, so that no character of a file name can change what the URL means.
inline QByteArray encodePath(const QString& path) {
    return cp1251::encode(path).toPercentEncoding("/");
}

// An HTTP URL goes out as it stands; only blanks, control and non-ASCII characters, which
// cannot stand in a request line, are percent-encoded over their Windows-1251 bytes.
inline QByteArray encodeUrl(const QString& url) {
    QByteArray out;
    for (const char c : cp1251::encode(url)) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7f)
            out += c;
        else
            out += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

inline bool isSocketLevel(CURLcode c) {
    switch (c) {
    case CURLE_URL_MALFORMAT: // a host name that is no host name is never found
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return true;
    default:
        return false;
    }
}

inline bool isLoginReply(CURLcode c) {
    switch (c) {
    case CURLE_LOGIN_DENIED:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_QUOTE_ERROR: // a step of the proxy's login sequence was refused
        return true;
    default:
        return false;
    }
}

// State of one request, seen by the callbacks.
struct Request {
    CurlTransport* self = nullptr;
    bool http = false; // progress goes to the HTTP notices
    QSaveFile* out = nullptr;
    QFile* in = nullptr;
    qint64 count = 0;
    QElapsedTimer sincePost;
    bool begun = false;
    bool posted = false; // the first progress notice goes out at once
    // The last HTTP response (HTTP, or FTP through an HTTP proxy).
    long status = 0;
    QByteArray statusLine;
    QByteArray squidError;
    QString writeError;
    bool openedSocket = false;
    qint64 announced = -1; // the length the server announced for a download
    // The watch on a connection that moves no byte.
    QElapsedTimer sinceByte;
    curl_off_t moved = -1;
};

} // namespace detail
} // namespace pharm::shuttle
