// The session against real servers on 127.0.0.1: pyftpdlib and our HTTP test server.
#include "rig.h"
#include "servers.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;
using namespace pharm::shuttle::test;
using pharm::test::FtpServer;
using pharm::test::HttpServer;

namespace {

const QString kAllDone = QStringLiteral("T Получены все файлы");
const QString kFound = QStringLiteral("T Найдено активное соединение");
const QString kConnecting = QStringLiteral("Соединяюсь с сервером");
const QString kNoServer = QStringLiteral("Не могу соединиться с сервером");
const QString kBadLogin = QStringLiteral("Неверное имя пользователя/пароль");

struct Servers {
    pharm::test::TempDir ftpRoot, httpRoot;
    std::unique_ptr<FtpServer> ftp;
    std::unique_ptr<HttpServer> http;
    Servers() {
        QDir().mkpath(ftpRoot.file("in"));
        QDir().mkpath(ftpRoot.file("prices"));
        pharm::test::writeFile(ftpRoot.file("prices/version.txt"), "3.1\r\n");
        pharm::test::writeFile(ftpRoot.file("prices/big.bin"), QByteArray(300000, 'b'));
        pharm::test::writeFile(httpRoot.file("price.rar"),
                               QByteArray("Rar!\x1a\x07\x00 price", 13));
        pharm::test::writeFile(httpRoot.file("2048.bin"), QByteArray(2048, 'z'));
        ftp = std::make_unique<FtpServer>(ftpRoot.path());
        http = std::make_unique<HttpServer>(httpRoot.path());
    }
    bool ok() const { return ftp->isRunning() && http->isRunning(); }
    QString why() const { return (ftp->error() + ' ' + http->error()).trimmed(); }
    QStringList connection() const {
        return ToolFolder::connection(QStringLiteral("127.0.0.1"), ftp->port(), ftp->user(),
                                      ftp->password());
    }
    QString ftpUrl(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const {
        return QStringLiteral("ftp://") + host + '/' + path;
    }
};

// Starts the tool's session on `program` and runs it until the window closes.
struct ToolRun {
    RecordingView view;
    std::unique_ptr<TGetData> session;
    explicit ToolRun(const ToolFolder& program, const StartupOptions* options = nullptr) {
        session = startShuttle(view, fastClock(), options ? *options : program.options());
    }
    bool finish(int ms = 30000) {
        return waitUntil([&] { return view.closed; }, ms);
    }
};

} // namespace

TEST(Session, ThreeJobsOfWhichTheSecondFails) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(s.connection(),
              {{s.http->url("/files/price.rar"), p.download("price.rar"), "Прайс - лист"},
               {s.http->url("/status/404"), p.download("missing.txt"), "проверка обновлений"},
               {s.ftpUrl("prices/version.txt"), p.download("version.txt"), "новая версия"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.plainLines(),
              (QStringList{kFound, "Прайс - лист", "проверка обновлений", "HTTP/1.1 404 Not Found",
                           kConnecting, "новая версия", kAllDone}));
    // The pause after the failure: the clock ticked on before the next job began.
    const QStringList& ev = run.view.events;
    const qsizetype failed = ev.indexOf("line:HTTP/1.1 404 Not Found");
    const qsizetype next = ev.indexOf("line:" + kConnecting);
    ASSERT_LT(failed, next);
    EXPECT_GE(ev.mid(failed, next - failed).filter(QRegularExpression("^clock:")).size(), 2)
        << ev.join('\n').toStdString();

    EXPECT_EQ(pharm::test::readFile(p.download("price.rar")),
              pharm::test::readFile(s.httpRoot.file("price.rar")));
    EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.1\r\n");
    EXPECT_FALSE(QFileInfo::exists(p.download("missing.txt")));
    // Only the failure is logged, besides the HTTP client's notices.
    EXPECT_EQ(withoutStatusNotices(p.logEntries()), QStringList{"HTTP/1.1 404 Not Found"});
    EXPECT_TRUE(p.logEntries().contains("Connected.")) << p.log().toStdString();
    EXPECT_FALSE(p.marker());
}

TEST(Session, OneLoginForConsecutiveJobsOnAHost) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    pharm::test::writeFile(p.upload("A1.dbf"), QByteArray(5000, 'd'));
    pharm::test::writeFile(p.upload("A1.txt"), cp1251::encode(QStringLiteral("Сообщение")));
    pharm::test::writeFile(p.file("ok"), "from an older run"); // truncated by the upload
    p.setJobs(s.connection(),
              {{s.ftpUrl("prices/version.txt"), p.download("version.txt"), "v"},
               {p.upload("A1.dbf"), s.ftpUrl("in/A1.dbf"), "заказ"},
               {p.upload("A1.txt"), s.ftpUrl("in/A1.txt"), "сообщение"},
               // The same server under another name is another host.
               {s.ftpUrl("prices/big.bin", "localhost"), p.download("big.bin"), "big"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, kConnecting, "v", "заказ", "сообщение",
                                                  kConnecting, "big", kAllDone}));
    EXPECT_EQ(s.ftp->count("USER"), 2) << s.ftp->commands().join('\n').toStdString();
    EXPECT_EQ(s.ftp->count("STOR"), 2);
    EXPECT_TRUE(s.ftp->commands().contains("TYPE I"));
    EXPECT_EQ(pharm::test::readFile(s.ftpRoot.file("in/A1.dbf")), QByteArray(5000, 'd'));
    EXPECT_EQ(pharm::test::readFile(s.ftpRoot.file("in/A1.txt")),
              pharm::test::readFile(p.upload("A1.txt")));
    EXPECT_EQ(pharm::test::readFile(p.download("big.bin")), QByteArray(300000, 'b'));
    // SIZE gave the progress maximum, and the bar reached it.
    EXPECT_EQ(run.view.ftpMax, 300000);
    EXPECT_EQ(run.view.ftpPos, 300000);
    EXPECT_TRUE(p.marker());
    EXPECT_EQ(QFileInfo(p.file("ok")).size(), 0);
    EXPECT_TRUE(p.logEntries().isEmpty()) << p.log().toStdString();
}

TEST(Session, WrongPasswordIsReportedAndTheNextJobRuns) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(ToolFolder::connection("127.0.0.1", s.ftp->port(), s.ftp->user(), "wrong"),
              {{s.ftpUrl("prices/version.txt"), p.download("version.txt"), "v"},
               {s.http->url("/files/price.rar"), p.download("price.rar"), "Прайс - лист"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.plainLines(),
              (QStringList{kFound, kConnecting, kBadLogin, "Прайс - лист", kAllDone}));
    EXPECT_FALSE(QFileInfo::exists(p.download("version.txt")));
    EXPECT_TRUE(QFileInfo::exists(p.download("price.rar")));
    EXPECT_TRUE(withoutStatusNotices(p.logEntries()).isEmpty()) << p.log().toStdString();
    EXPECT_FALSE(p.log().contains("wrong"));
}

TEST(Session, UnreachableServersAreSocketFailuresAndNotLogged) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    const int closed = pharm::test::freePort();
    ToolFolder p;
    p.setJobs(ToolFolder::connection("127.0.0.1", closed, "u", "p"),
              {{QStringLiteral("http://127.0.0.1:%1/price.php").arg(closed),
                p.download("price.rar"), "Прайс - лист"},
               {s.ftpUrl("prices/version.txt"), p.download("version.txt"), "v"},
               // A host name with a port in it is no host name.
               {s.ftpUrl("prices/version.txt", QStringLiteral("127.0.0.1:%1").arg(s.ftp->port())),
                p.download("version.txt"), "v2"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, "Прайс - лист", kNoServer, kConnecting,
                                                  kNoServer, kConnecting, kNoServer, kAllDone}));
    EXPECT_TRUE(withoutStatusNotices(p.logEntries()).isEmpty()) << p.log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(p.download("price.rar")));
}

