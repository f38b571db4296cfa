// TLS: https downloads and FTP over TLS ([FTP] TLS, [FTP] CAFile) against real TLS servers on
// 127.0.0.1 whose certificates come from an authority the test made; the machine's trust store
// does not know it, so only [FTP] CAFile makes them trusted.
#include "rig.h"
#include "servers.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;
using namespace pharm::shuttle::test;
using pharm::test::FtpServer;
using pharm::test::HttpServer;
using pharm::test::SquidProxy;
using pharm::test::TestCertificates;

namespace {

// The lists taken from plainLines() are compared whole, so the leading T belongs to the expected
// text and has to stay in these constants. kConnecting has no such mark because its line is
// expected without one.
const QString kAllDone = QStringLiteral("T Получены все файлы");
const QString kFound = QStringLiteral("T Найдено активное соединение");
const QString kConnecting = QStringLiteral("Соединяюсь с сервером");
const QString kPassword = QStringLiteral("Tajna-77");
// Just the start of the message. The tests match it with startsWith() and then look for the
// detailed reason behind it, so the trailing colon and space matter.
const QString kBadCertificate = QStringLiteral("Сертификат сервера не прошёл проверку: ");

// Built on the first call and then shared by the tests of this process, so openssl makes the
// authority and the keys once. A failure does not throw: it stays in the object, which is why the
// tests assert ok() before they start a server with these files.
const TestCertificates& certificates() {
    static const TestCertificates certs;
    return certs;
}

// An FTP server with a folder "in" and a file "version.txt"; TLS as `tls` says ("" for none,
// "offered" or "required"), with the certificate `cert`.
struct Ftp {
    // Declared before `server`, and members are destroyed in reverse order: the server process is
    // stopped first, while the folder it serves still exists.
    pharm::test::TempDir root;
    std::unique_ptr<FtpServer> server;
    // The folder and the file are made before the server starts, so a client finds them from the
    // first command on. A non-empty `tls` is enough to switch TLS on; "required" additionally
    // makes the server insist on it.
    explicit Ftp(const QString& tls, const QString& cert = QStringLiteral("server")) {
        QDir().mkpath(root.file("in"));
        pharm::test::writeFile(root.file("version.txt"), "3.4");
        FtpServer::Options o{.user = "zakaz", .password = kPassword};
        if (!tls.isEmpty()) {
            o.tlsCert = certificates().cert(cert);
            o.tlsKey = certificates().key(cert);
            o.tlsRequired = tls == QLatin1String("required");
        }
        server = std::make_unique<FtpServer>(root.path(), o);
    }
    QStringList connection() const {
        return ToolFolder::connection("127.0.0.1", server->port(), "zakaz", kPassword);
    }
    QString commands() const { return server->commands().join('\n'); }
};

// An https server with one file of 70000 equal bytes, which is requested as /files/price.rar. Here
// too the folder is declared first, so that it outlives the server process.
struct Https {
    pharm::test::TempDir root;
    std::unique_ptr<HttpServer> server;
    explicit Https(const QString& cert = QStringLiteral("server")) {
        pharm::test::writeFile(root.file("price.rar"), QByteArray(70000, 'r'));
        server = std::make_unique<HttpServer>(root.path(), certificates().cert(cert),
                                              certificates().key(cert));
    }
};

// One line for the [FTP] section, with an absolute path to the authority's certificate. It holds
// no section header, so it must be appended to text that has already opened [FTP] and ended its
// last line with "\r\n".
QString caOption() {
    return QStringLiteral("CAFile=") + certificates().caFile() + QStringLiteral("\r\n");
}

// One run of the tool against a view that records what the window would show. The session works on
// `view`, so `view` is declared first and is destroyed after the session.
struct ToolRun {
    RecordingView view;
    std::unique_ptr<TGetData> session;
    // The session starts right here, so a test has to write its options, jobs and upload files
    // into the ToolFolder before it constructs a ToolRun.
    explicit ToolRun(const ToolFolder& program) {
        session = startShuttle(view, fastClock(), program.options());
    }
    // True means that the tool closed its window within `ms`, not that the jobs succeeded: the
    // tests of refused transfers expect true as well. They judge the outcome by the lines, the log
    // and the files.
    bool finish(int ms = 60000) {
        return waitUntil([&] { return view.closed; }, ms);
    }
    QString lines() const { return view.lines.join('\n'); }
};

} // namespace

