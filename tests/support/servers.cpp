#include "servers.h"

#include "testsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace pharm::test {
namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");

// The scripts are run from the source tree, so the tests need it at the place sourceDir() names.
QString script(const char* name) {
    return sourceDir() + QStringLiteral("/tests/support/") + QLatin1String(name);
}

// Starts a script that prints its port as its first line; 0 on failure with `error` set.
int startScript(QProcess& p, const QStringList& args, QString* error) {
    // The port is read from standard output. Keeping standard error apart stops a warning from
    // being taken for the port and saves it for the error text below.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(kPython, args);
    if (!p.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(kPython, p.errorString());
        return 0;
    }
    // Up to 15 seconds for the first line, looking every 200 ms. The loop ends early if the script
    // has exited, so a script that fails at once does not cost the whole wait.
    QDeadlineTimer deadline(15000);
    while (!p.canReadLine() && !deadline.hasExpired()) {
        if (p.state() == QProcess::NotRunning)
            break;
        p.waitForReadyRead(200);
    }
    // toInt() gives 0 for text that is not a number, so a missing line and an unusable one both
    // end as "did not start".
    const int port = p.canReadLine() ? p.readLine().trimmed().toInt() : 0;
    if (port <= 0)
        *error = QStringLiteral("%1 did not start: %2")
                     .arg(args.value(0), QString::fromLocal8Bit(p.readAllStandardError()));
    // On failure the process may still be running. It is left to the owner's destructor, which
    // calls stop().
    return port;
}

// Asks the process to end, waits up to 5 seconds and then kills it. The second wait lets QProcess
// notice the exit before its destructor runs.
void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// For a program that does not report when it is ready. A refused connection means it is not
// listening yet, so a new socket tries again after 100 ms until `ms` have passed.
bool waitForPort(int port, int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(100);
    }
    return false;
}

} // namespace

// Port 0 lets the system choose a free port. The listener closes on return, which leaves the
// number for the caller to use; 0 means that none could be had.
int freePort() {
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        return 0;
    return s.serverPort();
}

FtpServer::FtpServer(const QString& root)
    : FtpServer(root, Options()) {}

FtpServer::FtpServer(const QString& root, const Options& options)
    : root_(root)
    , options_(options) {
    // The first arguments are positional and the script gets them in this order; the options after
    // them are named. The last positional one is the file that commands() reads.
    QStringList args{script("ftpserver.py"), root, options.user, options.password,
                     dir_.filePath(QStringLiteral("commands.log"))};
    if (options.noSize)
        args << QStringLiteral("--no-size");
    if (!options.gateway.isEmpty())
        args << QStringLiteral("--gateway") << options.gateway << QStringLiteral("--target")
             << options.target << QStringLiteral("--proxy-user") << options.proxyUser
             << QStringLiteral("--proxy-pass") << options.proxyPassword;
    if (!options.tlsCert.isEmpty())
        args << QStringLiteral("--tls") << options.tlsCert << options.tlsKey;
    if (options.tlsRequired)
        args << QStringLiteral("--tls-required");
    port_ = startScript(process_, args, &error_);
}

FtpServer::~FtpServer() {
    stop(process_);
}