TEST(Session, FailedDownloadLeavesNoFileOfThatName) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    // Stale files from an earlier run must not pass for this run's.
    pharm::test::writeFile(p.download("price.rar"), "old price");
    pharm::test::writeFile(p.download("version.txt"), "old version");
    pharm::test::writeFile(p.download("news.rtf"), "old news");
    p.setJobs(s.connection(),
              {{s.http->url("/status/500"), p.download("price.rar"), "Прайс - лист"},
               {s.ftpUrl("prices/nothing.txt"), p.download("version.txt"), "v"},
               {s.http->url("/redirect"), p.download("news.rtf"), "r"},
               {s.http->url("/files/2048.bin"), p.download("no/such/folder/x.bin"), "x"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    const QStringList lines = run.view.plainLines();
    ASSERT_EQ(lines.size(), 11) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[2], "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(lines[5].startsWith("550 ")) << lines[5].toStdString();
    EXPECT_EQ(lines[7], "HTTP/1.1 302 Found"); // redirects are not followed
    EXPECT_TRUE(lines[9].contains("x.bin")) << lines[9].toStdString();
    QDir download(p.file("Data/Download"));
    EXPECT_TRUE(download.entryList(QDir::Files | QDir::Hidden).isEmpty())
        << download.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    const QStringList logged = withoutStatusNotices(p.logEntries());
    EXPECT_EQ(logged.size(), 4) << p.log().toStdString();
    // The redirect target was never asked for.
    for (const auto& r : s.http->requests())
        EXPECT_NE(r.path, "/files/redirected");
}

TEST(Session, SuccessfulDownloadReplacesTheOldFile) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    pharm::test::writeFile(p.download("2048.bin"), QByteArray(100000, 'o'));
    p.setJobs(s.connection(), {{s.http->url("/files/2048.bin"), p.download("2048.bin"), "x"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(pharm::test::readFile(p.download("2048.bin")), QByteArray(2048, 'z'));
    EXPECT_EQ(run.view.httpMax, 2048);
    EXPECT_EQ(run.view.httpPos, 2048);
}

TEST(Session, UploadToAMissingFolderLogsTheReplyAndLeavesNoMarker) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    pharm::test::writeFile(p.upload("A1.dbf"), "dbf");
    p.setJobs(s.connection(), {{p.upload("A1.dbf"), s.ftpUrl("no-such-dir/A1.dbf"), "заказ"},
                               {p.upload("missing.txt"), s.ftpUrl("in/missing.txt"), "сообщение"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    const QStringList lines = run.view.plainLines();
    ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[3].startsWith("55")) << lines[3].toStdString();
    EXPECT_EQ(lines[4], "сообщение");
    EXPECT_TRUE(lines[5].contains("missing.txt")) << lines[5].toStdString();
    const QStringList logged = p.logEntries();
    ASSERT_EQ(logged.size(), 2) << p.log().toStdString();
    EXPECT_EQ(logged[0], lines[3]);
    EXPECT_FALSE(p.marker());
    EXPECT_FALSE(QFileInfo::exists(s.ftpRoot.file("in/missing.txt")));
}

TEST(Session, HttpRequestsCarryTheHeadersAndKeepCookies) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(s.connection(), {{s.http->url("/setcookie"), p.download("a"), "a"},
                               {s.http->url("/needcookie"), p.download("b"), "b"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, "a", "b", kAllDone}));
    const auto requests = s.http->requests();
    ASSERT_EQ(requests.size(), 2);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.headers.value("accept"), "text/html, */*");
        EXPECT_EQ(r.headers.value("content-type"), "text/html");
        EXPECT_EQ(r.headers.value("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_FALSE(r.headers.contains("authorization"));
    }
    EXPECT_EQ(requests[1].headers.value("cookie"), "session=s1");
    EXPECT_EQ(pharm::test::readFile(p.download("b")), "with cookie");
}

TEST(Session, StopDuringATransferLetsItAndTheRestRun) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(s.connection(),
              {{s.http->url("/slow?size=2000&chunk=500&delay=150"), p.download("slow"), "slow"},
               {s.ftpUrl("prices/version.txt"), p.download("version.txt"), "v"}});
    ToolRun run(p);
    ASSERT_TRUE(waitUntil([&] { return run.view.httpPos > 0; }));
    run.session->StopSession(true);
    EXPECT_TRUE(run.session->Stopped);
    const qsizetype ticks = run.view.elapsed.size();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.elapsed.size(), ticks); // the clock stopped
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, "slow", kConnecting, "v", kAllDone}));
    EXPECT_EQ(QFileInfo(p.download("slow")).size(), 2000);
}