// The good case for https. The options hold no TLS= line, just CAFile, which shows that https
// downloads use the authority file independently of the FTP setting.
TEST(Tls, HttpsDownloadVerifiedThroughCaFile) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    Https s;
    ASSERT_TRUE(s.server->isRunning()) << s.server->error().toStdString();
    ToolFolder p;
    p.setOptions("[FTP]\r\n" + caOption());
    const QString url = s.server->url("/files/price.rar?user=0457&pass=" + kPassword);
    ASSERT_TRUE(url.startsWith("https://127.0.0.1:"));
    // An empty host: this run has no FTP job, and the expected lines below accordingly contain no
    // kConnecting.
    p.setJobs(ToolFolder::connection("", 21, "", ""),
              {{url, p.download("price.rar"), "Прайс - лист"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish()) << run.lines().toStdString();
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, "Прайс - лист", kAllDone}));
    EXPECT_EQ(pharm::test::readFile(p.download("price.rar")), QByteArray(70000, 'r'));
    EXPECT_EQ(run.view.httpMax, 70000);
    EXPECT_EQ(withoutStatusNotices(p.logEntries()), QStringList());
    // The password is part of the address's query, so this fails if the address is logged in full.
    EXPECT_FALSE(p.log().contains(kPassword));
}

// Never an unverified transfer: an authority the store does not know, and a certificate for
// another name even from a trusted one.
TEST(Tls, HttpsCertificateThatDoesNotVerifyIsRefused) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    // Each case is wrong in one respect. The first has the right name but no CAFile, the second
    // has the CAFile but a certificate for elsewhere.invalid. `detail` is the part of the message
    // that tells the two reasons apart, so a refusal for the wrong reason fails the test.
    const struct {
        const char* name;
        const char* cert;
        bool caFile;
        const char* detail;
    } cases[] = {
        {"unknown authority", "server", false, "unable to get local issuer certificate"},
        {"another host's name", "elsewhere", true, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Https s(c.cert);
        ASSERT_TRUE(s.server->isRunning()) << s.server->error().toStdString();
        ToolFolder p;
        // Without the CAFile the options are empty, so the certificate is checked against the
        // machine's own store, which does not hold the test authority.
        p.setOptions(c.caFile ? "[FTP]\r\n" + caOption() : QString());
        // An older file of the name would pass for the new one.
        pharm::test::writeFile(p.download("price.rar"), "old price");
        p.setJobs(ToolFolder::connection("", 21, "", ""),
                  {{s.server->url("/files/price.rar?pass=" + kPassword), p.download("price.rar"),
                    "Прайс - лист"}});
        ToolRun run(p);
        ASSERT_TRUE(run.finish()) << run.lines().toStdString();
        const QStringList lines = run.view.plainLines();
        // ASSERT rather than EXPECT, because lines[2] is read next and a shorter list must end the
        // test first. The four lines are the greeting, the job's title, the error and the closing
        // line.
        ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[2].startsWith(kBadCertificate)) << lines[2].toStdString();
        EXPECT_TRUE(lines[2].contains(c.detail)) << lines[2].toStdString();
        // The log has to carry the same text as the window, and just once.
        EXPECT_EQ(withoutStatusNotices(p.logEntries()), QStringList{lines[2]});
        EXPECT_FALSE(QFileInfo::exists(p.download("price.rar")));
        // The request never reached the server.
        EXPECT_TRUE(s.server->requests().isEmpty());
        EXPECT_FALSE(p.log().contains(kPassword));
    }
}

