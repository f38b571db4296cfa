// Proxies: squid as the HTTP proxy, for HTTP and for FTP ("Http proxy with ftp").
#include "rig.h"
#include "servers.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;
using namespace pharm::shuttle::test;
using pharm::test::FtpServer;
using pharm::test::HttpServer;
using pharm::test::SquidProxy;

namespace {

struct ProxyRig {
    pharm::test::TempDir ftpRoot, httpRoot;
    std::unique_ptr<FtpServer> ftp;
    std::unique_ptr<HttpServer> http;
    std::unique_ptr<SquidProxy> squid;
    ProxyRig() {
        QDir().mkpath(ftpRoot.file("in"));
        pharm::test::writeFile(ftpRoot.file("version.txt"), "3.2");
        pharm::test::writeFile(httpRoot.file("price.rar"), QByteArray(5000, 'p'));
        ftp = std::make_unique<FtpServer>(
            ftpRoot.path(), FtpServer::Options{.user = "zakaz", .password = "Tajna-77"});
        http = std::make_unique<HttpServer>(httpRoot.path());
        squid = std::make_unique<SquidProxy>();
    }
    QString why() const {
        return (ftp->error() + ' ' + http->error() + ' ' + squid->error()).trimmed();
    }
    bool ok() const { return ftp->isRunning() && http->isRunning() && squid->isRunning(); }
    QString options(const QString& type) const {
        return QStringLiteral("[FTP]\r\nProxy.Use=1\r\nProxy.Host=127.0.0.1\r\nProxy.Port=%1\r\n"
                              "Proxy.Type=%2\r\n")
            .arg(squid->port())
            .arg(type);
    }
};

} // namespace

TEST(Proxy, HttpProxyWithFtpCarriesEveryJob) {
    ProxyRig r;
    ASSERT_TRUE(r.ok()) << r.why().toStdString();
    ToolFolder p;
    p.setOptions(r.options("Http proxy with ftp"));
    pharm::test::writeFile(p.upload("A1.dbf"), QByteArray(3000, 'o'));
    const QString ftp = QStringLiteral("ftp://127.0.0.1/");
    p.setJobs(ToolFolder::connection("127.0.0.1", r.ftp->port(), "zakaz", "Tajna-77"),
              {{r.http->url("/files/price.rar?user=7&pass=Tajna-77"), p.download("price.rar"),
                "Прайс - лист"},
               {ftp + "version.txt", p.download("version.txt"), "проверка обновлений"},
               {p.upload("A1.dbf"), ftp + "in/A1.dbf", "заказ"},
               {ftp + "missing.txt", p.download("missing.txt"), "новая версия"}});
    RecordingView view;
    auto session = startShuttle(view, fastClock(), p.options());
    ASSERT_TRUE(waitUntil([&] { return view.closed; }, 60000))
        << view.lines.join('\n').toStdString();
    const QStringList lines = view.plainLines();
    ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, 5),
              (QStringList{"T Найдено активное соединение", "Прайс - лист", "Соединяюсь с сервером",
                           "проверка обновлений", "заказ"}));
    EXPECT_EQ(lines[5], "новая версия");
    EXPECT_EQ(lines[6], "HTTP/1.1 404 Not Found");
    EXPECT_EQ(QFileInfo(p.download("price.rar")).size(), 5000);
    EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.2");
    EXPECT_EQ(pharm::test::readFile(r.ftpRoot.file("in/A1.dbf")), QByteArray(3000, 'o'));
    EXPECT_TRUE(p.marker());
    EXPECT_FALSE(QFileInfo::exists(p.download("missing.txt")));
    // Everything went through squid, and the FTP login did not travel in an address that it
    // writes into its log.
    const QString access = r.squid->accessLog();
    EXPECT_TRUE(access.contains("ftp://127.0.0.1")) << access.toStdString();
    EXPECT_TRUE(access.contains("/files/price.rar")) << access.toStdString();
    EXPECT_FALSE(access.contains("Tajna")) << access.toStdString();
    EXPECT_GE(r.ftp->count("USER"), 1);
    EXPECT_TRUE(r.ftp->commands().contains("USER zakaz"))
        << r.ftp->commands().join('\n').toStdString();
    EXPECT_FALSE(p.log().contains("Tajna"));
}