TEST(Session, ResumeDuringATransferDoesNotRunTheJobTwice) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(s.connection(),
              {{s.http->url("/slow?size=2000&chunk=500&delay=150"), p.download("slow"), "slow"}});
    ToolRun run(p);
    ASSERT_TRUE(waitUntil([&] { return run.view.httpPos > 0; }));
    run.session->StopSession(true);
    run.session->ResumeSession();
    EXPECT_FALSE(run.session->Stopped);
    EXPECT_TRUE(run.session->Resumed);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, "slow", kAllDone}));
    EXPECT_EQ(s.http->requests().size(), 1);
    EXPECT_EQ(run.view.elapsed.value(run.view.elapsed.indexOf("00:00:00", 1)), "00:00:00");
}

TEST(Session, StopAndResumeDuringThePauseAfterAFailure) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(s.connection(), {{s.http->url("/status/404"), p.download("a"), "a"},
                               {s.http->url("/files/2048.bin"), p.download("b"), "b"}});
    ToolRun run(p);
    ASSERT_TRUE(waitUntil([&] { return run.view.lines.size() >= 3; }));
    ASSERT_TRUE(run.session->busy()); // the pause is counting
    // The pause goes on through "Прервать"; "Продолжить" meanwhile does not run the failed
    // job a second time.
    run.session->StopSession(true);
    run.session->ResumeSession();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.plainLines(),
              (QStringList{kFound, "a", "HTTP/1.1 404 Not Found", "b", kAllDone}));
    EXPECT_EQ(s.http->requests().size(), 2);
}