// With "try" the two servers take different paths to the same result: the one without TLS refuses
// AUTH and gets a plain login, the other is used over TLS. The expected window lines are
// identical, so falling back to plain FTP is not reported to the user.
TEST(Tls, FtpTryUsesTlsWhenOfferedAndPlainOtherwise) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    for (const QString tls : {"", "required"}) {
        SCOPED_TRACE(tls.isEmpty() ? "server without TLS" : "server with TLS only");
        Ftp s(tls);
        ASSERT_TRUE(s.server->isRunning()) << s.server->error().toStdString();
        ToolFolder p;
        // CAFile matters for the second server: with "try" a certificate that fails the check is
        // an error and not a reason to go on without TLS, as
        // FtpCertificateThatDoesNotVerifyIsRefusedBeforeTheLogin shows.
        p.setOptions("[FTP]\r\nTLS=try\r\n" + caOption());
        p.setJobs(s.connection(),
                  {{"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"}});
        ToolRun run(p);
        ASSERT_TRUE(run.finish()) << run.lines().toStdString();
        EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, kConnecting, "v", kAllDone}));
        EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.4");
        const QStringList cmds = s.server->commands();
        // TLS is asked for before anything else, also on the server that has none. The user name
        // must not be sent ahead of this question.
        EXPECT_EQ(cmds.value(0), "AUTH TLS") << s.commands().toStdString();
        // A server that requires TLS takes no login and no data without it.
        EXPECT_EQ(cmds.contains("PROT P"), !tls.isEmpty()) << s.commands().toStdString();
        // One login and one transfer: after a refused AUTH the tool must go on to a single login
        // and must not fetch the file a second time.
        EXPECT_EQ(s.server->count("PASS"), 1);
        EXPECT_EQ(s.server->count("RETR"), 1);
        EXPECT_TRUE(p.logEntries().isEmpty()) << p.log().toStdString();
    }
}

// "require" against a server without TLS: refused before the login, so neither the user name
// nor the password leaves the computer.
TEST(Tls, FtpRequireRefusesAServerWithoutTlsBeforeThePassword) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    Ftp s("");
    ASSERT_TRUE(s.server->isRunning()) << s.server->error().toStdString();
    ToolFolder p;
    p.setOptions("[FTP]\r\nTLS=require\r\n" + caOption());
    // The job is an upload, so the test can also show that no part of an order arrives in the
    // server's folder.
    pharm::test::writeFile(p.upload("A1.dbf"), "order");
    p.setJobs(s.connection(), {{p.upload("A1.dbf"), "ftp://127.0.0.1/in/A1.dbf", "заказ"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish()) << run.lines().toStdString();
    const QStringList lines = run.view.plainLines();
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, 2), (QStringList{kFound, kConnecting}));
    EXPECT_TRUE(lines[2].startsWith("TlsError: Сервер не поддерживает TLS"))
        << lines[2].toStdString();
    // The window puts "TlsError: " before the message and the log does not. That prefix is 10
    // characters long (8 letters, a colon and a space), hence mid(10).
    EXPECT_EQ(p.logEntries(), QStringList{lines[2].mid(10)});
    EXPECT_EQ(s.server->count("AUTH"), 2) << s.commands().toStdString(); // TLS, then SSL
    // Counting USER as well as PASS proves that the refusal comes before the login begins, not
    // halfway through it.
    EXPECT_EQ(s.server->count("USER"), 0) << s.commands().toStdString();
    EXPECT_EQ(s.server->count("PASS"), 0) << s.commands().toStdString();
    EXPECT_FALSE(QFileInfo::exists(s.root.file("in/A1.dbf")));
    // marker() is true in the tests whose order was uploaded. A refused upload must leave it
    // false, or the order would look as if it had been sent.
    EXPECT_FALSE(p.marker());
}