TEST(Proxy, WrongLoginAndDeadServerThroughSquid) {
    ProxyRig r;
    ASSERT_TRUE(r.ok()) << r.why().toStdString();
    ToolFolder p;
    p.setOptions(r.options("Http proxy with ftp"));
    const int closed = pharm::test::freePort();
    p.setJobs(
        ToolFolder::connection("127.0.0.1", r.ftp->port(), "zakaz", "wrong"),
        {{"ftp://127.0.0.1/version.txt", p.download("v1"), "v1"},
         {QStringLiteral("ftp://127.0.0.1:%1/version.txt").arg(closed), p.download("v2"), "v2"}});
    RecordingView view;
    auto session = startShuttle(view, fastClock(), p.options());
    ASSERT_TRUE(waitUntil([&] { return view.closed; }, 60000))
        << view.lines.join('\n').toStdString();
    EXPECT_EQ(view.plainLines(),
              (QStringList{"T Найдено активное соединение", "Соединяюсь с сервером",
                           "Неверное имя пользователя/пароль", "Соединяюсь с сервером",
                           "Не могу соединиться с сервером", "T Получены все файлы"}));
}

TEST(Proxy, OtherKindsLeaveFtpDirectWhileHttpUsesTheProxy) {
    ProxyRig r;
    ASSERT_TRUE(r.ok()) << r.why().toStdString();
    ToolFolder p;
    p.setOptions(r.options("Socks 5")); // no FTP proxy kind of ours
    p.setJobs(ToolFolder::connection("127.0.0.1", r.ftp->port(), "zakaz", "Tajna-77"),
              {{r.http->url("/files/price.rar"), p.download("price.rar"), "Прайс - лист"},
               {"ftp://127.0.0.1/version.txt", p.download("version.txt"), "v"}});
    RecordingView view;
    auto session = startShuttle(view, fastClock(), p.options());
    ASSERT_TRUE(waitUntil([&] { return view.closed; }, 60000));
    EXPECT_TRUE(QFileInfo::exists(p.download("price.rar")));
    EXPECT_TRUE(QFileInfo::exists(p.download("version.txt")));
    const QString access = r.squid->accessLog();
    EXPECT_TRUE(access.contains("/files/price.rar")) << access.toStdString();
    EXPECT_FALSE(access.contains("ftp://")) << access.toStdString();
}

