#pragma once
// Real servers for the network tests, started on 127.0.0.1 with a free port and stopped when the
// object goes. Each constructor waits until its server answers; on failure isRunning() is false
// and error() says why (a test then fails with it: these servers are part of the test setup, not
// optional fixtures).
//
//   FtpServer   pyftpdlib (Debian's /usr/bin/python3) serving one folder to one user; its
//               command log tells how often the client logged in and what it asked for.
//   HttpServer  our own HTTP/1.1 test server (tests/support/httpserver.py): files from a folder,
//               any status, slow and stalled bodies, cookies, a redirect; it logs every request
//               with its headers.
//   SquidProxy  squid as an HTTP proxy that also carries ftp:// requests.
//   TestCertificates  a certificate authority of the test's own and server certificates it
//               signed (openssl command line), for the servers' TLS.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace pharm::test {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

class FtpServer {
public:
    struct Options {
        QString user = QStringLiteral("user");
        QString password = QStringLiteral("secret");
        bool noSize = false; // answer SIZE with 502, as servers without it do
        // Play an FTP proxy of this kind ("site", "open", "transparent", "userpass",
        // "usersite") before `target`, with its own login; see ftpserver.py.
        QString gateway;
        QString target;
        QString proxyUser;
        QString proxyPassword;
        // Explicit TLS (AUTH TLS) with this certificate and key; required for the login and
        // every data connection when tlsRequired.
        QString tlsCert;
        QString tlsKey;
        bool tlsRequired = false;
    };
    // Serves `root` (which must exist) to one user.
    explicit FtpServer(const QString& root);
    FtpServer(const QString& root, const Options& options);
    ~FtpServer();

    bool isRunning() const { return port_ > 0; }
    QString error() const { return error_; }
    int port() const { return port_; }
    const QString& root() const { return root_; }
    const QString& user() const { return options_.user; }
    const QString& password() const { return options_.password; }

    // Every command received so far, in order ("PASS ***" for passwords).
    QStringList commands() const;
    // How many commands of that verb ("USER", "RETR", ...) were received.
    int count(const QString& verb) const;

private:
    QString root_;
    Options options_;
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

class HttpServer {
public:
    // Serves `root` under /files/; over TLS with that certificate and key when they are given.
    explicit HttpServer(const QString& root, const QString& tlsCert = {},
                        const QString& tlsKey = {});
    ~HttpServer();

    bool isRunning() const { return port_ > 0; }
    QString error() const { return error_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path ("https://" with TLS).
    QString url(const QString& path) const;

    struct Request {
        QString method;
        QString path;
        QMap<QString, QString> headers; // names in lower case
    };
    QList<Request> requests() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString error_;
    bool tls_ = false;
};

// In a folder of its own: ca.pem (the authority), and for each name a NAME.pem and NAME.key it
// signed. "server" names 127.0.0.1 and localhost; "elsewhere" only elsewhere.invalid.
class TestCertificates {
public:
    TestCertificates();

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
    QString cert(const QString& name = QStringLiteral("server")) const {
        return dir_.filePath(name + QStringLiteral(".pem"));
    }
    QString key(const QString& name = QStringLiteral("server")) const {
        return dir_.filePath(name + QStringLiteral(".key"));
    }

private:
    bool run(const QStringList& args);

    QTemporaryDir dir_;
    QString error_;
};

class SquidProxy {
public:
    // With refuseConnect, squid answers every CONNECT (tunnel) request with 403.
    explicit SquidProxy(bool refuseConnect = false);
    ~SquidProxy();

    bool isRunning() const { return port_ > 0; }
    QString error() const { return error_; }
    int port() const { return port_; }
    // What squid wrote to its access log so far.
    QString accessLog() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString error_;
};

} // namespace pharm::test