// A file that cannot be opened gives an empty list, the same as a server that received nothing.
// Tests that expect no commands therefore check first that the server is running.
QStringList FtpServer::commands() const {
    QFile f(dir_.filePath(QStringLiteral("commands.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Compares the first word alone and ignores case, so "AUTH TLS" and "AUTH SSL" both count as AUTH
// and give 2 together.
int FtpServer::count(const QString& verb) const {
    int n = 0;
    for (const QString& c : commands())
        if (c.section(' ', 0, 0).compare(verb, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

// A non-empty certificate path switches the server to TLS and url() to https; `tlsKey` must then
// be given too.
HttpServer::HttpServer(const QString& root, const QString& tlsCert, const QString& tlsKey)
    : tls_(!tlsCert.isEmpty()) {
    QStringList args{script("httpserver.py"), root, dir_.filePath(QStringLiteral("requests.log"))};
    if (tls_)
        args << QStringLiteral("--tls") << tlsCert << tlsKey;
    port_ = startScript(process_, args, &error_);
}

HttpServer::~HttpServer() {
    stop(process_);
}

QString HttpServer::url(const QString& path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
}

QList<HttpServer::Request> HttpServer::requests() const {
    QList<Request> out;
    QFile f(dir_.filePath(QStringLiteral("requests.log")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // The script writes one JSON object per line. Header names are stored in lower case below,
    // because their case carries no meaning in HTTP and tests can then look them up in one
    // spelling.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Request r;
        r.method = o.value(QStringLiteral("method")).toString();
        r.path = o.value(QStringLiteral("path")).toString();
        const QJsonObject h = o.value(QStringLiteral("headers")).toObject();
        for (auto it = h.begin(); it != h.end(); ++it)
            r.headers.insert(it.key().toLower(), it.value().toString());
        out << r;
    }
    return out;
}

// port_ is set at the very end, after squid has accepted a connection. The earlier returns leave
// the reason in error_ instead.
SquidProxy::SquidProxy(bool refuseConnect) {
    const QString dir = dir_.path();
    const int port = freePort();
    const QString conf = dir + QStringLiteral("/squid.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("cannot write %1").arg(conf);
        return;
    }
    // Squid applies the first http_access rule that matches, so this denial has to stand before
    // the "allow localnet" written below; after it, CONNECT would be let through.
    if (refuseConnect)
        f.write("acl tunnel method CONNECT\nhttp_access deny tunnel\n");
    f.write(QStringLiteral("http_port 127.0.0.1:%1\n"
                           "acl localnet src 127.0.0.1/32\n"
                           "http_access allow localnet\n"
                           "http_access deny all\n"
                           "cache deny all\n"
                           "cache_mem 8 MB\n"
                           "visible_hostname localhost\n"
                           "dns_nameservers 127.0.0.1\n"
                           "pid_filename %2/squid.pid\n"
                           "access_log stdio:%2/access.log\n"
                           "cache_log %2/cache.log\n"
                           "coredump_dir %2\n"
                           "shutdown_lifetime 0 seconds\n")
                .arg(port)
                .arg(dir)
                .toUtf8());
    // Closing writes the buffered text to disk; squid reads the file as soon as it starts.
    f.close();
    // Squid, started as root, works as "proxy" and must be able to write its files.
    if (::geteuid() == 0) {
        QProcess::execute(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("proxy"), dir});
        QFile::setPermissions(dir, QFile::permissions(dir) | QFileDevice::ExeOther |
                                       QFileDevice::ReadOther);
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -N keeps squid in the foreground as this very process, so that terminate() and state() act
    // on the proxy and not on a parent that has already exited.
    process_.start(QStringLiteral("squid"), {QStringLiteral("-N"), QStringLiteral("-f"), conf});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("cannot start squid: %1").arg(process_.errorString());
        return;
    }
    // Squid prints no port line as the scripts do, so readiness is tested by connecting to the
    // port chosen above.
    if (!waitForPort(port, 30000)) {
        error_ = QStringLiteral("squid did not start: %1")
                     .arg(QString::fromLocal8Bit(process_.readAll()));
        stop(process_);
        return;
    }
    port_ = port;
}

// Like stop(), but with 10 seconds before the kill, so that squid has more time to end by itself.
SquidProxy::~SquidProxy() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

QString SquidProxy::accessLog() const {
    QFile f(dir_.filePath(QStringLiteral("access.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace pharm::test

namespace pharm::test {

// Makes the authority first and then, for each server name, a key with a signing request and a
// certificate signed by the authority. The first step that fails ends the work and leaves its
// message in error_.
TestCertificates::TestCertificates() {
    const QString ca = caFile(), caKey = dir_.filePath(QStringLiteral("ca.key"));
    if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=Test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"}))
        return;
    const struct {
        const char* name;
        const char* altNames;
    } servers[] = {{"server", "IP:127.0.0.1,DNS:localhost"},
                   {"elsewhere", "DNS:elsewhere.invalid"}};
    for (const auto& s : servers) {
        const QString name = QString::fromLatin1(s.name);
        const QString csr = dir_.filePath(name + QStringLiteral(".csr"));
        const QString ext = dir_.filePath(name + QStringLiteral(".ext"));
        QFile f(ext);
        if (!f.open(QIODevice::WriteOnly)) {
            error_ = QStringLiteral("cannot write %1").arg(ext);
            return;
        }
        // Passed to openssl with -extfile when the certificate is signed, which is how the names
        // get into it. CA:FALSE keeps a server certificate from acting as an authority.
        f.write(QByteArray("subjectAltName=") + s.altNames +
                "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        f.close();
        // The second command needs the request file that the first one writes, and || skips it
        // when the first has failed.
        if (!run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", key(name), "-out", csr, "-subj", "/CN=" + name}) ||
            !run({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
                  cert(name), "-days", "2", "-extfile", ext}))
            return;
    }
}

// Runs openssl once and waits for it. The folder is checked first, because the paths in the
// arguments lie inside it.
bool TestCertificates::run(const QStringList& args) {
    if (!dir_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // waitForFinished() is also false when openssl could not be started or took over 30 seconds.
    // errorString() covers those cases in the message, while the merged output holds openssl's own
    // complaint.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = QStringLiteral("openssl %1: %2")
                     .arg(args.value(0), QString::fromLocal8Bit(p.readAll()) + p.errorString());
        return false;
    }
    return true;
}

} // namespace pharm::test