// The full exchange over TLS: one download and two uploads on a server that accepts nothing
// unprotected. The files are compared byte by byte on both sides.
TEST(Tls, FtpRequireDownloadsAndUploadsOverTls) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    Ftp s("required");
    ASSERT_TRUE(s.server->isRunning()) << s.server->error().toStdString();
    ToolFolder p;
    p.setOptions("[FTP]\r\nTLS=require\r\n" + caOption());
    pharm::test::writeFile(p.upload("A1.dbf"), QByteArray(40000, 'o'));
    // The message is written in the cp1251 encoding and compared in the same bytes on the server,
    // so a transfer that converted text or line ends would be noticed.
    pharm::test::writeFile(p.upload("A1.txt"), cp1251::encode(QStringLiteral("Сообщение")));
    p.setJobs(s.connection(), {{"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"},
                               {p.upload("A1.dbf"), "ftp://127.0.0.1/in/A1.dbf", "заказ"},
                               {p.upload("A1.txt"), "ftp://127.0.0.1/in/A1.txt", "сообщение"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish()) << run.lines().toStdString();
    EXPECT_EQ(run.view.plainLines(),
              (QStringList{kFound, kConnecting, "v", "заказ", "сообщение", kAllDone}));
    EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.4");
    EXPECT_EQ(pharm::test::readFile(s.root.file("in/A1.dbf")), QByteArray(40000, 'o'));
    EXPECT_EQ(pharm::test::readFile(s.root.file("in/A1.txt")),
              cp1251::encode(QStringLiteral("Сообщение")));
    EXPECT_TRUE(p.marker());
    // One protected login serves all three jobs.
    EXPECT_EQ(s.server->count("AUTH"), 1) << s.commands().toStdString();
    EXPECT_EQ(s.server->count("PASS"), 1);
    // AUTH protects the command connection; PROT P is what asks for encryption of the data
    // connections, on which the files themselves travel.
    EXPECT_TRUE(s.server->commands().contains("PROT P"));
    EXPECT_TRUE(p.logEntries().isEmpty()) << p.log().toStdString();
}

// The server offers TLS, but its authority is unknown here. For "try" this is the important case:
// a failed check must end the job and must not be treated like a server without TLS, because a
// plain login would then hand over the password.
TEST(Tls, FtpCertificateThatDoesNotVerifyIsRefusedBeforeTheLogin) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    for (const char* tls : {"try", "require"}) {
        SCOPED_TRACE(tls);
        Ftp s("offered");
        ASSERT_TRUE(s.server->isRunning()) << s.server->error().toStdString();
        ToolFolder p;
        p.setOptions(QStringLiteral("[FTP]\r\nTLS=%1\r\n").arg(tls)); // no CAFile
        p.setJobs(s.connection(),
                  {{"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"}});
        ToolRun run(p);
        ASSERT_TRUE(run.finish()) << run.lines().toStdString();
        const QStringList lines = run.view.plainLines();
        ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[2].startsWith("TlsError: " + kBadCertificate)) << lines[2].toStdString();
        // As above, mid(10) drops the "TlsError: " prefix that the window shows and the log does
        // not.
        EXPECT_EQ(p.logEntries(), QStringList{lines[2].mid(10)});
        EXPECT_EQ(s.server->count("PASS"), 0) << s.commands().toStdString();
        EXPECT_FALSE(QFileInfo::exists(p.download("version.txt")));
    }
}

// A CAFile that is missing or holds no certificate has to stop both kinds of transfer. It must not
// fall back to the machine's store, nor, with TLS=try, to plain FTP.
TEST(Tls, CaFileThatCannotServe) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    Https h;
    Ftp f("offered");
    ASSERT_TRUE(h.server->isRunning() && f.server->isRunning());
    ToolFolder p;
    // This file exists and can be read but contains no PEM block, so it reaches a later check than
    // missing.pem, which is never created.
    pharm::test::writeFile(p.file("nocert.pem"), "not a certificate\n");
    const struct {
        const char* file;
        const char* error;
    } cases[] = {{"missing.pem", "missing.pem: "}, {"nocert.pem", "в файле нет сертификатов PEM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A relative name lies in the tool's folder.
        p.setOptions(QStringLiteral("[FTP]\r\nTLS=try\r\nCAFile=%1\r\n").arg(c.file));
        // One https job and one FTP job, so a single run shows that both report the same CAFile
        // error.
        p.setJobs(f.connection(),
                  {{h.server->url("/files/price.rar"), p.download("price.rar"), "Прайс - лист"},
                   {"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"}});
        ToolRun run(p);
        ASSERT_TRUE(run.finish()) << run.lines().toStdString();
        const QStringList lines = run.view.plainLines();
        // Two jobs that both fail give six lines: the greeting, the price list's title, its error
        // at index 2, the connecting line, the FTP error at index 4 and the closing line.
        ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[2].startsWith("[FTP] CAFile " + p.file(c.file)))
            << lines[2].toStdString();
        EXPECT_TRUE(lines[2].contains(c.error)) << lines[2].toStdString();
        // The FTP job shows the https job's text with its own prefix, so the two messages cannot
        // drift apart.
        EXPECT_EQ(lines[4], "TlsError: " + lines[2]);
        EXPECT_TRUE(h.server->requests().isEmpty());
        // An empty list means that not even AUTH was sent: the file is checked before the tool
        // talks to the server.
        EXPECT_EQ(f.server->commands(), QStringList());
    }
}

