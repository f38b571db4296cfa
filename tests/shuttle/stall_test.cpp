// Servers that stop talking (tests/shuttle/stallserver.py): every road of the transfer tool
// gives up after [FTP] Timeout seconds without a byte, with its line in ftp.log. Two seconds:
// on a reused FTP connection libcurl notices the data connection only after about one.
#include "rig.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;
using namespace pharm::shuttle::test;

namespace {

// These texts are compared whole with the session's output. kAllDone closes the expected list even
// where the download failed, so it marks the end of the job list and not success.
const QString kAllDone = QStringLiteral("T Получены все файлы");
const QString kFound = QStringLiteral("T Найдено активное соединение");
const QString kConnecting = QStringLiteral("Соединяюсь с сервером");
const QString kNoServer = QStringLiteral("Не могу соединиться с сервером");

// Runs the Python server as a child process for as long as the object lives. A server that could
// not be started leaves port_ at 0, which is why every test asserts a port above 0 before using
// it.
class StallServer {
public:
    explicit StallServer(const QString& mode) {
        process_.start(
            QStringLiteral("/usr/bin/python3"),
            {pharm::test::sourceDir() + QStringLiteral("/tests/shuttle/stallserver.py"), mode});
        // The first line the script prints is read as its port. toInt() gives 0 for text that is
        // no number, so a bad first line looks the same to the tests as a failed start.
        if (process_.waitForStarted(10000) && process_.waitForReadyRead(10000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~StallServer() {
        process_.kill();
        // The child has to be gone before process_ is destroyed, because QProcess warns and blocks
        // when it is destroyed with its process still running.
        process_.waitForFinished(5000);
    }
    int port() const { return port_; }

private:
    QProcess process_;
    int port_ = 0;
};

// One complete run of the tool, from start-up until the view is closed. The view is declared
// before the session, so the session is destroyed first, while the view it was given still exists.
struct ToolRun {
    RecordingView view;
    std::unique_ptr<TGetData> session;
    qint64 ms = 0;
    explicit ToolRun(const ToolFolder& p) {
        QElapsedTimer t;
        t.start();
        session = startShuttle(view, fastClock(), p.options());
        // An ASSERT_ macro cannot be used in a constructor, so a run that never closes is only
        // recorded here. The tests therefore assert run.view.closed again before they look at
        // results.
        EXPECT_TRUE(waitUntil([&] { return view.closed; }, 30000));
        ms = t.elapsed();
    }
};

} // namespace

TEST(Stall, EveryRoadGivesUpAfterTheTimeoutWithItsLineInTheLog) {
    // An empty lines list means that the window text is not compared for that mode. The logged
    // text differs by what was known: "0 из ?" when no size was announced, "3000 из 10000" when
    // the transfer broke off midway, and no count at all for ftp-silent.
    struct Case {
        const char* mode;
        bool ftp;
        QStringList lines;
        QString logged; // the failure's log entry
    } cases[] = {
        {"http-silent",
         false,
         {kFound, "Прайс - лист", kNoServer, kAllDone},
         "Нет данных от сервера 2 с, передача прервана: получено 0 из ? байт"},
        {"http-stall",
         false,
         {kFound, "Прайс - лист", kNoServer, kAllDone},
         "Нет данных от сервера 2 с, передача прервана: получено 3000 из 10000 байт"},
        {"ftp-silent",
         true,
         {kFound, kConnecting, kNoServer, kAllDone},
         "Нет данных от сервера 2 с, передача прервана"},
        {"ftp-stall",
         true,
         {},
         "Нет данных от сервера 2 с, передача прервана: получено 3000 из 10000 байт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        StallServer server(c.mode);
        ASSERT_GT(server.port(), 0);
        // A fresh folder for each mode keeps the log to one run, so the count of exactly one entry
        // below holds.
        ToolFolder p;
        p.setOptions("[FTP]\r\nTimeout=2\r\n");
        // The HTTP address carries the server's port itself. The FTP address has none, so there
        // the port reaches the tool only through the connection line passed to setJobs.
        const QString url =
            c.ftp ? QStringLiteral("ftp://127.0.0.1/prices/price.rar")
                  : QStringLiteral("http://127.0.0.1:%1/price.php").arg(server.port());
        p.setJobs(ToolFolder::connection("127.0.0.1", server.port(), "user", "secret"),
                  {{url, p.download("price.rar"), "Прайс - лист"}});
        ToolRun run(p);
        ASSERT_TRUE(run.view.closed);
        // ToolRun waits up to 30 seconds, so a session that closed after 25 would pass the
        // assertion above and fail here.
        EXPECT_LT(run.ms, 20000);
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(run.view.plainLines(), c.lines);
        }
        const QStringList entries = withoutStatusNotices(p.logEntries());
        ASSERT_EQ(entries.size(), 1) << p.log().toStdString();
        EXPECT_EQ(entries[0], c.logged);
        EXPECT_FALSE(QFileInfo::exists(p.download("price.rar")));
        // With a log ending in a line break, the last section is empty and section -2 onwards is
        // the final entry with its break: "a\nb\n" gives "b\n". The format string therefore needs
        // no line break of its own.
        std::printf("%s after %lld ms, ftp.log: %s", c.mode, static_cast<long long>(run.ms),
                    qPrintable(p.log().section('\n', -2)));
    }
}

TEST(Stall, AnUploadWhoseConfirmationNeverComesFailsAndLeavesNoMarker) {
    StallServer server("ftp-stall");
    ASSERT_GT(server.port(), 0);
    ToolFolder p;
    p.setOptions("[FTP]\r\nTimeout=2\r\n");
    pharm::test::writeFile(p.upload("aab0457.dbf"), QByteArray(500, 'd'));
    p.setJobs(ToolFolder::connection("127.0.0.1", server.port(), "user", "secret"),
              {{p.upload("aab0457.dbf"), "ftp://127.0.0.1/in/aab0457.dbf", "заказ"}});
    ToolRun run(p);
    ASSERT_TRUE(run.view.closed);
    const QStringList entries = withoutStatusNotices(p.logEntries());
    ASSERT_EQ(entries.size(), 1) << p.log().toStdString();
    // Unlike the ftp-stall download, which logs 3000 of 10000 bytes, the upload's entry ends
    // without a count.
    EXPECT_EQ(entries[0], "Нет данных от сервера 2 с, передача прервана");
    EXPECT_FALSE(p.marker());
    std::printf("ftp.log (upload): %s", qPrintable(p.log().section('\n', -2)));
}

TEST(Stall, AnHttpDownloadCutShortLogsWhatArrivedOfWhatWasAnnounced) {
    StallServer server("http-cut");
    ASSERT_GT(server.port(), 0);
    // No Timeout is set, so the run is not helped by the two-second limit of the tests above: the
    // cut connection itself has to end the transfer.
    ToolFolder p;
    p.setJobs(ToolFolder::connection("127.0.0.1", server.port(), "user", "secret"),
              {{QStringLiteral("http://127.0.0.1:%1/price.php").arg(server.port()),
                p.download("price.rar"), "Прайс - лист"}});
    ToolRun run(p);
    ASSERT_TRUE(run.view.closed);
    EXPECT_EQ(run.view.plainLines(), (QStringList{kFound, "Прайс - лист", kNoServer, kAllDone}));
    const QStringList entries = withoutStatusNotices(p.logEntries());
    ASSERT_EQ(entries.size(), 1) << p.log().toStdString();
    // Only the start of the entry is fixed, so text after the byte count does not fail the test.
    EXPECT_TRUE(
        entries[0].startsWith("Соединение с сервером прервано: получено 3000 из 10000 байт"))
        << entries[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(p.download("price.rar")));
    std::printf("ftp.log (http-cut): %s", qPrintable(p.log().section('\n', -2)));
}

TEST(Stall, AnFtpDownloadShorterThanAnnouncedIsNoFile) {
    // The server says the transfer went well, but 3000 of the 10000 bytes it announced came.
    StallServer server("ftp-short");
    ASSERT_GT(server.port(), 0);
    ToolFolder p;
    p.setJobs(ToolFolder::connection("127.0.0.1", server.port(), "user", "secret"),
              {{"ftp://127.0.0.1/prices/price.rar", p.download("price.rar"), "Прайс - лист"}});
    ToolRun run(p);
    ASSERT_TRUE(run.view.closed);
    const QStringList entries = withoutStatusNotices(p.logEntries());
    ASSERT_EQ(entries.size(), 1) << p.log().toStdString();
    EXPECT_TRUE(entries[0].contains("получено 3000 из 10000 байт")) << entries[0].toStdString();
    // The server's report of success is not enough: with 7000 announced bytes missing, neither the
    // target file nor the marker may exist.
    EXPECT_FALSE(QFileInfo::exists(p.download("price.rar")));
    EXPECT_FALSE(p.marker());
    std::printf("ftp.log (ftp-short): %s", qPrintable(p.log().section('\n', -2)));
}

TEST(Stall, TheDefaultTimeoutIsTwoMinutesAndCloseStillEndsAStallAtOnce) {
    StallServer server("http-silent");
    ASSERT_GT(server.port(), 0);
    ToolFolder p;
    p.setJobs(ToolFolder::connection("127.0.0.1", server.port(), "user", "secret"),
              {{QStringLiteral("http://127.0.0.1:%1/price.php").arg(server.port()),
                p.download("price.rar"), "Прайс - лист"}});
    RecordingView view;
    // ToolRun is not used here because its constructor would wait for the session to close, while
    // this test needs the session still waiting.
    std::unique_ptr<TGetData> session = startShuttle(view, fastClock(), p.options());
    // Without [FTP] Timeout the reply is waited for well past a few seconds.
    spin(3000);
    EXPECT_FALSE(view.closed);
    QElapsedTimer t;
    // The timer covers both close() and the destructor, so a wait for the stalled transfer in
    // either one counts against the limit.
    t.start();
    session->close();
    session.reset();
    EXPECT_LT(t.elapsed(), 3000);
    // Closing during a stall is not a failure of the transfer, so it leaves no entry in the log.
    EXPECT_TRUE(withoutStatusNotices(p.logEntries()).isEmpty()) << p.log().toStdString();
}
