#pragma once
// HTTP and FTP transfers with libcurl, on a thread of their own so that the window keeps
// painting, the clock ticks and the buttons answer while a transfer runs.
//
// One FTP connection (and one login) serves consecutive jobs on the same host; binary mode;
// passive unless [FTP] Passive is off; paths go to the server as they are (no CWD). HTTP is
// GET over HTTP/1.1 with fixed request headers, cookies kept for the run, redirects not followed.
// A connection that moves no byte for `timeoutSeconds` (connecting, waiting for the greeting or a
// reply, or in the middle of the data) fails the transfer as a stall. Downloads stream into a
// temporary file beside the target that replaces it only when the transfer succeeded; after a
// failure no file of the target's name is left. Progress and results come back on the thread
// that owns the Transfers object.
//
// TLS: an "https://" address, and FTP with [FTP] TLS "try" or "require" (explicit, AUTH TLS; the
// control and the data connections protected), verify the server's certificate and host name
// against the system's trust store and the certificates of [FTP] CAFile; a certificate that does
// not verify ends the transfer, it is never carried out unverified. Through an HTTP proxy an
// https download and FTP over TLS go through a CONNECT tunnel, TLS running end to end. The FTP
// proxy kinds read the login sequence themselves and so cannot carry TLS to the server: with
// "require" they refuse before connecting, with "try" TLS reaches the proxy when it offers it.

#include "pharm/result.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace pharm::shuttle {

// [FTP] Proxy.Type; any other text is None.
enum class FtpProxyKind { None, HttpProxyWithFtp, Open, Site, Transparent, UserPass, UserSite };
FtpProxyKind parseFtpProxyKind(const QString& text);

struct ProxySettings {
    bool use = false; // [FTP] Proxy.Use
    QString host;
    int port = 3128;
    QString user;
    QString password; // unscrambled
    FtpProxyKind kind = FtpProxyKind::None;
};

// [FTP] TLS.
enum class FtpTls {
    Off,     // plain FTP
    Try,     // TLS when the server offers it
    Require, // no login without TLS
};
// "off" (or empty), "try", "require", in any letter case; false for any other text.
bool parseFtpTls(const QString& text, FtpTls* tls);

struct TransportSettings {
    int ftpPort = 21;
    QString ftpUser;
    QString ftpPassword;
    bool passive = true;
    ProxySettings proxy;
    int timeoutSeconds = 120; // [FTP] Timeout
    FtpTls ftpTls = FtpTls::Off;
    // [FTP] CAFile as a full path: PEM certificates trusted besides the system's trust store,
    // for https and for FTP over TLS. Empty: the system's store alone.
    QString caFile;
};

// How a transfer ended.
enum class TransferFailure {
    None,
    Socket,     // host not found, connection refused or dropped
    LoginReply, // the server refused the connection or the login
    Other,
};

// The failure in `kind`; `message` is the error's own text as the window and the log show it.
struct TransferResult : Result<TransferFailure> {
    QString typeName; // for Other: the kind of error, shown before the message
    // A socket-level failure after the connection was made (a stall, a transfer cut short):
    // it is logged with what arrived, though the window says only that the server was lost.
    bool logged = false;

    TransferResult(TransferFailure failure = TransferFailure::None, const QString& type = {},
                   const QString& text = {}) {
        kind = failure;
        typeName = type;
        message = text;
    }
};

// Notices from the transfers, delivered on the owner's thread except httpStatus, which is called
// on the transfer thread in the order the notices happen (it writes the log, which is
// thread-safe).
struct TransportEvents {
    std::function<void(qint64 size)> httpWorkBegin; // -1 when the length is unknown
    std::function<void(qint64 count)> httpWork;
    std::function<void(qint64 size)> ftpWorkBegin; // -1 when unknown
    std::function<void(qint64 count)> ftpWork;
    std::function<void(const QString& text)> httpStatus;
};

class CurlTransport;

class Transfers : public QObject {
public:
    Transfers(const TransportSettings& settings, TransportEvents events);
    ~Transfers() override; // ends a running transfer and waits for the thread

    using Done = std::function<void(const TransferResult&)>;

    // Opens the FTP connection to `host` and logs in (closing a connection to another host).
    void connectFtp(const QString& host, Done done);
    // The size of `path` as the progress maximum, then the file itself.
    void ftpDownload(const QString& host, const QString& path, const QString& localFile, Done done);
    void ftpUpload(const QString& host, const QString& localFile, const QString& path, Done done);
    void httpDownload(const QString& url, const QString& localFile, Done done);

    // Whether the FTP connection to `host` is open and logged in.
    bool ftpConnectedTo(const QString& host) const;
    bool busy() const { return busy_ > 0; }

    // Ends the running transfer at once (and every later one): the program is closing.
    void abort();

private:
    void post(std::function<TransferResult(CurlTransport&)> work, Done done);

    std::unique_ptr<CurlTransport> curl_;
    QThread* thread_ = nullptr;
    QObject* worker_ = nullptr; // lives on thread_
    std::atomic<int> busy_{0};
    QString connectedHost_; // owner's thread
};

} // namespace pharm::shuttle