// A mistyped value must not quietly count as "off", since the user who wrote it wanted protection.
// The tool names the value, lists the accepted ones and starts no job.
TEST(Tls, UnknownTlsValueStopsTheStartup) {
    Ftp s("");
    ASSERT_TRUE(s.server->isRunning()) << s.server->error().toStdString();
    ToolFolder p;
    p.setOptions("[FTP]\r\nTLS=requre\r\n");
    p.setJobs(s.connection(), {{"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"}});
    ToolRun run(p);
    // The window is expected to stay open, so there is no event to wait for. The test lets the
    // event loop run for a fixed time and then checks that nothing else happened.
    spin(300);
    EXPECT_FALSE(run.view.closed);
    // Compared with the raw lines and as a complete list, so the greeting kFound must be absent as
    // well: the startup ended before it.
    EXPECT_EQ(
        run.view.lines,
        QStringList{"Неверное значение [FTP] TLS=\"requre\": ожидается off, try или require"});
    EXPECT_FALSE(run.view.stopEnabled);
    EXPECT_EQ(s.server->commands(), QStringList());
}

// Through squid: https and FTP over TLS in CONNECT tunnels, so that the proxy carries TLS it
// cannot read (its log shows neither the price address's query nor the FTP login).
TEST(Tls, ThroughAnHttpProxyTlsRunsEndToEnd) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    Https h;
    Ftp f("required");
    SquidProxy squid;
    ASSERT_TRUE(h.server->isRunning() && f.server->isRunning() && squid.isRunning())
        << squid.error().toStdString();
    ToolFolder p;
    // The text opens [FTP] and ends with a complete line, so that caOption() can be joined on as
    // one more line of the same section.
    p.setOptions(QStringLiteral("[FTP]\r\nProxy.Use=1\r\nProxy.Host=127.0.0.1\r\nProxy.Port=%1\r\n"
                                "Proxy.Type=Http proxy with ftp\r\nTLS=require\r\n")
                     .arg(squid.port()) +
                 caOption());
    pharm::test::writeFile(p.upload("A1.dbf"), "order");
    p.setJobs(f.connection(), {{h.server->url("/files/price.rar?user=0457&pass=" + kPassword),
                                p.download("price.rar"), "Прайс - лист"},
                               {"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"},
                               {p.upload("A1.dbf"), "ftp://127.0.0.1/in/A1.dbf", "заказ"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish()) << run.lines().toStdString();
    // kConnecting comes after the price list: the FTP connection is opened when the first FTP job
    // is reached, not at the start of the run.
    EXPECT_EQ(run.view.plainLines(),
              (QStringList{kFound, "Прайс - лист", kConnecting, "v", "заказ", kAllDone}));
    EXPECT_EQ(QFileInfo(p.download("price.rar")).size(), 70000);
    EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.4");
    EXPECT_EQ(pharm::test::readFile(f.root.file("in/A1.dbf")), "order");
    EXPECT_TRUE(p.marker());
    EXPECT_TRUE(f.server->commands().contains("PROT P")) << f.commands().toStdString();
    // Squid logs a tunnel when it closes: the kept connections close with the session.
    run.session.reset();
    const QString httpsTunnel = QStringLiteral("CONNECT 127.0.0.1:%1").arg(h.server->port());
    const QString ftpTunnel = QStringLiteral("CONNECT 127.0.0.1:%1").arg(f.server->port());
    // The result is not used. If a tunnel is still missing at the end of the wait, the checks
    // below say which one and print the log.
    waitUntil([&] {
        return squid.accessLog().contains(httpsTunnel) && squid.accessLog().contains(ftpTunnel);
    });
    const QString access = squid.accessLog();
    EXPECT_TRUE(access.contains(httpsTunnel)) << access.toStdString();
    EXPECT_TRUE(access.contains(ftpTunnel)) << access.toStdString();
    // The address's path and query travel inside the tunnel. Squid sees the host and port of the
    // CONNECT request, so a file name or password in its log would mean that TLS was not end to
    // end.
    EXPECT_FALSE(access.contains("price.rar")) << access.toStdString();
    EXPECT_FALSE(access.contains(kPassword)) << access.toStdString();
    EXPECT_FALSE(p.log().contains(kPassword));
}

// A proxy that refuses tunnels: a clear message in the window and the log, nothing sent in the
// clear instead.
TEST(Tls, AProxyThatRefusesTunnelsIsNamed) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    Https h;
    Ftp f("offered");
    // `true` adds the rule that denies CONNECT, so squid itself is running and reachable but opens
    // no tunnel.
    SquidProxy squid(true);
    ASSERT_TRUE(h.server->isRunning() && f.server->isRunning() && squid.isRunning())
        << squid.error().toStdString();
    ToolFolder p;
    p.setOptions(QStringLiteral("[FTP]\r\nProxy.Use=1\r\nProxy.Host=127.0.0.1\r\nProxy.Port=%1\r\n"
                                "Proxy.Type=Http proxy with ftp\r\nTLS=try\r\n")
                     .arg(squid.port()) +
                 caOption());
    p.setJobs(f.connection(), {{h.server->url("/files/price.rar?pass=" + kPassword),
                                p.download("price.rar"), "Прайс - лист"},
                               {"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish()) << run.lines().toStdString();
    const QString refused = QStringLiteral("Прокси не пропустил защищённое соединение: CONNECT "
                                           "tunnel failed, response 403");
    // TLS=try makes no difference here: a refused tunnel is the proxy's failure, not a server
    // without TLS, so the FTP job fails too. The closing line comes even though both jobs failed,
    // so kAllDone alone does not prove a successful run.
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, "Прайс - лист", refused, kConnecting,
                                                  "ProxyError: " + refused, kAllDone}))
        << run.lines().toStdString();
    // One entry for each job, both without the "ProxyError: " prefix that the window puts before
    // the FTP message.
    EXPECT_EQ(withoutStatusNotices(p.logEntries()), (QStringList{refused, refused}));
    EXPECT_TRUE(h.server->requests().isEmpty());
    EXPECT_EQ(f.server->commands(), QStringList());
    EXPECT_FALSE(p.log().contains(kPassword));
}

