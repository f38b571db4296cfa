/*
 * Runs FTP and HTTP transfers through libcurl, one at a time, on a worker thread. Transfers queues
 * the work to that thread, CurlTransport carries it out on a kept FTP or HTTP handle, and the
 * result returns to the owner's thread by a queued call. A Request holds the state of one running
 * transfer and reaches the curl callbacks as a plain pointer, so it has to outlive perform.
 * Downloads are written through a QSaveFile and take their final name only when complete. Since
 * abort and ftpConnectedTo come straight from the owner's thread, the state they touch is atomic
 * or behind a mutex.
 */
#include "pharm/shuttle/transport.h"

#include "pharm/cp1251.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QThread>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace pharm::shuttle {

// The match is exact and case-sensitive. Other text, the empty string included, gives None: FTP
// then goes straight to the server, while HTTP still uses the proxy, because setupHttp does not
// look at the kind.
FtpProxyKind parseFtpProxyKind(const QString& text) {
    if (text == QLatin1String("Http proxy with ftp"))
        return FtpProxyKind::HttpProxyWithFtp;
    if (text == QLatin1String("Open"))
        return FtpProxyKind::Open;
    if (text == QLatin1String("Site"))
        return FtpProxyKind::Site;
    if (text == QLatin1String("Transparent"))
        return FtpProxyKind::Transparent;
    if (text == QLatin1String("User pass"))
        return FtpProxyKind::UserPass;
    if (text == QLatin1String("User site"))
        return FtpProxyKind::UserSite;
    return FtpProxyKind::None;
}

// " Require " is accepted, as blanks and case do not count, and an empty text means off. On false
// *tls is left as it was.
bool parseFtpTls(const QString& text, FtpTls* tls) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
        *tls = FtpTls::Off;
    else if (t.compare(QLatin1String("try"), Qt::CaseInsensitive) == 0)
        *tls = FtpTls::Try;
    else if (t.compare(QLatin1String("require"), Qt::CaseInsensitive) == 0)
        *tls = FtpTls::Require;
    else
        return false;
    return true;
}

namespace {

// The certificates of [FTP] CAFile, added to the trust store of every TLS connection (curl has
// loaded the system's store into it by then).
class ExtraTrust {
public:
    ExtraTrust() = default;
    // certs_ owns its X509 pointers and the destructor frees them; a copy would free them a second
    // time. The object's address is also held by curl as the data of addToStore.
    ExtraTrust(const ExtraTrust&) = delete;
    ExtraTrust& operator=(const ExtraTrust&) = delete;
    ~ExtraTrust() {
        for (X509* c : certs_)
            X509_free(c);
    }

    // Reads certificates until one does not parse. An empty path is no error. A file that cannot
    // be opened or holds no certificate leaves a text in error_, by which ftpTlsRefusal and
    // httpTlsRefusal later stop TLS transfers.
    void load(const QString& path) {
        if (path.isEmpty())
            return;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            error_ = QStringLiteral("[FTP] CAFile %1: %2").arg(path, f.errorString());
            return;
        }
        const QByteArray pem = f.readAll();
        // The BIO reads straight from the memory of pem without copying it, so pem has to live
        // until BIO_free.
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

