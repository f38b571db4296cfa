// The tool's start-up and its error rules, and the seam to the dial-up side.
#include "rig.h"
#include "servers.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;
using namespace pharm::shuttle::test;
using pharm::test::HttpServer;

namespace {

// Starts with its own line break, so after a log that ends in "\r\n" it leaves an empty line
// before the 61 dashes.
const QString kSeparator = "\r\n" + QString(61, '-') + "\r\n";

// Serves a folder holding a.txt. The folder is declared before the server and so outlives it, and
// the file is written before the server starts.
struct Http {
    pharm::test::TempDir root;
    std::unique_ptr<HttpServer> server;
    Http() {
        pharm::test::writeFile(root.file("a.txt"), "a");
        server = std::make_unique<HttpServer>(root.path());
    }
};

// The dial-up side as the session sees it, scripted: it records the session's calls and, when
// told, brings "the line" up.
class RecordingDialUp : public DialUp {
public:
    // Host, clock and call list are held by reference and must outlive this object. The tests
    // declare the list before the session, so it can still be read after the session has finished.
    RecordingDialUp(dialup::DialUpHost& host, const Clock& clock, QStringList& calls, bool active)
        : host_(host)
        , clock_(clock)
        , calls_(calls)
        , active_(active) {}
    // The scripted answer chooses the path: true lets the jobs run at once, false makes the
    // session go on to beginDial().
    bool findActiveConnection() override {
        calls_ << "find";
        return active_;
    }
    // Returns before the line is up; the rest happens in the timer's callback. The timer belongs
    // to this object, and a second dial replaces it, as happens when a stopped session is resumed.
    void beginDial() override {
        calls_ << "dial";
        host_.appendLine(QStringLiteral("dialing"));
        host_.playTelephone();
        // The line comes up a few ticks later.
        up_ = clock_.createTimer(1000, true);
        up_->onTimeout = [this] {
            host_.setSpeedText(QStringLiteral("    33.6 kbps"));
            host_.writeLog(QStringLiteral("connected"));
            // A stop does not cancel the timer, so the line can still come up afterwards. This
            // check is what keeps the job from starting in a stopped session.
            if (!host_.stopped())
                host_.runCurrentJob();
        };
        up_->start();
    }
    // The flag is kept in the recorded word, so a test can tell a stop that also hangs up from a
    // plain one.
    void stopSession(bool hangUp) override { calls_ << (hangUp ? "stop+hangup" : "stop"); }
    void resumeSession() override { calls_ << "resume"; }
    void hangUp() override { calls_ << "hangup"; }

private:
    dialup::DialUpHost& host_;
    const Clock& clock_;
    QStringList& calls_;
    bool active_;
    std::unique_ptr<Clock::Timer> up_;
};

} // namespace

TEST(Startup, MissingJobFileShowsNothingToDo) {
    ToolFolder p;
    RecordingView view;
    auto session = startShuttle(view, fastClock(), p.options());
    // A missing job file gives no session at all, while the faulty files in the next test do give
    // one that shows its message.
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(view.lines, QStringList{"Нечего получать"});
    EXPECT_FALSE(view.stopEnabled);
    EXPECT_FALSE(view.resumeEnabled);
    // Gives the fast clock time to tick, as an empty elapsed list would prove nothing straight
    // after the start.
    spin(100);
    EXPECT_TRUE(view.elapsed.isEmpty());                // no clock
    EXPECT_FALSE(QFileInfo::exists(p.file("ftp.log"))); // and no separator
}