// The FTP proxy kinds read the login themselves: with "require" no connection is made; with
// "try" the gateway, which offers no TLS, logs in as without it.
TEST(Tls, FtpProxyKindsCannotCarryTls) {
    ASSERT_TRUE(certificates().ok()) << certificates().error().toStdString();
    for (const char* tls : {"require", "try"}) {
        SCOPED_TRACE(tls);
        pharm::test::TempDir root;
        pharm::test::writeFile(root.file("version.txt"), "3.5");
        // The gateway takes the place of the FTP server: it is started with the host it stands for
        // as its target, and its folder holds the file the job asks for.
        FtpServer gateway(root.path(), FtpServer::Options{.user = "zakaz",
                                                          .password = kPassword,
                                                          .gateway = "usersite",
                                                          .target = "ftp.opt.test"});
        ASSERT_TRUE(gateway.isRunning()) << gateway.error().toStdString();
        ToolFolder p;
        p.setOptions(QStringLiteral("[FTP]\r\nProxy.Use=1\r\nProxy.Host=127.0.0.1\r\n"
                                    "Proxy.Port=%1\r\nProxy.Type=User site\r\nTLS=%2\r\n")
                         .arg(gateway.port())
                         .arg(tls));
        // The host is left empty in the connection block and named in the job's address, where it
        // equals the gateway's target. The tool itself connects to the gateway's port on
        // 127.0.0.1.
        p.setJobs(ToolFolder::connection("", 21, "zakaz", kPassword),
                  {{"ftp://ftp.opt.test/version.txt", p.download("version.txt"), "v"}});
        ToolRun run(p);
        ASSERT_TRUE(run.finish()) << run.lines().toStdString();
        const QStringList lines = run.view.plainLines();
        if (QLatin1String(tls) == QLatin1String("require")) {
            ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines[2].startsWith("ProxyError: FTP-прокси типа \"User site\""))
                << lines[2].toStdString();
            // "ProxyError: " is 12 characters long, two more than "TlsError: ", hence mid(12).
            EXPECT_EQ(p.logEntries(), QStringList{lines[2].mid(12)});
            EXPECT_EQ(gateway.commands(), QStringList());
        } else {
            EXPECT_EQ(lines, (QStringList{kFound, kConnecting, "v", kAllDone}));
            EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.5");
            // The gateway is asked for TLS first, like any server under "try". Its refusal then
            // leads to the ordinary login that the file's contents prove.
            EXPECT_EQ(gateway.commands().value(0), "AUTH TLS");
        }
    }
}
