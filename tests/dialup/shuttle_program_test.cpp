// Shuttle run as a program without a permanent line, on the scripted line: it gets on line,
// runs its jobs against a real FTP server on 127.0.0.1, hangs up what it dialed and ends.
#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/scramble.h"
#include "servers.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <vector>

using namespace pharm;

namespace {

// Fields are joined by encodeFieldList first and only then turned into Windows-1251 bytes, so
// Cyrillic names reach Shuttle as single bytes. The CRLF ends the record; Files.ftp is built by
// concatenating these lines.
QByteArray jobLine(const QStringList& fields) {
    return cp1251::encode(encodeFieldList(fields)) + "\r\n";
}

} // namespace

TEST(ShuttleProgram, GetsOnLineRunsTheJobsAndHangsUp) {
    struct Case {
        const char* name;
        const char* script;
        QStringList trace; // what the scripted line reports, in order
        bool busyLogged;
    };
    const std::vector<Case> cases = {
        {"dials past a busy line",
         "busy,connect:1,speed:57600",
         {"dialing \"Мой провайдер\": busy", "\"Мой провайдер\" failed: 676",
          "dialing \"Мой провайдер\": connect", "\"Мой провайдер\" is up",
          "\"Мой провайдер\" hung up"},
         true},
        {"uses the active connection and leaves it up", "active:Мой провайдер", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir program;
        test::TempDir served;
        // Each case runs its own copy of Shuttle in a fresh folder with its settings and jobs
        // beside it, so an `ok` or ftp.log left by one case cannot satisfy the checks of the next.
        ASSERT_TRUE(QFile::copy(test::binDir() + "/Shuttle", program.file("Shuttle")));
        test::writeFile(served.file("price.txt"), "прайс-лист\r\n");
        test::FtpServer ftp(served.path());
        ASSERT_TRUE(ftp.isRunning()) << ftp.error().toStdString();

        test::writeFile(program.file("Options.ini"),
                        "FTP\r\n[Dial]\r\nDirectConnect=0\r\nDialAttempsCount=3\r\n"
                        "PauseAfterDial=1\r\n");
        test::writeFile(program.file("order.dbf"), "order");
        const QString url = "ftp://127.0.0.1/";
        // The first line describes the connection: host, port, user, scrambled password and the
        // name to dial. The lines after it are jobs of source, target and caption, and the side
        // that holds the URL decides the direction: price.txt comes down, order.dbf goes up. The
        // URLs carry no port, since the server's free port stands in the first line.
        test::writeFile(program.file("Files.ftp"),
                        jobLine({"127.0.0.1", QString::number(ftp.port()), ftp.user(),
                                 ScramblePassword(ftp.password()), "Мой провайдер"}) +
                            jobLine({url + "price.txt", program.file("price.txt"), "прайс"}) +
                            jobLine({program.file("order.dbf"), url + "order.dbf", "заказ"}));

        QProcess shuttle;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PHARM_DIALUP_SCRIPT", c.script);
        shuttle.setProcessEnvironment(env);
        shuttle.setWorkingDirectory(program.path());
        shuttle.start(program.file("Shuttle"), {});
        ASSERT_TRUE(shuttle.waitForStarted(10000));
        ASSERT_TRUE(shuttle.waitForFinished(120000)) << "Shuttle did not end by itself";
        EXPECT_EQ(shuttle.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(shuttle.exitCode(), 0);

        EXPECT_EQ(test::readFile(program.file("price.txt")), "прайс-лист\r\n");
        EXPECT_EQ(test::readFile(served.file("order.dbf")), "order");
        EXPECT_TRUE(QFileInfo::exists(program.file("ok")));
        EXPECT_EQ(ftp.count("USER"), 1) << "both jobs on one login";

        QStringList trace;
        // Standard error may hold other output too, so only lines with the 15-character prefix
        // "scripted line: " count, and mid(15) cuts it off. "scripted line: dialing X" becomes
        // "dialing X". The second case expects an empty list: nothing dialed and nothing hung up.
        for (const QString& line : QString::fromUtf8(shuttle.readAllStandardError()).split('\n'))
            if (line.startsWith("scripted line: "))
                trace << line.mid(15);
        EXPECT_EQ(trace, c.trace);
        const QString log = cp1251::decode(test::readFile(program.file("ftp.log")));
        // Compared for equality, so the second case also proves that no busy line was logged.
        EXPECT_EQ(log.contains(" | The line is busy (scripted line)"), c.busyLogged)
            << log.toStdString();
    }
}