TEST(Startup, FaultyJobFilesStopWithAMessageAndRunNothing) {
    Http http;
    ASSERT_TRUE(http.server->isRunning()) << http.server->error().toStdString();
    // The job itself is valid and points at a running server, so if it were run by mistake the
    // request would show up in the server's list.
    const QString job = encodeFieldList({http.server->url("/files/a.txt"), "/tmp/never", "a"});
    // The first text lacks the comma after the password, so it has four fields where the
    // connection line needs five, the last of which may be empty. The second has the letter l in
    // the port. The third has a job line of two fields instead of three.
    const struct {
        QString text;
        const char* says;
    } cases[] = {
        {"h,21,u,p\r\n" + job + "\r\n", "поле"},
        {"h,2l,u,p,\r\n" + job + "\r\n", "2l"},
        // A short job line stops even the jobs before it.
        {"h,21,u,p,\r\n" + job + "\r\nhttp://127.0.0.1/b,/tmp/b\r\n", "строке 3"},
    };
    for (const auto& c : cases) {
        ToolFolder p;
        pharm::test::writeFile(p.file("ftp.log"), "before\r\n");
        // Written directly and not through setJobs(), since the text must stay malformed. The file
        // is in code page 1251.
        pharm::test::writeFile(p.file("Files.ftp"), cp1251::encode(c.text));
        RecordingView view;
        auto session = startShuttle(view, fastClock(), p.options());
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(view.lines.size(), 1) << c.text.toStdString();
        EXPECT_TRUE(view.lines[0].contains(QString::fromUtf8(c.says)))
            << view.lines[0].toStdString();
        spin(100);
        EXPECT_TRUE(view.elapsed.isEmpty());
        // The separator is added behind the text already in the log, so the start-up appends and
        // does not truncate. The message itself goes to the window and not to the log.
        EXPECT_EQ(p.log(), "before\r\n" + kSeparator);
        EXPECT_FALSE(view.closed);
    }
    EXPECT_TRUE(http.server->requests().isEmpty());
}

TEST(Startup, UnwritableLogStopsTheStartUp) {
    Http http;
    ToolFolder p;
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{http.server->url("/files/a.txt"), p.download("a.txt"), "a"}});
    StartupOptions o = p.options();
    // The folder does not exist, so ftp.log cannot be created in it. The start-up must name that
    // file in its message and leave the valid job alone.
    o.workDir = p.file("no/such/folder");
    RecordingView view;
    auto session = startShuttle(view, fastClock(), o);
    ASSERT_EQ(view.lines.size(), 1);
    EXPECT_TRUE(view.lines[0].contains("ftp.log")) << view.lines[0].toStdString();
    spin(100);
    EXPECT_TRUE(http.server->requests().isEmpty());
}

TEST(Startup, LineOneOnlyKeepsTheClockRunningAndTheWindowOpen) {
    ToolFolder p;
    // A connection line without jobs is a valid file: no message is shown, but there is nothing
    // whose completion would close the window.
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"), {});
    RecordingView view;
    auto session = startShuttle(view, fastClock(), p.options());
    ASSERT_NE(session, nullptr);
    // Waits for at least four ticks and compares the first three, so further ticks arriving
    // meanwhile do not matter. The first value shown is zero, not one second.
    ASSERT_TRUE(waitUntil([&] { return view.elapsed.size() >= 4; }));
    EXPECT_EQ(view.elapsed.mid(0, 3), (QStringList{"00:00:00", "00:00:01", "00:00:02"}));
    EXPECT_TRUE(view.lines.isEmpty());
    EXPECT_FALSE(view.closed);
    EXPECT_EQ(p.log(), kSeparator);
}