TEST(Session, ChunkedReplyWithoutALength) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(s.connection(), {{s.http->url("/chunked?size=70000"), p.download("c"), "c"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.httpMax, -1);
    EXPECT_EQ(run.view.httpPos, 70000);
    EXPECT_EQ(QFileInfo(p.download("c")).size(), 70000);
}

TEST(Session, ClosingDuringATransferEndsItAtOnce) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setJobs(s.connection(), {{s.http->url("/stall"), p.download("price.rar"), "Прайс - лист"},
                               {s.http->url("/files/2048.bin"), p.download("2048.bin"), "x"}});
    ToolRun run(p);
    ASSERT_TRUE(waitUntil([&] { return run.view.httpPos > 0; }));
    run.session->close();
    // The stalled reply would never end: destroying the session returns only because the
    // transfer was ended.
    run.session.reset();
    EXPECT_FALSE(QFileInfo::exists(p.download("price.rar")));
    EXPECT_FALSE(QFileInfo::exists(p.download("2048.bin")));
    EXPECT_EQ(s.http->requests().size(), 1);
}

TEST(Session, PassiveOffUsesActiveMode) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    p.setOptions("[FTP]\r\nPassive=0\r\n");
    p.setJobs(s.connection(), {{s.ftpUrl("prices/version.txt"), p.download("version.txt"), "v"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(pharm::test::readFile(p.download("version.txt")), "3.1\r\n");
    const QStringList cmds = s.ftp->commands();
    EXPECT_TRUE(cmds.filter(QRegularExpression("^(PORT|EPRT) ")).size() == 1)
        << cmds.join('\n').toStdString();
    EXPECT_TRUE(cmds.filter(QRegularExpression("^(PASV|EPSV)")).isEmpty());
}

TEST(Session, ServerWithoutSizeStillDownloads) {
    pharm::test::TempDir root;
    pharm::test::writeFile(root.file("f.bin"), QByteArray(4096, 'f'));
    FtpServer ftp(root.path(), {.noSize = true});
    ASSERT_TRUE(ftp.isRunning()) << ftp.error().toStdString();
    ToolFolder p;
    p.setJobs(ToolFolder::connection("127.0.0.1", ftp.port(), ftp.user(), ftp.password()),
              {{"ftp://127.0.0.1/f.bin", p.download("f.bin"), "f"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(run.view.ftpMax, -1);
    EXPECT_EQ(QFileInfo(p.download("f.bin")).size(), 4096);
}

TEST(Session, AbsoluteAndRelativeFtpPathsGoToTheServerAsTheyAre) {
    Servers s;
    ASSERT_TRUE(s.ok()) << s.why().toStdString();
    ToolFolder p;
    pharm::test::writeFile(s.ftpRoot.file("prices/имя файла#1.txt"), "x");
    // Not a transfer-type suffix of an ftp address: a part of the name like any other.
    pharm::test::writeFile(s.ftpRoot.file("prices/v;type=a"), "line\r\n");
    p.setJobs(s.connection(),
              {{s.ftpUrl("/prices/version.txt"), p.download("v1"), "abs"},
               {s.ftpUrl("prices/имя файла#1.txt"), p.download("имя файла#1.txt"), "odd"},
               {s.ftpUrl("prices/v;type=a"), p.download("v2"), "semicolon"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish()) << run.view.lines.join('\n').toStdString();
    EXPECT_TRUE(s.ftp->commands().contains("RETR /prices/version.txt"))
        << s.ftp->commands().join('\n').toStdString();
    EXPECT_EQ(pharm::test::readFile(p.download("имя файла#1.txt")), "x")
        << run.view.lines.join('\n').toStdString() << s.ftp->commands().join('\n').toStdString();
    EXPECT_EQ(pharm::test::readFile(p.download("v2")), "line\r\n");
}

TEST(Session, HttpJobsReachOnlyWebServers) {
    // A line that names "http://" somewhere is an HTTP job, whatever its address says; the
    // address must not read local files or speak other protocols.
    ToolFolder p;
    pharm::test::writeFile(p.file("secret.txt"), "secret");
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{"file://" + p.file("secret.txt") + "?http://x", p.download("copy.txt"), "f"},
               {"dict://127.0.0.1:1/http://", p.download("dict.txt"), "d"}});
    ToolRun run(p);
    ASSERT_TRUE(run.finish());
    EXPECT_FALSE(QFileInfo::exists(p.download("copy.txt")));
    EXPECT_FALSE(QFileInfo::exists(p.download("dict.txt")));
    const QStringList lines = run.view.plainLines();
    ASSERT_EQ(lines.size(), 6) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines[2].contains("secret"));
    EXPECT_EQ(withoutStatusNotices(p.logEntries()).size(), 2) << p.log().toStdString();
}