// The FTP proxy kinds, each against an FTP server that takes exactly that kind's login
// sequence before it lets the client in (ftpserver.py --gateway). The job's host is a name that
// is never looked up: everything goes to the proxy.
TEST(Proxy, FtpProxyKindsLogInByTheirSequence) {
    const struct {
        const char* type;
        const char* gateway;
        const char* proxyUser;
        QStringList login; // what the proxy receives before the transfers
    } cases[] = {
        {"Site",
         "site",
         "fw",
         {"USER fw", "PASS ***", "PWD", "SITE ftp.opt.test", "USER zakaz", "PASS ***"}},
        {"Open",
         "open",
         "fw",
         {"USER fw", "PASS ***", "PWD", "OPEN ftp.opt.test", "USER zakaz", "PASS ***"}},
        {"Transparent",
         "transparent",
         "fw",
         {"USER fw", "PASS ***", "PWD", "USER zakaz", "PASS ***"}},
        {"Transparent", "transparent", "", {"USER zakaz", "PASS ***"}},
        {"User pass", "userpass", "fw", {"USER zakaz@fw@ftp.opt.test", "PASS ***"}},
        {"User site",
         "usersite",
         "fw",
         {"USER fw", "PASS ***", "PWD", "USER zakaz@ftp.opt.test", "PASS ***"}},
        {"User site", "usersite", "", {"USER zakaz@ftp.opt.test", "PASS ***"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / proxy user '" + c.proxyUser + "'");
        pharm::test::TempDir root;
        QDir().mkpath(root.file("in"));
        pharm::test::writeFile(root.file("version.txt"), "3.3");
        FtpServer::Options o;
        o.user = "zakaz";
        o.password = "Tajna-77";
        o.gateway = c.gateway;
        o.target = "ftp.opt.test";
        o.proxyUser = c.proxyUser;
        o.proxyPassword = "fwpass";
        FtpServer proxy(root.path(), o);
        ASSERT_TRUE(proxy.isRunning()) << proxy.error().toStdString();
        ToolFolder p;
        p.setOptions(QStringLiteral("[FTP]\r\nProxy.Use=1\r\nProxy.Host=127.0.0.1\r\n"
                                    "Proxy.Port=%1\r\nProxy.Type=%2\r\nProxy.User=%3\r\n"
                                    "Proxy.Pass=%4\r\n")
                         .arg(proxy.port())
                         .arg(c.type, c.proxyUser, ScramblePassword("fwpass")));
        pharm::test::writeFile(p.upload("A1.dbf"), "order");
        p.setJobs(ToolFolder::connection("", 21, "zakaz", "Tajna-77"),
                  {{"ftp://ftp.opt.test/version.txt", p.download("version.txt"), "v"},
                   {p.upload("A1.dbf"), "ftp://ftp.opt.test/in/A1.dbf", "заказ"}});
        RecordingView view;
        auto session = startShuttle(view, fastClock(), p.options());
        ASSERT_TRUE(waitUntil([&] { return view.closed; }));
        EXPECT_EQ(view.plainLines(),
                  (QStringList{"T Найдено активное соединение", "Соединяюсь с сервером", "v",
                               "заказ", "T Получены все файлы"}));
        EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.3");
        EXPECT_EQ(pharm::test::readFile(root.file("in/A1.dbf")), "order");
        const QStringList cmds = proxy.commands();
        EXPECT_EQ(cmds.mid(0, c.login.size()), c.login) << cmds.join('\n').toStdString();
        EXPECT_EQ(proxy.count("PASS"), c.login.filter("PASS").size()); // one login for both jobs
    }
}

TEST(Proxy, RefusedProxyLoginIsAWrongPassword) {
    pharm::test::TempDir root;
    FtpServer::Options o;
    o.gateway = "site";
    o.target = "ftp.opt.test";
    o.proxyUser = "fw";
    o.proxyPassword = "fwpass";
    FtpServer proxy(root.path(), o);
    ASSERT_TRUE(proxy.isRunning()) << proxy.error().toStdString();
    ToolFolder p;
    // The proxy expects the host of the job; a job on another host breaks its sequence.
    p.setOptions(QStringLiteral("[FTP]\r\nProxy.Use=1\r\nProxy.Host=127.0.0.1\r\nProxy.Port=%1\r\n"
                                "Proxy.Type=Site\r\nProxy.User=fw\r\nProxy.Pass=%2\r\n")
                     .arg(proxy.port())
                     .arg(ScramblePassword("fwpass")));
    p.setJobs(ToolFolder::connection("", 21, o.user, o.password),
              {{"ftp://elsewhere.test/version.txt", p.download("version.txt"), "v"}});
    RecordingView view;
    auto session = startShuttle(view, fastClock(), p.options());
    ASSERT_TRUE(waitUntil([&] { return view.closed; }));
    EXPECT_EQ(view.plainLines(),
              (QStringList{"T Найдено активное соединение", "Соединяюсь с сервером",
                           "Неверное имя пользователя/пароль", "T Получены все файлы"}));
}

TEST(Proxy, SiteAndOpenNeedTheProxysOwnLogin) {
    for (const char* type : {"Site", "Open"}) {
        ToolFolder p;
        p.setOptions(QStringLiteral("[FTP]\r\nProxy.Use=1\r\nProxy.Host=127.0.0.1\r\n"
                                    "Proxy.Port=1\r\nProxy.Type=%1\r\n")
                         .arg(type));
        p.setJobs(ToolFolder::connection("", 21, "zakaz", "Tajna-77"),
                  {{"ftp://ftp.opt.test/version.txt", p.download("version.txt"), "v"}});
        RecordingView view;
        auto session = startShuttle(view, fastClock(), p.options());
        ASSERT_TRUE(waitUntil([&] { return view.closed; }));
        const QStringList lines = view.plainLines();
        ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[2].startsWith("ProxyError: ")) << lines[2].toStdString();
        EXPECT_TRUE(lines[2].contains(type));
        EXPECT_EQ(p.logEntries(), QStringList{lines[2].mid(12)});
    }
}