TEST(Startup, JobFileFromTheArgumentAndSettingsFoundInAnyCase) {
    Http http;
    ASSERT_TRUE(http.server->isRunning()) << http.server->error().toStdString();
    ToolFolder p;
    // On a file system that tells case apart, the usual name has to go first, or the tool could
    // read that file instead of the upper-case one.
    QFile::remove(p.file("Options.ini"));
    // Upper-case names on disk, as a copy from another system may leave them.
    pharm::test::writeFile(p.file("OPTIONS.INI"), "t\r\n[Dial]\r\nDirectConnect=0\r\n");
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{http.server->url("/files/a.txt"), p.download("a.txt"), "a"}});
    // Once renamed, no job file is left under the default name, so a session can only come from
    // the path given as the argument.
    QFile::rename(p.file("Files.ftp"), p.file("other jobs.ftp"));
    StartupOptions o = p.options();
    o.jobFileArg = p.file("other jobs.ftp");
    // DirectConnect=0 was read: the program's dial-up side dials, on a line that refuses, so
    // nothing runs.
    qputenv("PHARM_DIALUP_SCRIPT", "refused");
    o.dialUpFactory = defaultDialUpFactory();
    RecordingView view;
    auto session = startShuttle(view, fastClock(), o);
    // The environment belongs to the whole process, so the variable is removed before any
    // assertion can leave the test and pass it on to later ones.
    qunsetenv("PHARM_DIALUP_SCRIPT");
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->DirectConnect);
    // The settings name no number of attempts, so 50 is the default. The lines are compared
    // without waiting, which means the refusal was already reported while startShuttle() ran.
    EXPECT_EQ(view.plainLines(),
              (QStringList{"T Устанавливаем соединение с интернетом", "Попытка 1 из 50",
                           "Не могу установить соединение с интернетом"}));
    spin(100);
    EXPECT_TRUE(http.server->requests().isEmpty());

    // A blank argument means the default job file.
    o.jobFileArg = "  ";
    EXPECT_EQ(jobFilePathFor(o), p.file("Files.ftp"));
}

TEST(DialUpSeam, ActiveConnectionRunsTheJobsAndLeavesTheLineUp) {
    Http http;
    ASSERT_TRUE(http.server->isRunning()) << http.server->error().toStdString();
    ToolFolder p;
    // Each value differs from what a default is likely to hit by chance, and the password is
    // stored scrambled. The checks on "seen" below show it arriving in plain form, comma included.
    p.setOptions("[Dial]\r\nDirectConnect=0\r\nDialAttempsCount=7\r\nPauseAfterDial=2\r\n"
                 "MyParams=1\r\nUser=dialer\r\nPass=" +
                 ScramblePassword("dial,pass") + "\r\n");
    // The fifth field of the connection line is the name of the dial-up entry, which the factory
    // receives as seen.entry.
    p.setJobs({"h", "21", "u", ScramblePassword("p"), "Мой провайдер"},
              {{http.server->url("/files/a.txt"), p.download("a.txt"), "a"}});
    QStringList calls;
    DialSettings seen;
    StartupOptions o = p.options();
    o.dialUpFactory = [&](dialup::DialUpHost& host, const Clock& clock,
                          const DialSettings& s) -> std::unique_ptr<DialUp> {
        // Copied, because the settings are checked only after the session has closed.
        seen = s;
        return std::make_unique<RecordingDialUp>(host, clock, calls, true);
    };
    RecordingView view;
    auto session = startShuttle(view, fastClock(), o);
    ASSERT_TRUE(waitUntil([&] { return view.closed; }));
    EXPECT_EQ(seen.entry, "Мой провайдер");
    EXPECT_EQ(seen.maxAttempts, 7);
    EXPECT_EQ(seen.pauseAfterDial, 2);
    EXPECT_TRUE(seen.myParams);
    EXPECT_EQ(seen.user, "dialer");
    EXPECT_EQ(seen.password, "dial,pass");
    EXPECT_EQ(view.plainLines(),
              (QStringList{"T Найдено активное соединение", "a", "T Получены все файлы"}));
    // Hanging up leaves a connection the tool did not dial alone; that is the dial-up side's.
    EXPECT_EQ(calls, (QStringList{"find", "hangup"}));
}

