// The real Shuttle program, run as the client runs it: from its own program folder, which is
// also its working folder, with Files.ftp and Options.ini beside it.
#include "rig.h"
#include "servers.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle::test;

namespace {

struct Installed {
    ToolFolder program;
    bool copied = false;
    Installed() {
        const QString exe = program.file(QStringLiteral("Shuttle"));
        copied = QFile::copy(pharm::test::binDir() + QStringLiteral("/Shuttle"), exe);
    }
    // Runs the program to its end; its exit code, or -1 when it did not end in time.
    int run(const QStringList& args = {}, int ms = 60000) {
        QProcess p;
        p.setProgram(program.file(QStringLiteral("Shuttle")));
        p.setArguments(args);
        p.setWorkingDirectory(program.dir());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start();
        if (!p.waitForStarted(10000))
            return -2;
        if (!p.waitForFinished(ms)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }
};

} // namespace

TEST(Program, SendsOrdersAndFetchesThePriceListThenEnds) {
    pharm::test::TempDir ftpRoot, httpRoot;
    QDir().mkpath(ftpRoot.file("in"));
    pharm::test::writeFile(httpRoot.file("price.rar"), QByteArray(70000, 'r'));
    pharm::test::FtpServer ftp(ftpRoot.path());
    pharm::test::HttpServer http(httpRoot.path());
    ASSERT_TRUE(ftp.isRunning()) << ftp.error().toStdString();
    ASSERT_TRUE(http.isRunning()) << http.error().toStdString();

    Installed tool;
    ASSERT_TRUE(tool.copied);
    ToolFolder& p = tool.program;
    pharm::test::writeFile(p.upload("A1.dbf"), QByteArray(1234, 'd'));
    p.setJobs(ToolFolder::connection("127.0.0.1", ftp.port(), ftp.user(), ftp.password()),
              {{p.upload("A1.dbf"), "ftp://127.0.0.1/in/A1.dbf", "заказ"},
               {http.url("/files/price.rar?user=1&pass=" + ftp.password()), p.download("price.rar"),
                "Прайс - лист"},
               {http.url("/status/404?pass=" + ftp.password()), p.download("version.txt"),
                "проверка обновлений"}});
    ASSERT_EQ(tool.run(), 0);
    EXPECT_TRUE(p.marker());
    EXPECT_EQ(pharm::test::readFile(ftpRoot.file("in/A1.dbf")), QByteArray(1234, 'd'));
    EXPECT_EQ(QFileInfo(p.download("price.rar")).size(), 70000);
    EXPECT_FALSE(QFileInfo::exists(p.download("version.txt")));
    // The log lies in the working folder and holds the failure, but no password.
    const QString log = p.log();
    EXPECT_TRUE(log.startsWith("\r\n" + QString(61, '-') + "\r\n")) << log.toStdString();
    EXPECT_EQ(withoutStatusNotices(p.logEntries()), QStringList{"HTTP/1.1 404 Not Found"});
    EXPECT_FALSE(log.contains(ftp.password()));
}

TEST(Program, TakesTheJobFileFromItsArgument) {
    pharm::test::TempDir httpRoot;
    pharm::test::writeFile(httpRoot.file("a.txt"), "a");
    pharm::test::HttpServer http(httpRoot.path());
    ASSERT_TRUE(http.isRunning()) << http.error().toStdString();
    Installed tool;
    ASSERT_TRUE(tool.copied);
    ToolFolder& p = tool.program;
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{http.url("/files/a.txt"), p.download("a.txt"), "a"}});
    const QString other = p.tmp.file("elsewhere.ftp");
    ASSERT_TRUE(QFile::rename(p.file("Files.ftp"), other));
    ASSERT_EQ(tool.run({other}), 0);
    EXPECT_EQ(pharm::test::readFile(p.download("a.txt")), "a");
    EXPECT_FALSE(p.marker());
}