    // curl calls this for a new TLS context, after its own store is in place. The store takes its
    // own reference to each certificate, so certs_ goes on owning them. The error queue is cleared
    // because an entry left by a duplicate could be taken for a failure of the handshake that
    // follows.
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

// ftpConnectResult uses this to tell "TlsError" from "FtpError". The codes are the same ones that
// tlsErrorText explains, so a code added here belongs there too.
bool isTlsFailure(CURLcode c) {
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
QString tlsErrorText(CURLcode c, const QString& detail) {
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
    // Other codes keep their text unchanged, which lets the callers send any failure through here.
    default:
        return detail;
    }
}

const char kUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";
// The least time between two progress notices of a transfer. Without it each received block would
// put an event in the owner's queue.
constexpr qint64 kProgressStepMs = 100;
// The longest wait for a socket. Now and then an FTP transfer on a kept connection sat out a
// whole second here with curl's work already pending (one FTP transfer in three to five in
// the benchmark, TLS or not); a short wait bounds that and costs nothing worth counting.
constexpr int kPollMs = 20;
// Socket reads of this size keep a loopback transfer as fast as the curl command line (which
// uses the same); memory stays flat whatever the file's size.
constexpr long kReceiveBuffer = 100 * 1024;

// curl_global_init belongs once to the process and before the first handle, however many
// transports are made.
void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A path as URL text: its Windows-1251 bytes, everything but unreserved characters and "/"
// percent-encoded, so that no character of a file name can change what the URL means.
QByteArray encodePath(const QString& path) {
    // "dir/a b#1.txt" becomes "dir/a%20b%231.txt"; a bare "#" would cut the name off as a
    // fragment.
    return cp1251::encode(path).toPercentEncoding("/");
}

// An HTTP URL goes out as it stands; only blanks, control and non-ASCII characters, which
// cannot stand in a request line, are percent-encoded over their Windows-1251 bytes.
QByteArray encodeUrl(const QString& url) {
    QByteArray out;
    for (const char c : cp1251::encode(url)) {
        // Without the cast a byte from 0x80 up could be negative and give a wrong hex number. A
        // blank becomes %20 and a tab, padded to two digits, %09. The percent sign passes
        // unchanged, so an address that is already encoded is not encoded twice.
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7f)
            out += c;
        else
            out += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

// These codes are reported as TransferFailure::Socket, apart from a refused proxy tunnel, which is
// looked for before them. CURLE_OPERATION_TIMEDOUT also stands for a stall, since perform returns
// it when onProgress gave up.
bool isSocketLevel(CURLcode c) {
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

// The server was reached but did not accept the session. Only ftpConnectResult asks this; the same
// code during a transfer counts as an ordinary failure.
bool isLoginReply(CURLcode c) {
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
    class CurlTransport* self = nullptr;
    bool http = false; // progress goes to the HTTP notices
    QSaveFile* out = nullptr;
    QFile* in = nullptr;
    // Bytes written to the local file, or read from it on an upload. finishDownload compares it
    // with announced.
    qint64 count = 0;
    QElapsedTimer sincePost;
    // Set once httpWorkBegin has gone out for this request.
    bool begun = false;
    bool posted = false; // the first progress notice goes out at once
    // The last HTTP response (HTTP, or FTP through an HTTP proxy).
    long status = 0;
    QByteArray statusLine;
    QByteArray squidError;
    // The reason for a local file error, on reading as well as writing; curl's own code does not
    // say what went wrong with the file.
    QString writeError;
    // True when this request had to open a connection; on a kept one it stays false and
    // "Connected." is not announced.
    bool openedSocket = false;
    qint64 announced = -1; // the length the server announced for a download
    // The watch on a connection that moves no byte.
    QElapsedTimer sinceByte;
    // Bytes in both directions at the last look of onProgress. The start value of -1 makes the
    // first look count as movement, which starts the clock.
    curl_off_t moved = -1;
};

} // namespace

// Keeps an FTP and an HTTP handle, each with a multi handle of its own whose connection cache
// lives on between requests. The FTP pair is replaced when the host changes, the HTTP pair lasts
// as long as the object. Requests must not overlap, as they share the handles, the error buffers
// and stalled_.
class CurlTransport {
public:
    CurlTransport(const TransportSettings& settings, TransportEvents events, QObject* owner)
        : settings_(settings)
        , events_(std::move(events))
        , owner_(owner) {
        // The order matters: curl has to be initialised before a handle is made, and the
        // certificates have to be loaded before createFtp and setupHttp, because applyTls installs
        // addToStore only when trust_ already holds some.
        initCurl();
        loadTrust();
        createFtp();
        http_ = curl_easy_init();
        httpMulti_ = curl_multi_init();
        setupHttp();
    }

    // Must not run while a request is under way; ~Transfers stops the thread first. Closing the
    // kept connections can still call the close callbacks with this object, so their members have
    // to be alive here.
    ~CurlTransport() {
        destroyFtp();
        curl_slist_free_all(httpHeaders_);
        curl_easy_cleanup(http_);
        curl_multi_cleanup(httpMulti_); // closes the kept connection
    }

    void abort() {
        // The flag is set before the wake-up, so the loop in perform finds it when it wakes. It is
        // not cleared again: later requests end at once as aborted. The lock keeps destroyFtp from
        // freeing the FTP multi handle between the test and the call.
        aborted_ = true;
        QMutexLocker lock(&multiMutex_);
        if (ftpMulti_)
            curl_multi_wakeup(ftpMulti_);
        curl_multi_wakeup(httpMulti_);
    }

    // True from a successful connectFtp until the control socket closes or another host is asked
    // for. It can be called while a transfer runs, hence the lock.
    bool ftpConnectedTo(const QString& host) const {
        QMutexLocker lock(&stateMutex_);
        return ftpAlive_ && ftpHost_ == host;
    }

    // Logs in without transferring a file: a request for the empty path with NOBODY set makes curl
    // connect and log in, and the connection then waits in the multi handle for the transfers.
    // With a live connection to the same host it returns success and sends nothing.
    TransferResult connectFtp(const QString& host) {
        {
            QMutexLocker lock(&stateMutex_);
            if (ftpAlive_ && ftpHost_ == host)
                return {};
        }
        // A new host needs a new handle. With an FTP proxy the URL names the proxy for both hosts,
        // so curl could take the kept connection, still logged in to the old one, for the right
        // one. On the first call the handle from the constructor is unused and serves as it is.
        if (ftpHostSet_ && ftpHost_ != host) {
            destroyFtp();
            createFtp();
        }
        {
            QMutexLocker lock(&stateMutex_);
            ftpHost_ = host;
            ftpAlive_ = false;
        }
        ftpHostSet_ = true;
        const ProxySettings& p = settings_.proxy;
        if (viaFtpProxy() && p.user.isEmpty() &&
            (p.kind == FtpProxyKind::Site || p.kind == FtpProxyKind::Open))
            // These proxies take SITE or OPEN only after their own login.
            return {TransferFailure::Other, QStringLiteral("ProxyError"),
                    QStringLiteral("Для FTP-прокси типа \"%1\" нужно имя пользователя прокси")
                        .arg(p.kind == FtpProxyKind::Site ? QStringLiteral("Site")
                                                          : QStringLiteral("Open"))};
        if (std::optional<TransferResult> refused = ftpTlsRefusal())
            return *refused;
        // Needs ftpHost_, stored above, because several proxy kinds carry the host inside the
        // login.
        buildProxyLogin();
        Request req;
        req.self = this;
        if (!prepareFtp(host, QString(), &req))
            return {TransferFailure::Socket, {}, QStringLiteral("Bad host name: %1").arg(host)};
        curl_easy_setopt(ftp_, CURLOPT_NOBODY, 1L);
        // These commands complete the proxy's login after the USER and PASS that curl sends
        // itself. They are taken off the handle below; otherwise each transfer on the kept
        // connection would send them again.
        if (quote_)
            curl_easy_setopt(ftp_, CURLOPT_QUOTE, quote_);
        const CURLcode rc = perform(ftpMulti_, ftp_);
        curl_easy_setopt(ftp_, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(ftp_, CURLOPT_NOBODY, 0L);
        TransferResult r = ftpConnectResult(rc, req);
        if (r.ok()) {
            QMutexLocker lock(&stateMutex_);
            ftpAlive_ = true;
        }
        return r;
    }

    // Makes two requests on the connection, one for the size and one for the data. Failures from
    // the opening of the local file onwards remove a file of that name, because an old copy would
    // look like a fresh one.
    TransferResult ftpDownload(const QString& host, const QString& path, const QString& localFile) {
        Request req;
        req.self = this;
        if (!prepareFtp(host, path, &req))
            return {TransferFailure::Socket, {}, QStringLiteral("Bad host name: %1").arg(host)};
        // The size first, for the progress maximum; the download itself needs none.
        qint64 size = -1;
        curl_easy_setopt(ftp_, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(ftp_, CURLOPT_WRITEDATA, &req);
        // If this fails, size stays -1, meaning unknown, and finishDownload then skips its length
        // check. Behind an HTTP proxy the status has to be 2xx as well, since the length of an
        // error page is not that of the file.
        if (perform(ftpMulti_, ftp_) == CURLE_OK && (!viaHttpProxy() || req.status / 100 == 2)) {
            curl_off_t len = -1;
            curl_easy_getinfo(ftp_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
            size = len;
        }
        curl_easy_setopt(ftp_, CURLOPT_NOBODY, 0L);
        post(events_.ftpWorkBegin, size);
        // An abort at this point leaves an existing local file alone, as nothing has been opened
        // yet.
        if (aborted_)
            return aborted();

        QSaveFile out(localFile);
        if (!out.open(QIODevice::WriteOnly)) {
            const QString err = out.errorString();
            QFile::remove(localFile);
            return {TransferFailure::Other, {}, QStringLiteral("%1: %2").arg(localFile, err)};
        }
        // Drops what the size request left behind, such as its status and its stall clock.
        // announced is set after the reset, which would wipe it. The result of prepareFtp is not
        // looked at because the same host and path passed above.
        req = Request{};
        req.self = this;
        req.out = &out;
        req.sincePost.start();
        prepareFtp(host, path, &req);
        req.announced = size;
        curl_easy_setopt(ftp_, CURLOPT_WRITEFUNCTION, &CurlTransport::onWrite);
        curl_easy_setopt(ftp_, CURLOPT_WRITEDATA, &req);
        const CURLcode rc = perform(ftpMulti_, ftp_);
        TransferResult r = ftpTransferResult(rc, req);
        // progress may have held back the last step, so the final count is sent here in any case.
        post(events_.ftpWork, req.count);
        return finishDownload(r, out, localFile, req);
    }

    // The local file is opened before anything is sent, so an unreadable file costs no network
    // traffic. On failure it is left in place, unlike the target of a download.
    TransferResult ftpUpload(const QString& host, const QString& localFile, const QString& path) {
        QFile in(localFile);
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return {TransferFailure::Other,
                    {},
                    QStringLiteral("%1: %2").arg(localFile, in.errorString())};
        Request req;
        req.self = this;
        req.in = &in;
        req.sincePost.start();
        if (!prepareFtp(host, path, &req))
            return {TransferFailure::Socket, {}, QStringLiteral("Bad host name: %1").arg(host)};
        post(events_.ftpWorkBegin, in.size());
        curl_easy_setopt(ftp_, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(ftp_, CURLOPT_INFILESIZE_LARGE, curl_off_t(in.size()));
        curl_easy_setopt(ftp_, CURLOPT_READFUNCTION, &CurlTransport::onRead);
        curl_easy_setopt(ftp_, CURLOPT_READDATA, &req);
        const CURLcode rc = perform(ftpMulti_, ftp_);
        // The handle is kept, and a download on it must not find it in upload mode.
        curl_easy_setopt(ftp_, CURLOPT_UPLOAD, 0L);
        post(events_.ftpWork, req.count);
        return ftpTransferResult(rc, req);
    }

    // Fetches one address into a local file. An HTTP error status is a failure here although curl
    // calls the request a success, and a failure removes the local file, whether or not the
    // request was sent.
    TransferResult httpDownload(const QString& url, const QString& localFile) {
        if (std::optional<TransferResult> refused = httpTlsRefusal(url)) {
            QFile::remove(localFile);
            return *refused;
        }
        QSaveFile out(localFile);
        if (!out.open(QIODevice::WriteOnly)) {
            const QString err = out.errorString();
            QFile::remove(localFile);
            return {TransferFailure::Other, {}, QStringLiteral("%1: %2").arg(localFile, err)};
        }
        Request req;
        req.self = this;
        req.http = true;
        req.out = &out;
        req.sincePost.start();
        const QByteArray u = encodeUrl(url);
        curl_easy_setopt(http_, CURLOPT_URL, u.constData());
        httpError_[0] = 0;
        curl_easy_setopt(http_, CURLOPT_WRITEDATA, &req);
        curl_easy_setopt(http_, CURLOPT_HEADERDATA, &req);
        curl_easy_setopt(http_, CURLOPT_OPENSOCKETDATA, &req);
        curl_easy_setopt(http_, CURLOPT_PREREQDATA, &req);
        curl_easy_setopt(http_, CURLOPT_XFERINFODATA, &req);
        // The notice goes out only when no HTTP socket is open, that is, when a connection
        // certainly has to be made.
        if (httpSockets_ == 0)
            status(QStringLiteral("Resolving hostname %1.").arg(hostOf(u)));
        const CURLcode rc = perform(httpMulti_, http_);
        // req ends with this method while the handle lives on. These three callbacks accept a null
        // pointer; the next download sets the pointers again.
        curl_easy_setopt(http_, CURLOPT_OPENSOCKETDATA, nullptr);
        curl_easy_setopt(http_, CURLOPT_PREREQDATA, nullptr);
        curl_easy_setopt(http_, CURLOPT_XFERINFODATA, nullptr);
        TransferResult r;
        // The order of the tests decides. A 404 arrives with CURLE_OK, so the status is looked at
        // first. A refused tunnel is tested before the socket-level codes, or it could pass for a
        // lost connection. A connection cut after a 200 reaches stalledOrCut, while a refused
        // connect, with status 0, is reported in curl's own words.
        if (rc == CURLE_OK && req.status / 100 != 2)
            r = {TransferFailure::Other, {}, httpStatusMessage(req)};
        else if (rc == CURLE_WRITE_ERROR && !req.writeError.isEmpty())
            r = {TransferFailure::Other, {}, req.writeError};
        else if (rc == CURLE_ABORTED_BY_CALLBACK)
            r = aborted();
        else if (rc != CURLE_OK && tunnelRefused(httpError_))
            r = {TransferFailure::Other, {}, tunnelRefusedText(httpError_)};
        else if (isSocketLevel(rc) && (req.status != 0 || rc == CURLE_OPERATION_TIMEDOUT))
            // Connected, then stalled or cut: the log says what arrived of what was announced.
            r = stalledOrCut(rc, req, httpErrorText(rc), true);
        else if (rc != CURLE_OK)
            r = {isSocketLevel(rc) ? TransferFailure::Socket : TransferFailure::Other,
                 {},
                 httpErrorText(rc)};
        // onWrite announces the start with the first block of the body. An empty file, an error
        // reply or a failed connect has none, so the start is announced here, before the final
        // count.
        if (!req.begun)
            post(events_.httpWorkBegin, req.count);
        post(events_.httpWork, req.count);
        return finishDownload(r, out, localFile, req);
    }

private:
    // FTP asked of an HTTP proxy by GET ftp://; with TLS it goes through a tunnel instead
    // (ftpTunnel).
    bool viaHttpProxy() const {
        return settings_.proxy.use && settings_.proxy.kind == FtpProxyKind::HttpProxyWithFtp &&
               !settings_.proxy.host.isEmpty() && settings_.ftpTls == FtpTls::Off;
    }
    // Proxies of these kinds speak FTP themselves: curl connects to the proxy as if it were the
    // server, and the login tells the proxy the real host. This, viaHttpProxy and ftpTunnel
    // exclude one another; when none of them holds, FTP goes directly.
    bool viaFtpProxy() const {
        return settings_.proxy.use && settings_.proxy.kind != FtpProxyKind::None &&
               settings_.proxy.kind != FtpProxyKind::HttpProxyWithFtp &&
               !settings_.proxy.host.isEmpty();
    }

    // For the status text alone. An address that curl cannot parse gives an empty name; the error
    // itself comes from the request.
    static QString hostOf(const QByteArray& url) {
        CURLU* h = curl_url();
        QString host;
        if (curl_url_set(h, CURLUPART_URL, url.constData(), 0) == CURLUE_OK) {
            char* part = nullptr;
            if (curl_url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK)
                host = QString::fromUtf8(part);
            curl_free(part);
        }
        curl_url_cleanup(h);
        return host;
    }

    // No byte for the set time on any road fails the transfer: the connect with the FTP
    // greeting and login, an FTP reply, an HTTP reply, the data.
    void setTimeouts(CURL* h) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(timeoutSeconds()));
        // curl calls the progress function only with NOPROGRESS off, and without those calls a
        // silent connection would not be noticed. The pointer to the request is set separately for
        // each transfer.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlTransport::onProgress);
    }

    // Called at least once a second while a request runs, also when nothing moves.
    static int onProgress(void* p, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
        auto* req = static_cast<Request*>(p);
        if (!req)
            return 0;
        if (down + up != req->moved || !req->sinceByte.isValid()) {
            req->moved = down + up;
            req->sinceByte.start();
            return 0;
        }
        // With a time-out of 120, a transfer that stays at 5000 bytes is ended at the first look
        // after 120 seconds. Returning 1 makes curl report CURLE_ABORTED_BY_CALLBACK; stalled_
        // lets perform turn that into a time-out rather than a user's abort.
        if (req->sinceByte.elapsed() < qint64(req->self->timeoutSeconds()) * 1000)
            return 0;
        req->self->stalled_ = true;
        return 1;
    }

    int timeoutSeconds() const {
        // Zero and negative values give 120. A zero let through would make onProgress end a
        // transfer at the first look without movement.
        return settings_.timeoutSeconds > 0 ? settings_.timeoutSeconds : 120;
    }

    // What arrived of what the server announced, for the log of a download cut short.
    static QString receivedText(const Request& req) {
        // A length that was not announced is -1 and shows as "?", as in 500 of ? bytes.
        return QStringLiteral("получено %1 из %2 байт")
            .arg(req.count)
            .arg(req.announced >= 0 ? QString::number(req.announced) : QStringLiteral("?"));
    }

    // A failure of the connection after it was made, worth its line in the log.
    TransferResult stalledOrCut(CURLcode rc, const Request& req, const QString& curlText,
                                bool download) const {
        QString text;
        if (rc == CURLE_OPERATION_TIMEDOUT)
            text = QStringLiteral("Нет данных от сервера %1 с, передача прервана")
                       .arg(timeoutSeconds());
        else
            text = QStringLiteral("Соединение с сервером прервано");
        if (download)
            text += QStringLiteral(": ") + receivedText(req);
        // A time-out says it all, whichever watch saw it first (ours or the library's reply
        // timer); a cut connection keeps the library's reason.
        if (!stalled_ && rc != CURLE_OPERATION_TIMEDOUT)
            text += QStringLiteral(" (") + curlText + ')';
        TransferResult r{TransferFailure::Socket, {}, text};
        r.logged = true;
        return r;
    }

    void createFtp() {
        ftp_ = curl_easy_init();
        CURLM* multi = curl_multi_init();
        {
            // abort may read ftpMulti_ from the other thread at any time, so the pointer changes
            // only under this lock.
            QMutexLocker lock(&multiMutex_);
            ftpMulti_ = multi;
        }
        // Keeps curl from using signals for its time-outs, which does not go together with several
        // threads.
        curl_easy_setopt(ftp_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(ftp_, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(ftp_, CURLOPT_ERRORBUFFER, ftpError_);
        curl_easy_setopt(ftp_, CURLOPT_PROTOCOLS_STR, "ftp");
        // The whole path goes into one command instead of a change of directory for each part. The
        // kept connection thus stays in its login directory, and relative paths of later jobs mean
        // the same as those of the first.
        curl_easy_setopt(ftp_, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
        curl_easy_setopt(ftp_, CURLOPT_TRANSFERTEXT, 0L);
        setTimeouts(ftp_);
        curl_easy_setopt(ftp_, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeoutSeconds()));
        curl_easy_setopt(ftp_, CURLOPT_ACCEPTTIMEOUT_MS, long(timeoutSeconds()) * 1000);
        // Active mode: the server opens the data connection, and "-" lets curl offer the machine's
        // own default address.
        if (!settings_.passive)
            curl_easy_setopt(ftp_, CURLOPT_FTPPORT, "-");
        // curl calls the debug function only in verbose mode, and onFtpDebug is where lastReply_
        // comes from.
        curl_easy_setopt(ftp_, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(ftp_, CURLOPT_DEBUGFUNCTION, &CurlTransport::onFtpDebug);
        curl_easy_setopt(ftp_, CURLOPT_DEBUGDATA, this);
        // The two socket callbacks follow the control connection, from which ftpAlive_ learns that
        // it has closed.
        curl_easy_setopt(ftp_, CURLOPT_OPENSOCKETFUNCTION, &CurlTransport::onFtpOpenSocket);
        curl_easy_setopt(ftp_, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(ftp_, CURLOPT_CLOSESOCKETFUNCTION, &CurlTransport::onFtpCloseSocket);
        curl_easy_setopt(ftp_, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(ftp_, CURLOPT_HEADERFUNCTION, &CurlTransport::onHeader);
        curl_easy_setopt(ftp_, CURLOPT_WRITEFUNCTION, &CurlTransport::onWrite);
        curl_easy_setopt(ftp_, CURLOPT_READFUNCTION, &CurlTransport::onRead);
        const ProxySettings& p = settings_.proxy;
        if (viaHttpProxy()) {
            const QByteArray proxy =
                QStringLiteral("http://%1:%2").arg(p.host).arg(p.port).toUtf8();
            curl_easy_setopt(ftp_, CURLOPT_PROXY, proxy.constData());
            setProxyLogin(ftp_);
            // Squid takes the FTP login from the Authorization header; in the URL it would
            // reach the proxy's access log.
            const QByteArray login =
                "Authorization: Basic " +
                (cp1251::encode(settings_.ftpUser) + ':' + cp1251::encode(settings_.ftpPassword))
                    .toBase64();
            // curl copies string options, so the temporary texts may go, but of a list it keeps
            // the bare pointer. ftpHeaders_ therefore lives until destroyFtp. The empty "Expect:"
            // below removes that header, so an upload does not first wait for a 100 reply.
            ftpHeaders_ = curl_slist_append(ftpHeaders_, login.constData());
            ftpHeaders_ = curl_slist_append(ftpHeaders_, "Expect:");
            curl_easy_setopt(ftp_, CURLOPT_HTTPHEADER, ftpHeaders_);
        } else {
            // An empty string also overrides a proxy named in the environment. applyFtpTls may
            // replace it with the tunnel's proxy, so it has to come later.
            curl_easy_setopt(ftp_, CURLOPT_PROXY, "");
        }
        // ftpHost_ is not yet the new host at this point; connectFtp builds the login again after
        // storing it.
        buildProxyLogin();
        applyFtpTls();
    }

    void destroyFtp() {
        if (!ftp_)
            return;
        CURLM* multi = nullptr;
        {
            // The member is emptied before the handle is freed, so that abort cannot wake a multi
            // handle that is going away.
            QMutexLocker lock(&multiMutex_);
            multi = ftpMulti_;
            ftpMulti_ = nullptr;
        }
        // The last request's state is gone; the goodbye on closing must not reach it.
        curl_easy_setopt(ftp_, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(ftp_, CURLOPT_HEADERDATA, nullptr);
        // The easy handle goes before its multi handle, whose cleanup closes the kept connection.
        // The lists are freed after the handle that points to them.
        curl_easy_cleanup(ftp_);
        curl_multi_cleanup(multi);
        curl_slist_free_all(ftpHeaders_);
        curl_slist_free_all(quote_);
        ftp_ = nullptr;
        ftpHeaders_ = nullptr;
        quote_ = nullptr;
        // Locked only now: closing the connection above calls onFtpCloseSocket, which takes the
        // same lock, and holding it there would block the thread on itself.
        QMutexLocker lock(&stateMutex_);
        ftpAlive_ = false;
        ctrlSocket_ = CURL_SOCKET_BAD;
    }

    void setProxyLogin(CURL* h) {
        const ProxySettings& p = settings_.proxy;
        if (p.user.isEmpty())
            return;
        const QByteArray user = cp1251::encode(p.user), pass = cp1251::encode(p.password);
        // Name and password are set as separate options, so a colon inside the name does not split
        // it.
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, pass.constData());
    }

    // The login of the FTP proxy kinds: the USER and PASS that curl sends first, then the rest
    // of the sequence as commands after them.
    void buildProxyLogin() {
        const ProxySettings& p = settings_.proxy;
        loginUser_ = cp1251::encode(settings_.ftpUser);
        loginPass_ = cp1251::encode(settings_.ftpPassword);
        if (!viaFtpProxy())
            return;
        const QByteArray puser = cp1251::encode(p.user), ppass = cp1251::encode(p.password);
        // Read without the lock because ftpHost_ changes only in connectFtp, on this same thread;
        // the lock is there for the owner's thread.
        const QByteArray host = cp1251::encode(ftpHost_);
        QList<QByteArray> after;
        switch (p.kind) {
        // With user u, password p, proxy login pu and pp and host h, curl sends USER u@pu@h and
        // PASS p@pp. Without a proxy user the name is u@h.
        case FtpProxyKind::UserPass:
            // USER user@proxyuser@host, PASS pass@proxypass
            loginUser_ = loginUser_ + '@' + (puser.isEmpty() ? QByteArray() : puser + '@') + host;
            if (!ppass.isEmpty())
                loginPass_ = loginPass_ + '@' + ppass;
            break;
        case FtpProxyKind::UserSite:
            // [USER/PASS of the proxy], USER user@host, PASS pass
            if (puser.isEmpty()) {
                loginUser_ = loginUser_ + '@' + host;
            } else {
                // The list is filled before the two members are overwritten, as it needs the
                // server's login from them. With u, p, pu, pp and host h, curl first sends USER pu
                // and PASS pp, then the list adds USER u@h and PASS p.
                after << "USER " + loginUser_ + '@' + host << "PASS " + loginPass_;
                loginUser_ = puser;
                loginPass_ = ppass;
            }
            break;
        case FtpProxyKind::Transparent:
            // [USER/PASS of the proxy], USER user, PASS pass
            if (!puser.isEmpty()) {
                after << "USER " + loginUser_ << "PASS " + loginPass_;
                loginUser_ = puser;
                loginPass_ = ppass;
            }
            break;
        // For host h the list reads SITE h or OPEN h, then USER u and PASS p. connectFtp turns
        // these kinds away when the proxy user is empty.
        case FtpProxyKind::Site:
        case FtpProxyKind::Open:
            // USER/PASS of the proxy, SITE host (or OPEN host), USER user, PASS pass
            after << (p.kind == FtpProxyKind::Site ? "SITE " : "OPEN ") + host
                  << "USER " + loginUser_ << "PASS " + loginPass_;
            loginUser_ = puser;
            loginPass_ = ppass;
            break;
        case FtpProxyKind::None:
        case FtpProxyKind::HttpProxyWithFtp:
            break;
        }
        // The handle holds the bare pointer to this list, so it has to be off the handle before it
        // is freed; connectFtp clears it after its request.
        curl_slist_free_all(quote_);
        quote_ = nullptr;
        for (const QByteArray& cmd : after)
            quote_ = curl_slist_append(quote_, cmd.constData());
    }

    // The URL and login of an FTP request; false when the host cannot stand in a URL.
    bool prepareFtp(const QString& host, const QString& path, Request* req) {
        const ProxySettings& p = settings_.proxy;
        QString target = host;
        int port = settings_.ftpPort;
        // With an FTP proxy kind the URL names the proxy. The real host then appears only in the
        // login or in the commands after it.
        if (viaFtpProxy()) {
            target = p.host;
            port = p.port;
        }
        CURLU* u = curl_url();
        // The first slash only parts the host from the path. "in/a.txt" therefore counts from the
        // login directory, while "/in/a.txt" gives a double slash, which curl takes as a path from
        // the root. Building the URL from parts keeps a strange host name from running over into
        // the path.
        bool ok =
            curl_url_set(u, CURLUPART_SCHEME, "ftp", 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_HOST, cp1251::encode(target).constData(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_PATH, ("/" + encodePath(path)).constData(), 0) == CURLUE_OK;
        char* url = nullptr;
        if (ok)
            ok = curl_url_get(u, CURLUPART_URL, &url, 0) == CURLUE_OK;
        curl_url_cleanup(u);
        if (!ok)
            return false;
        curl_easy_setopt(ftp_, CURLOPT_URL, url);
        curl_free(url);
        curl_easy_setopt(ftp_, CURLOPT_PORT, long(port));
        if (viaHttpProxy()) {
            // The login travels in the Authorization header (createFtp).
            curl_easy_setopt(ftp_, CURLOPT_USERNAME, nullptr);
            curl_easy_setopt(ftp_, CURLOPT_PASSWORD, nullptr);
        } else {
            curl_easy_setopt(ftp_, CURLOPT_USERNAME, loginUser_.constData());
            curl_easy_setopt(ftp_, CURLOPT_PASSWORD, loginPass_.constData());
        }
        // The handle still points to the Request of the previous call, which no longer exists, so
        // the four pointers are renewed before each request.
        curl_easy_setopt(ftp_, CURLOPT_HEADERDATA, req);
        curl_easy_setopt(ftp_, CURLOPT_WRITEDATA, req);
        curl_easy_setopt(ftp_, CURLOPT_READDATA, req);
        curl_easy_setopt(ftp_, CURLOPT_XFERINFODATA, req);
        // Otherwise ftpErrorText could quote the answer to an earlier request as the reason for
        // this one.
        lastReply_.clear();
        ftpError_[0] = 0;
        return true;
    }

    void setupHttp() {
        curl_easy_setopt(http_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(http_, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(http_, CURLOPT_ERRORBUFFER, httpError_);
        curl_easy_setopt(http_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(http_, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        // A redirect is not followed. Its 3xx status then counts as a failure in httpDownload,
        // with the status line as the message.
        curl_easy_setopt(http_, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(http_, CURLOPT_COOKIEFILE, ""); // cookies in memory, for this run
        curl_easy_setopt(http_, CURLOPT_USERAGENT, kUserAgent);
        setTimeouts(http_);
        httpHeaders_ = curl_slist_append(httpHeaders_, "Accept: text/html, */*");
        httpHeaders_ = curl_slist_append(httpHeaders_, "Content-Type: text/html");
        curl_easy_setopt(http_, CURLOPT_HTTPHEADER, httpHeaders_);
        curl_easy_setopt(http_, CURLOPT_WRITEFUNCTION, &CurlTransport::onWrite);
        curl_easy_setopt(http_, CURLOPT_HEADERFUNCTION, &CurlTransport::onHeader);
        curl_easy_setopt(http_, CURLOPT_OPENSOCKETFUNCTION, &CurlTransport::onHttpOpenSocket);
        curl_easy_setopt(http_, CURLOPT_CLOSESOCKETFUNCTION, &CurlTransport::onHttpCloseSocket);
        // The object itself and not the request: a kept connection may close when no request
        // exists.
        curl_easy_setopt(http_, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(http_, CURLOPT_PREREQFUNCTION, &CurlTransport::onPrereq);
        const ProxySettings& p = settings_.proxy;
        // The kind of the proxy plays no part for HTTP; a host name and the switch are enough.
        if (p.use && !p.host.isEmpty()) {
            const QByteArray proxy =
                QStringLiteral("http://%1:%2").arg(p.host).arg(p.port).toUtf8();
            curl_easy_setopt(http_, CURLOPT_PROXY, proxy.constData());
            setProxyLogin(http_);
        } else {
            // Not even a proxy from the environment.
            curl_easy_setopt(http_, CURLOPT_PROXY, "");
        }
        applyTls(http_);
    }

    // TLS ------------------------------------------------------------------------------------

    // FTP over TLS tunnelled through the HTTP proxy, which cannot speak it by GET ftp://.
    bool ftpTunnel() const {
        return settings_.proxy.use && settings_.proxy.kind == FtpProxyKind::HttpProxyWithFtp &&
               !settings_.proxy.host.isEmpty() && settings_.ftpTls != FtpTls::Off;
    }

    void loadTrust() { trust_.load(settings_.caFile); }

    // Verification of the peer and its name, against the system's store and [FTP] CAFile.
    void applyTls(CURL* h) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // The system's certificates alone serve then. A CAFile that failed to load also ends here,
        // but its error text makes the refusal checks stop the TLS transfer.
        if (trust_.empty())
            return;
        // The option fails when the TLS library behind curl has no such hook. The error kept here
        // stops later TLS transfers through the refusal checks, so the certificates are not
        // silently left out.
        if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &ExtraTrust::addToStore) != CURLE_OK)
            trust_.setError(QStringLiteral("[FTP] CAFile: libcurl собрана без OpenSSL и не может "
                                           "добавить сертификаты"));
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &trust_);
    }

    void applyFtpTls() {
        if (settings_.ftpTls == FtpTls::Off) {
            curl_easy_setopt(ftp_, CURLOPT_USE_SSL, long(CURLUSESSL_NONE));
            return;
        }
        // ALL ends the connection when the server offers no TLS; TRY carries on without it.
        curl_easy_setopt(
            ftp_, CURLOPT_USE_SSL,
            long(settings_.ftpTls == FtpTls::Require ? CURLUSESSL_ALL : CURLUSESSL_TRY));
        curl_easy_setopt(ftp_, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        applyTls(ftp_);
        // Replaces the empty proxy that createFtp has set. The tunnel option makes curl use
        // CONNECT, so the TLS session runs between this end and the FTP server, with the proxy
        // merely passing it on.
        if (ftpTunnel()) {
            const ProxySettings& p = settings_.proxy;
            const QByteArray proxy =
                QStringLiteral("http://%1:%2").arg(p.host).arg(p.port).toUtf8();
            curl_easy_setopt(ftp_, CURLOPT_PROXY, proxy.constData());
            curl_easy_setopt(ftp_, CURLOPT_HTTPPROXYTUNNEL, 1L);
            setProxyLogin(ftp_);
        }
    }

    // An FTP connection that must not be attempted: "require" through an FTP proxy kind, or
    // TLS with a CAFile that cannot serve.
    std::optional<TransferResult> ftpTlsRefusal() const {
        // With TLS off a bad CAFile does not matter, so plain FTP still works. With "try", an FTP
        // proxy kind is let through, and the connection may then run without TLS.
        if (settings_.ftpTls == FtpTls::Off)
            return std::nullopt;
        if (!trust_.error().isEmpty())
            return TransferResult{TransferFailure::Other, QStringLiteral("TlsError"),
                                  trust_.error()};
        if (settings_.ftpTls == FtpTls::Require && viaFtpProxy())
            return TransferResult{
                TransferFailure::Other, QStringLiteral("ProxyError"),
                QStringLiteral("FTP-прокси типа \"%1\" не может передать TLS до сервера, а при "
                               "[FTP] TLS=require вход без него запрещён: передача не начата")
                    .arg(proxyKindName(settings_.proxy.kind))};
        return std::nullopt;
    }

    std::optional<TransferResult> httpTlsRefusal(const QString& url) const {
        if (trust_.error().isEmpty() || !url.startsWith(QLatin1String("https://")))
            return std::nullopt;
        return TransferResult{TransferFailure::Other, {}, trust_.error()};
    }

    // The HTTP proxy answered CONNECT with a refusal: a reply, not a lost connection, and the
    // user needs to know that the proxy is what stands in the way.
    static bool tunnelRefused(const char* error) {
        // curl's result code does not name this case by itself, so its message is compared over
        // the 21 characters of the phrase. What follows, such as the proxy's status, may vary.
        return qstrncmp(error, "CONNECT tunnel failed", 21) == 0;
    }
    static QString tunnelRefusedText(const char* error) {
        return QStringLiteral("Прокси не пропустил защищённое соединение: ") +
               QString::fromUtf8(error);
    }

    // The reverse of parseFtpProxyKind. The texts have to agree, so that a message shows the kind
    // as it is written in Options.ini.
    static QString proxyKindName(FtpProxyKind k) {
        switch (k) {
        case FtpProxyKind::Open:
            return QStringLiteral("Open");
        case FtpProxyKind::Site:
            return QStringLiteral("Site");
        case FtpProxyKind::Transparent:
            return QStringLiteral("Transparent");
        case FtpProxyKind::UserPass:
            return QStringLiteral("User pass");
        case FtpProxyKind::UserSite:
            return QStringLiteral("User site");
        case FtpProxyKind::HttpProxyWithFtp:
            return QStringLiteral("Http proxy with ftp");
        case FtpProxyKind::None:
            break;
        }
        return {};
    }

    // Drives one request to its end on the calling thread and returns its curl code. The multi
    // handle is used instead of curl_easy_perform because abort can wake it from another thread
    // and because it keeps the connection for the next request.
    CURLcode perform(CURLM* multi, CURL* easy) {
        if (aborted_)
            return CURLE_ABORTED_BY_CALLBACK;
        stalled_ = false;
        curl_multi_add_handle(multi, easy);
        CURLcode result = CURLE_OK;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                // Stands for a failure of the multi handle itself. The code is neither
                // socket-level nor a login reply, so it ends up as TransferFailure::Other.
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            bool done = false;
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
                if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
                    result = m->data.result;
                    done = true;
                }
            }
            // Looked at before aborted_, so a transfer that finished just as the abort came keeps
            // its own result.
            if (done)
                break;
            if (aborted_) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Waits for the sockets, for the time limit or for curl_multi_wakeup from abort,
            // whichever comes first.
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
        // Reached on every way out of the loop: the handle has to leave before it can be added
        // again. A connection that is still good stays in the multi handle's cache.
        curl_multi_remove_handle(multi, easy);
        // Both a stall and a user's abort end the request through a callback. aborted_ has the
        // last word, so an abort during a stall remains an abort.
        if (result == CURLE_ABORTED_BY_CALLBACK && stalled_ && !aborted_)
            return CURLE_OPERATION_TIMEDOUT;
        return result;
    }

    TransferResult aborted() const {
        return {TransferFailure::Other, QStringLiteral("Aborted"),
                QStringLiteral("Transfer aborted")};
    }

    QString httpErrorText(CURLcode rc) const {
        // The buffer stays empty when curl has nothing to add; its general text for the code
        // stands in.
        return tlsErrorText(rc,
                            QString::fromUtf8(httpError_[0] ? httpError_ : curl_easy_strerror(rc)));
    }

    QString ftpErrorText(CURLcode rc) const {
        // A refusal such as "530 Login incorrect" tells the user more than curl's own text. A
        // reply like "230 Logged in" belongs to an earlier step that went well and is not shown as
        // the reason.
        if (!lastReply_.isEmpty() && lastReply_[0] >= '4' && lastReply_[0] <= '5')
            return tlsErrorText(rc, cp1251::decode(lastReply_));
        return tlsErrorText(rc,
                            QString::fromUtf8(ftpError_[0] ? ftpError_ : curl_easy_strerror(rc)));
    }

    static QString httpStatusMessage(const Request& req) {
        return QString::fromLatin1(req.statusLine.trimmed());
    }

    TransferResult ftpConnectResult(CURLcode rc, const Request& req) const {
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            return aborted();
        // Here CURLE_OK only says that the proxy answered, so the status decides. 403 is a login
        // refusal, 502 a connection failure and 404 an error of the proxy. X-Squid-Error is tested
        // along with the status, so a 502 with ERR_FTP_FORBIDDEN still counts as a login refusal.
        if (viaHttpProxy()) {
            if (rc != CURLE_OK)
                return {isSocketLevel(rc) ? TransferFailure::Socket : TransferFailure::Other,
                        QStringLiteral("ProxyError"), ftpErrorText(rc)};
            if (req.status / 100 == 2)
                return {};
            // Squid names the FTP failure in X-Squid-Error.
            if (req.squidError.startsWith("ERR_FTP_FORBIDDEN") || req.status == 401 ||
                req.status == 403)
                return {TransferFailure::LoginReply, {}, httpStatusMessage(req)};
            if (req.squidError.startsWith("ERR_CONNECT_FAIL") ||
                req.squidError.startsWith("ERR_DNS_FAIL") ||
                req.squidError.startsWith("ERR_FTP_UNAVAILABLE") || req.status == 502 ||
                req.status == 503 || req.status == 504)
                return {TransferFailure::Socket, {}, httpStatusMessage(req)};
            return {TransferFailure::Other, QStringLiteral("ProxyError"), httpStatusMessage(req)};
        }
        if (rc == CURLE_OK)
            return {};
        // Tested before the socket-level codes, among which the refusal could otherwise be taken
        // for a lost connection.
        if (tunnelRefused(ftpError_))
            return {TransferFailure::Other, QStringLiteral("ProxyError"),
                    tunnelRefusedText(ftpError_)};
        // A time-out gets the text of stalledOrCut without byte counts, since a login receives no
        // file. Other connection failures keep curl's own words.
        if (rc == CURLE_OPERATION_TIMEDOUT)
            return stalledOrCut(rc, req, ftpErrorText(rc), false);
        if (isSocketLevel(rc))
            return {TransferFailure::Socket, {}, ftpErrorText(rc)};
        if (isLoginReply(rc))
            return {TransferFailure::LoginReply, {}, ftpErrorText(rc)};
        return {TransferFailure::Other,
                isTlsFailure(rc) ? QStringLiteral("TlsError") : QStringLiteral("FtpError"),
                ftpErrorText(rc)};
    }

    TransferResult ftpTransferResult(CURLcode rc, const Request& req) const {
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            return aborted();
        if (rc == CURLE_WRITE_ERROR && !req.writeError.isEmpty())
            return {TransferFailure::Other, {}, req.writeError};
        if (rc == CURLE_READ_ERROR && !req.writeError.isEmpty())
            return {TransferFailure::Other, {}, req.writeError};
        if (viaHttpProxy()) {
            if (rc != CURLE_OK)
                return {isSocketLevel(rc) ? TransferFailure::Socket : TransferFailure::Other,
                        {},
                        ftpErrorText(rc)};
            if (req.status / 100 != 2)
                return {TransferFailure::Other, {}, httpStatusMessage(req)};
            return {};
        }
        if (rc == CURLE_OK)
            return {};
        // When the host was not found or did not accept, no connection was made that could have
        // been cut, so those two codes keep curl's text. req.out is set for downloads alone, so an
        // upload reports no received bytes.
        if (isSocketLevel(rc) && rc != CURLE_COULDNT_CONNECT && rc != CURLE_COULDNT_RESOLVE_HOST)
            return stalledOrCut(rc, req, ftpErrorText(rc), req.out != nullptr);
        return {isSocketLevel(rc) ? TransferFailure::Socket : TransferFailure::Other, {}, ftpErrorText(rc)};
    }

    // The one way out for downloads that reached the transfer: it either gives the file its final
    // name or removes what stands under that name.
    TransferResult finishDownload(TransferResult r, QSaveFile& out, const QString& localFile,
                                  const Request& req) {
        // A file shorter than the server announced is not the file, even when the server said
        // the transfer went well: it must never reach the extraction.
        if (r.ok() && req.announced >= 0 && req.count != req.announced) {
            // With 1000 bytes announced and 600 received, the result becomes a socket failure that
            // names both numbers. An unknown length of -1 skips the test.
            r = {TransferFailure::Socket,
                 {},
                 QStringLiteral("Соединение с сервером прервано: ") + receivedText(req)};
            r.logged = true;
        }
        // commit writes out what is left and renames the temporary file, so a full disk may show
        // only here.
        if (r.ok() && !out.commit())
            r = {TransferFailure::Other,
                 {},
                 QStringLiteral("%1: %2").arg(localFile, out.errorString())};
        if (!r.ok()) {
            out.cancelWriting();
            // The old file of this name would pass for the one that did not arrive.
            QFile::remove(localFile);
        }
        return r;
    }

    // Copies the handler and the value into a queued call, so the handler runs on the thread of
    // owner_ and not in the middle of a curl callback. An unset handler is skipped.
    template <class T> void post(const std::function<void(T)>& f, T value) {
        if (!f)
            return;
        QMetaObject::invokeMethod(
            owner_, [f, value] { f(value); }, Qt::QueuedConnection);
    }

    void progress(Request* req) {
        // The first block is announced at once. Blocks within the next 100 ms only raise count,
        // and the notice after that carries their sum.
        if (req->posted && req->sincePost.elapsed() < kProgressStepMs)
            return;
        req->posted = true;
        req->sincePost.restart();
        post(req->http ? events_.httpWork : events_.ftpWork, req->count);
    }

    // Unlike post, this calls the handler directly, on whatever thread curl is running. The
    // handler has to allow for that.
    void status(const QString& text) {
        if (events_.httpStatus)
            events_.httpStatus(text);
    }

    static size_t onWrite(char* data, size_t, size_t n, void* p) {
        auto* req = static_cast<Request*>(p);
        CurlTransport* self = req->self;
        // Returning n tells curl that the data was taken; another number would fail the request.
        // out is null during the login and the size request.
        if (!req->out || (req->http && req->status / 100 != 2))
            return n; // the body of an error reply is not the file
        // The length is known once the headers are in, so it is read with the first block of the
        // body. It is -1 when the server announced none, and finishDownload then has nothing to
        // compare.
        if (req->http && !req->begun) {
            req->begun = true;
            curl_off_t len = -1;
            curl_easy_getinfo(self->http_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
            req->announced = qint64(len);
            self->post(self->events_.httpWorkBegin, qint64(len));
        }
        // Returning 0 for a block that is not empty ends the request with CURLE_WRITE_ERROR, and
        // writeError holds the reason, such as a full disk.
        if (req->out->write(data, qint64(n)) != qint64(n)) {
            req->writeError =
                QStringLiteral("%1: %2").arg(req->out->fileName(), req->out->errorString());
            return 0;
        }
        req->count += qint64(n);
        self->progress(req);
        return n;
    }

    static size_t onRead(char* data, size_t size, size_t n, void* p) {
        auto* req = static_cast<Request*>(p);
        if (!req->in)
            return CURL_READFUNC_ABORT;
        const qint64 got = req->in->read(data, qint64(size * n));
        if (got < 0) {
            req->writeError =
                QStringLiteral("%1: %2").arg(req->in->fileName(), req->in->errorString());
            return CURL_READFUNC_ABORT;
        }
        req->count += got;
        req->self->progress(req);
        // Zero at the end of the file tells curl that the upload is complete.
        return size_t(got);
    }

    static size_t onHeader(char* data, size_t, size_t n, void* p) {
        auto* req = static_cast<Request*>(p);
        if (!req)
            return n;
        const QByteArray line(data, qsizetype(n));
        // Such a line opens a new response, and a request may see several, for instance a proxy's
        // answer before that of the server. The last one counts, so the old X-Squid-Error is
        // dropped. "HTTP/1.1 404 Not Found" gives 404; a line without a second word gives 0.
        if (line.startsWith("HTTP/")) {
            req->statusLine = line.trimmed();
            const QList<QByteArray> parts = req->statusLine.split(' ');
            req->status = parts.size() > 1 ? parts[1].toLong() : 0;
            req->squidError.clear();
        } else if (line.toLower().startsWith("x-squid-error:")) {
            req->squidError = line.mid(14).trimmed();
        }
        return n;
    }

    static int onFtpDebug(CURL*, curl_infotype type, char* data, size_t n, void* p) {
        // Only the server's replies are kept, for error messages; what we send holds the
        // password and is never looked at.
        if (type != CURLINFO_HEADER_IN)
            return 0;
        auto* self = static_cast<CurlTransport*>(p);
        QByteArray line(data, qsizetype(n));
        line = line.trimmed();
        // Later lines replace earlier ones, so of a reply over several lines the closing one
        // remains.
        if (!line.isEmpty())
            self->lastReply_ = line;
        return 0;
    }

    static curl_socket_t openSocket(curl_sockaddr* a) {
        // With SOCK_CLOEXEC a program started from this process does not inherit the connection.
        return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    }

    static curl_socket_t onFtpOpenSocket(void* p, curlsocktype, curl_sockaddr* a) {
        auto* self = static_cast<CurlTransport*>(p);
        const curl_socket_t s = openSocket(a);
        // The descriptor is kept only while no control socket is known, so the data connections
        // opened after it pass by. A failed socket call returns CURL_SOCKET_BAD and leaves the
        // place free for the next attempt.
        QMutexLocker lock(&self->stateMutex_);
        // The control connection is always opened first.
        if (self->ctrlSocket_ == CURL_SOCKET_BAD)
            self->ctrlSocket_ = s;
        return s;
    }

    static int onFtpCloseSocket(void* p, curl_socket_t s) {
        auto* self = static_cast<CurlTransport*>(p);
        {
            QMutexLocker lock(&self->stateMutex_);
            // The end of a data connection changes nothing. When the control connection goes,
            // ftpConnectedTo turns false and the next connectFtp logs in again.
            if (s == self->ctrlSocket_) {
                self->ctrlSocket_ = CURL_SOCKET_BAD;
                // Through an HTTP proxy there is no FTP connection of ours to lose: the proxy
                // logs in for every request, and its connection may come and go.
                if (!self->viaHttpProxy())
                    self->ftpAlive_ = false;
            }
        }
        // With a close callback installed curl does not close the socket itself; without this call
        // the descriptor would leak.
        return ::close(s);
    }

    static QString addressText(const curl_sockaddr* a) {
        char host[128] = {0};
        char serv[16] = {0};
        // The numeric flags keep this from asking a name server in the middle of a connect.
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&a->addr), a->addrlen, host, sizeof host,
                        serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return QStringLiteral("?");
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(host), QString::fromLatin1(serv));
    }

    static curl_socket_t onHttpOpenSocket(void* p, curlsocktype, curl_sockaddr* a) {
        auto* req = static_cast<Request*>(p);
        const curl_socket_t s = openSocket(a);
        // A server with several addresses may bring several calls, each counted and announced. A
        // socket that could not be made is neither.
        if (req && s != CURL_SOCKET_BAD) {
            ++req->self->httpSockets_;
            req->openedSocket = true;
            req->self->status(QStringLiteral("Connecting to %1.").arg(addressText(a)));
        }
        return s;
    }

    static int onHttpCloseSocket(void* p, curl_socket_t s) {
        auto* self = static_cast<CurlTransport*>(p);
        if (self->httpSockets_ > 0)
            --self->httpSockets_;
        self->status(QStringLiteral("Disconnected."));
        return ::close(s);
    }

    static int onPrereq(void* p, char*, char*, int, int) {
        auto* req = static_cast<Request*>(p);
        // curl calls this for a reused connection as well, just before the request goes out;
        // openedSocket keeps the notice to connections that are new.
        if (req && req->openedSocket)
            req->self->status(QStringLiteral("Connected."));
        return CURL_PREREQFUNC_OK;
    }

    TransportSettings settings_;
    ExtraTrust trust_;
    TransportEvents events_;
    QObject* owner_;
    // Set on the owner's thread and read by the transfer loop without a lock, hence atomic.
    std::atomic<bool> aborted_{false};
    bool stalled_ = false; // the last request moved no byte for the set time (transfer thread)

    QMutex multiMutex_; // the multi handles may be woken from the owner's thread
    CURL* ftp_ = nullptr;
    CURLM* ftpMulti_ = nullptr;
    curl_slist* ftpHeaders_ = nullptr;
    curl_slist* quote_ = nullptr;
    // What curl sends as USER and PASS. With some proxy kinds this is the proxy's own login, and
    // that of the server is in quote_.
    QByteArray loginUser_, loginPass_;
    bool ftpHostSet_ = false;
    char ftpError_[CURL_ERROR_SIZE] = {0};
    // The server's last line that was not blank, kept by onFtpDebug for ftpErrorText.
    QByteArray lastReply_;

    // Guards ftpHost_, ftpAlive_ and ctrlSocket_. The socket callbacks take it, so it must not be
    // held over a curl call that can open or close a connection.
    mutable QMutex stateMutex_;
    QString ftpHost_;
    bool ftpAlive_ = false;
    curl_socket_t ctrlSocket_ = CURL_SOCKET_BAD;

    CURL* http_ = nullptr;
    CURLM* httpMulti_ = nullptr;
    curl_slist* httpHeaders_ = nullptr;
    char httpError_[CURL_ERROR_SIZE] = {0};
    // HTTP sockets now open, counted by the open and close callbacks.
    int httpSockets_ = 0;
};

// The transport is built here on the owner's thread, before the worker starts, so the two do not
// meet in it.
Transfers::Transfers(const TransportSettings& settings, TransportEvents events)
    : curl_(std::make_unique<CurlTransport>(settings, std::move(events), this)) {
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("transfers"));
    // Has no parent, as Qt does not move an object with a parent to another thread. It is deleted
    // when the thread finishes.
    worker_ = new QObject;
    worker_->moveToThread(thread_);
    connect(thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_->start();
}

// The order is needed: abort ends a running transfer, quit and wait see the thread out, and only
// then does the transport go, which the queued work uses through a bare pointer. Work left
// unfinished does not get its done call, as this object is the receiver.
Transfers::~Transfers() {
    curl_->abort();
    thread_->quit();
    thread_->wait();
    curl_.reset();
}

void Transfers::abort() {
    curl_->abort();
}

bool Transfers::ftpConnectedTo(const QString& host) const {
    return curl_->ftpConnectedTo(host);
}

// Queues work for the worker thread, whose event loop takes the pieces in order and one at a time;
// the handles in CurlTransport need no lock for that reason. done runs later on the owner's
// thread. busy_ is changed on that thread only, here and in the returning call, so it is a plain
// count.
void Transfers::post(std::function<TransferResult(CurlTransport&)> work, Done done) {
    ++busy_;
    CurlTransport* curl = curl_.get();
    QMetaObject::invokeMethod(
        worker_,
        [this, curl, work = std::move(work), done = std::move(done)] {
            const TransferResult r = work(*curl);
            QMetaObject::invokeMethod(
                this,
                [this, r, done] {
                    // Lowered before done runs, so that done may queue the next transfer and find
                    // the count right.
                    --busy_;
                    done(r);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void Transfers::connectFtp(const QString& host, Done done) {
    // The host is captured by value, because the caller's reference may be gone when the worker
    // gets to it. The calls below do the same with their paths.
    post([host](CurlTransport& c) { return c.connectFtp(host); }, std::move(done));
}

void Transfers::ftpDownload(const QString& host, const QString& path, const QString& localFile,
                            Done done) {
    post([=](CurlTransport& c) { return c.ftpDownload(host, path, localFile); }, std::move(done));
}

void Transfers::ftpUpload(const QString& host, const QString& localFile, const QString& path,
                          Done done) {
    post([=](CurlTransport& c) { return c.ftpUpload(host, localFile, path); }, std::move(done));
}

void Transfers::httpDownload(const QString& url, const QString& localFile, Done done) {
    post([=](CurlTransport& c) { return c.httpDownload(url, localFile); }, std::move(done));
}

} // namespace pharm::shuttle