TEST(DialUpSeam, DialingRunsTheCurrentJobOnceTheLineIsUp) {
    Http http;
    ASSERT_TRUE(http.server->isRunning()) << http.server->error().toStdString();
    ToolFolder p;
    p.setOptions("[Dial]\r\nDirectConnect=0\r\n");
    // The callback calls runCurrentJob() once, yet both "a" and "b" are expected: after the first
    // job the session moves on to the next by itself.
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{http.server->url("/files/a.txt"), p.download("a.txt"), "a"},
               {http.server->url("/files/a.txt"), p.download("b.txt"), "b"}});
    QStringList calls;
    StartupOptions o = p.options();
    o.dialUpFactory = [&](dialup::DialUpHost& host, const Clock& clock,
                          const DialSettings&) -> std::unique_ptr<DialUp> {
        return std::make_unique<RecordingDialUp>(host, clock, calls, false);
    };
    RecordingView view;
    auto session = startShuttle(view, fastClock(), o);
    ASSERT_TRUE(waitUntil([&] { return view.closed; }));
    EXPECT_EQ(view.plainLines(), (QStringList{"dialing", "a", "b", "T Получены все файлы"}));
    EXPECT_TRUE(view.events.contains(QStringLiteral("play:%1").arg(int(Animation::Telephone))));
    EXPECT_EQ(view.speed, "    33.6 kbps");
    // The entry written by the dial-up side through the host ends up in the same ftp.log as the
    // session's own.
    EXPECT_EQ(p.logEntries().filter("connected").size(), 1);
    // With no active connection found, the session dials, and it hangs up once the last job is
    // done.
    EXPECT_EQ(calls, (QStringList{"find", "dial", "hangup"}));
}

TEST(DialUpSeam, StopAndResumeReachTheDialUpSide) {
    Http http;
    ASSERT_TRUE(http.server->isRunning()) << http.server->error().toStdString();
    ToolFolder p;
    p.setOptions("[Dial]\r\nDirectConnect=0\r\n");
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{http.server->url("/files/a.txt"), p.download("a.txt"), "a"}});
    QStringList calls;
    StartupOptions o = p.options();
    o.dialUpFactory = [&](dialup::DialUpHost& host, const Clock& clock,
                          const DialSettings&) -> std::unique_ptr<DialUp> {
        return std::make_unique<RecordingDialUp>(host, clock, calls, false);
    };
    RecordingView view;
    auto session = startShuttle(view, fastClock(), o);
    // "Прервать" while dialing: the line comes up but the stopped session runs nothing.
    session->StopSession(true);
    // Long enough for the pending timer to bring the line up, so the missing "a" shows that the
    // stop held and not that the test looked too early.
    spin(150);
    EXPECT_EQ(view.plainLines(), QStringList{"dialing"});
    // "Продолжить" searches and dials again, without the "found" line.
    session->ResumeSession();
    ASSERT_TRUE(waitUntil([&] { return view.closed; }));
    EXPECT_EQ(view.plainLines(), (QStringList{"dialing", "dialing", "a", "T Получены все файлы"}));
    // Resuming first tells the dial-up side and then repeats the search, which again finds nothing
    // and leads to the second dial. The final hangup comes from the finished job list.
    EXPECT_EQ(calls,
              (QStringList{"find", "dial", "stop+hangup", "resume", "find", "dial", "hangup"}));
}

TEST(DialUpSeam, ClosingTheWindowHangsUp) {
    ToolFolder p;
    p.setOptions("[Dial]\r\nDirectConnect=0\r\n");
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"), {{"http://127.0.0.1:1/x", "/tmp/x", "x"}});
    QStringList calls;
    StartupOptions o = p.options();
    o.dialUpFactory = [&](dialup::DialUpHost& host, const Clock& clock,
                          const DialSettings&) -> std::unique_ptr<DialUp> {
        return std::make_unique<RecordingDialUp>(host, clock, calls, false);
    };
    RecordingView view;
    auto session = startShuttle(view, fastClock(), o);
    // The window is closed while the line is still being dialled. The session then calls hangUp()
    // first and stopSession(true) after it, and the test fixes that order.
    session->close();
    EXPECT_EQ(calls, (QStringList{"find", "dial", "hangup", "stop+hangup"}));
    spin(150);
    EXPECT_EQ(view.plainLines(), QStringList{"dialing"}); // nothing ran after closing
}
