/*
 * Drives DialPolicy through whole dial sessions in simulated time: a scripted line supplies the
 * outcomes, a manual clock that starts at 9:00:00 supplies the seconds, and a recording host keeps
 * what the policy shows, logs and runs. A test builds a Rig from a script, calls start, moves the
 * clock and compares the records. Line, host and policy share that one clock, so the expected
 * times are exact to the second. The last test covers the script parser and the line without the
 * policy.
 */
#include "pharm/clock.h"
#include "pharm/dialup/dialpolicy.h"
#include "pharm/dialup/scripteddialup.h"

#include "pharm/format.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pharm;
using namespace pharm::dialup;

void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Lines carry the time of day in the user's long time format.
QString t(const char* hms) {
    // Goes through formatLongTime instead of spelling the text out, so the expectations hold
    // whatever the long time format is.
    return formatLongTime(QTime::fromString(hms, "H:mm:ss"));
}

// The transfer session as the policy sees it: a message area, a log and the jobs it ran.
struct Session : DialUpHost {
    explicit Session(ManualClock& c)
        : clock(c) {}
    void appendLine(const QString& line) override {
        lines << line;
        history << "+" + line;
    }
    // lines holds the message area as it stands, while history keeps each write: + for a new line,
    // = for one that overwrites. With nothing to overwrite, the text becomes the first line.
    void replaceLastLine(const QString& line) override {
        if (lines.isEmpty())
            lines << line;
        else
            lines.last() = line;
        history << "=" + line;
    }
    void writeLog(const QString& text) override { log << text; }
    void setSpeedText(const QString& text) override { speed = text; }
    void playTelephone() override { ++telephone; }
    bool stopped() const override { return stopPressed; }
    // Runs nothing and notes the simulated time, so a test can check the second at which a job
    // started.
    void runCurrentJob() override { jobs << clock.now().time().toString("H:mm:ss"); }

    ManualClock& clock;
    QStringList lines, history, log, jobs;
    QString speed;
    int telephone = 0;
    bool stopPressed = false;
};

// Members are built in declaration order, not in that of the initializer list, so clock has to
// stay first and policy last: each is handed objects declared above it.
struct Rig {
    explicit Rig(const QString& script, const QString& entry = "Провайдер")
        : line(parse(script), clock)
        , session(clock)
        , policy(line, session, clock) {
        line.SetEntry(entry);
    }
    // EXPECT_TRUE does not leave the function, so a script that fails to parse fails the test and
    // the empty script lets the constructor finish.
    static ScriptedDialUp::Script parse(const QString& text) {
        QString error;
        auto s = ScriptedDialUp::parse(text, &error);
        EXPECT_TRUE(s) << error.toStdString();
        return s.value_or(ScriptedDialUp::Script{});
    }
    // StartSession without a permanent line: search, then dial when nothing was found.
    void start() {
        if (!policy.findActiveConnection())
            policy.beginDial();
    }
    // advance takes milliseconds. One long step still runs the ticks in between at their own
    // times: after seconds(20) the history holds each countdown value and a redial stamped
    // 9:00:11.
    void seconds(int n) { clock.advance(n * 1000); }

    ManualClock clock;
    ScriptedDialUp line;
    Session session;
    DialPolicy policy;
};

const QString kStart = t("9:00:00") + " Устанавливаем соединение с интернетом";
const QString kGiveUp = "Не могу установить соединение с интернетом";

} // namespace

// Plays each script to its end. A step without a number takes one second and a redial comes ten
// seconds after a failure, so busy,busy,connect fails at 9:00:01 and 9:00:12, redials at 9:00:11
// and 9:00:22 and connects at 9:00:23. The last step repeats: a lone fail serves two attempts.
TEST(DialPolicy, ScriptedOutcomes) {
    struct Case {
        const char* name;
        const char* script;
        int maxAttempts;
        // The countdown runs from this value to 0 and the job starts one second after the 0:
        // connected at 9:00:02 with 3, it starts at 9:00:06. Zero or less starts it at once.
        int pauseAfterDial;
        QStringList lines; // the message area after two minutes
        // One entry for each failed or refused attempt; a connection adds none.
        int logEntries;
        QStringList jobs; // when the first job started
        int dials;
    };
    const std::vector<Case> cases = {
        {"one attempt gives up at once",
         "busy",
         1,
         0,
         {kStart, "Попытка 1 из 1", "Линия занята", kGiveUp},
         1,
         {},
         1},
        {"zero attempts still dial once",
         "notone",
         0,
         0,
         {kStart, "Попытка 1 из 0", "Нет гудка в линии", kGiveUp},
         1,
         {},
         1},
        {"negative attempts still dial once",
         "fail",
         -3,
         0,
         {kStart, "Попытка 1 из -3", kGiveUp},
         1,
         {},
         1},
        {"busy, busy, connected",
         "busy,busy,connect",
         50,
         0,
         {kStart, "Попытка 1 из 50", "Линия занята", t("9:00:11") + " Попытка 2 из 50",
          "Линия занята", t("9:00:22") + " Попытка 3 из 50",
          t("9:00:23") + " Соединение установлено"},
         2,
         {"9:00:23"},
         3},
        {"no tone, then connected on the last attempt",
         "notone:2,connect:4",
         2,
         0,
         {kStart, "Попытка 1 из 2", "Нет гудка в линии", t("9:00:12") + " Попытка 2 из 2",
          t("9:00:16") + " Соединение установлено"},
         1,
         {"9:00:16"},
         2},
        {"other failures use up the attempts",
         "fail",
         2,
         0,
         {kStart, "Попытка 1 из 2", t("9:00:11") + " Попытка 2 из 2", kGiveUp},
         2,
         {},
         2},
        {"settling for three seconds",
         "connect:2",
         50,
         3,
         {kStart, "Попытка 1 из 50", t("9:00:02") + " Соединение установлено",
          "Ожидание полного соединения: 0"},
         0,
         {"9:00:06"},
         1},
        {"a negative settling time does not wait",
         "connect:2",
         50,
         -1,
         {kStart, "Попытка 1 из 50", t("9:00:02") + " Соединение установлено"},
         0,
         {"9:00:02"},
         1},
        // A refused request is followed by nothing: give up with the reason in the log rather
        // than show the attempt for ever.
        {"refused at once", "refused", 50, 0, {kStart, "Попытка 1 из 50", kGiveUp}, 1, {}, 1},
        {"refused on a redial",
         "busy,refused",
         50,
         0,
         {kStart, "Попытка 1 из 50", "Линия занята", t("9:00:11") + " Попытка 2 из 50", kGiveUp},
         2,
         {},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.script);
        rig.policy.MaxAttempts = c.maxAttempts;
        rig.policy.PauseAfterDial = c.pauseAfterDial;
        rig.start();
        // The longest script is over at 9:00:23, so a stray redial or job after the end would show
        // up below.
        rig.seconds(120);
        EXPECT_EQ(rig.session.lines, c.lines);
        EXPECT_EQ(rig.session.log.size(), c.logEntries) << rig.session.log.join('|').toStdString();
        EXPECT_EQ(rig.session.jobs, c.jobs);
        EXPECT_EQ(rig.line.dialCount(), c.dials);
        // The sound belongs to the session, not to the attempt: three dials still play it once.
        EXPECT_EQ(rig.session.telephone, 1);
        EXPECT_EQ(rig.policy.phase() == DialPolicy::Phase::GivenUp, c.jobs.isEmpty());
    }
}

// Checks the writes, not just the final lines. The pause adds an empty line, overwrites it each
// second from 9 to 0, and the redial overwrites the 0. The settling countdown adds its first value
// as a new line and so leaves the connection message in place.
TEST(DialPolicy, CountdownsOverwriteTheLastLine) {
    Rig rig("busy,connect");
    rig.policy.PauseAfterDial = 3;
    rig.start();
    rig.seconds(1);
    EXPECT_EQ(rig.session.log, QStringList{"The line is busy (scripted line)"});
    rig.seconds(5);
    EXPECT_EQ(rig.session.lines.last(), "Пауза между звонками 5");
    rig.seconds(20);
    const QStringList expected = {
        "+" + kStart,
        "+Попытка 1 из 50",
        "+Линия занята",
        "+",
        "=Пауза между звонками 9",
        "=Пауза между звонками 8",
        "=Пауза между звонками 7",
        "=Пауза между звонками 6",
        "=Пауза между звонками 5",
        "=Пауза между звонками 4",
        "=Пауза между звонками 3",
        "=Пауза между звонками 2",
        "=Пауза между звонками 1",
        "=Пауза между звонками 0",
        "=" + t("9:00:11") + " Попытка 2 из 50",
        "+" + t("9:00:12") + " Соединение установлено",
        "+Ожидание полного соединения: 3",
        "=Ожидание полного соединения: 2",
        "=Ожидание полного соединения: 1",
        "=Ожидание полного соединения: 0",
    };
    EXPECT_EQ(rig.session.history, expected);
    EXPECT_EQ(rig.session.jobs, QStringList{"9:00:16"});
}

TEST(DialPolicy, ActiveConnectionSearch) {
    struct Case {
        const char* name;
        const char* script;
        bool found;
    };
    const std::vector<Case> cases = {
        {"the entry is connected", "active:Провайдер", true},
        {"another entry is connected", "active:Соседи", false},
        {"names differ in letter case only", "active:провайдер", false},
        {"one of several", "active:Соседи,active:Провайдер", true},
        {"nothing is connected", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.script);
        EXPECT_EQ(rig.policy.findActiveConnection(), c.found);
        EXPECT_EQ(rig.policy.Handle.isEmpty(), !c.found);
    }

    // A found connection is used as it is: nothing dialed, nothing hung up after the jobs.
    Rig rig("active:Провайдер");
    rig.start();
    rig.seconds(30);
    // hangUp drops a line the policy dialed itself, so the count stays 0 here and reaches 1 for
    // the dialed line below.
    rig.policy.hangUp();
    EXPECT_EQ(rig.line.dialCount(), 0);
    EXPECT_EQ(rig.line.droppedCount(), 0);
    EXPECT_TRUE(rig.session.lines.isEmpty());

    // Another entry's connection is ignored and the tool dials its own.
    Rig other("active:Соседи,connect");
    other.start();
    other.seconds(1);
    EXPECT_EQ(other.line.dialCount(), 1);
    EXPECT_EQ(other.session.jobs, QStringList{"9:00:01"});
    other.policy.hangUp();
    EXPECT_EQ(other.line.droppedCount(), 1);
}

// Stopping freezes the countdown, here at 6 after five seconds. The busy attempt has already moved
// the counter to 2, and the resumed session begins there.
TEST(DialPolicy, StopDuringThePauseAndResume) {
    Rig rig("busy,busy,connect");
    rig.start();
    rig.seconds(5);
    ASSERT_EQ(rig.session.lines.last(), "Пауза между звонками 6");
    rig.session.stopPressed = true;
    rig.policy.stop(true);
    rig.seconds(60);
    EXPECT_EQ(rig.session.lines.last(), "Пауза между звонками 6");
    EXPECT_EQ(rig.line.dialCount(), 1);

    // "Продолжить" searches again and dials with the attempt counter where it stood.
    rig.session.stopPressed = false;
    rig.session.lines.clear();
    rig.start();
    EXPECT_EQ(
        rig.session.lines,
        QStringList({t("9:01:05") + " Устанавливаем соединение с интернетом", "Попытка 2 из 50"}));
    // Resumed at 9:01:05 and busy at 9:01:06, the line shows 1 at 9:01:15, is redialed at 9:01:16
    // and connects at 9:01:17. A pause carried on from the old 6 would redial earlier.
    rig.seconds(1);
    // The pause after the resumed attempt lasts the full ten seconds.
    rig.seconds(9);
    EXPECT_EQ(rig.session.lines.last(), "Пауза между звонками 1");
    rig.seconds(2);
    EXPECT_EQ(rig.session.lines.last(), t("9:01:17") + " Соединение установлено");
    EXPECT_EQ(rig.session.jobs, QStringList{"9:01:17"});
}

// In the first half the busy signal due at 9:00:03 reaches a policy that is already stopped, so
// the counter stays at 1. In the next test the failure comes before the stop and does count.
TEST(DialPolicy, ErrorsWhileStoppedAreIgnored) {
    // Stopped without hanging up: the failure that still arrives counts for nothing.
    Rig rig("busy:3");
    rig.start();
    rig.seconds(1);
    rig.session.stopPressed = true;
    rig.policy.stop(false);
    rig.seconds(30);
    EXPECT_EQ(rig.session.lines, QStringList({kStart, "Попытка 1 из 50"}));
    EXPECT_TRUE(rig.session.log.isEmpty());
    EXPECT_EQ(rig.policy.AttemptNumber, 1);
    EXPECT_EQ(rig.line.dialCount(), 1);

    // Stopped with hanging up: the call is dropped and nothing arrives at all.
    Rig hung("connect:3");
    hung.start();
    hung.seconds(1);
    hung.session.stopPressed = true;
    hung.policy.stop(true);
    hung.seconds(30);
    EXPECT_TRUE(hung.session.jobs.isEmpty());
    EXPECT_EQ(hung.session.lines.size(), 2);
}

// The busy signal makes the policy hang up, and the callback stops it from inside that call. The
// policy has shown the failure by then, but has to notice the stop before it starts a pause, or a
// redial would follow.
TEST(DialPolicy, StopWhileAFailedLineIsDropping) {
    // Hanging up lets events through; "Прервать" among them must not be followed by a redial.
    Rig rig("busy,connect");
    rig.start();
    rig.line.whileHangingUp = [&] {
        rig.session.stopPressed = true;
        rig.policy.stop(true);
    };
    rig.seconds(60);
    EXPECT_EQ(rig.session.lines, QStringList({kStart, "Попытка 1 из 50", "Линия занята"}));
    EXPECT_EQ(rig.line.dialCount(), 1);
    EXPECT_EQ(rig.policy.AttemptNumber, 2) << "the failed attempt still counts";

    rig.session.stopPressed = false;
    rig.start();
    rig.seconds(1);
    EXPECT_EQ(rig.session.lines.last(), t("9:01:01") + " Соединение установлено");
}

// Giving up does not reset the counter. After two failures it stands at 3, so the resumed session
// shows attempt 3 of 2 and its first failure ends it without a pause.
TEST(DialPolicy, GivenUpThenResumedGivesUpAtTheNextFailure) {
    Rig rig("busy");
    rig.policy.MaxAttempts = 2;
    rig.start();
    rig.seconds(60);
    ASSERT_EQ(rig.session.lines.last(), kGiveUp);
    rig.session.lines.clear();
    rig.start();
    rig.seconds(60);
    EXPECT_EQ(rig.session.lines,
              QStringList({t("9:01:00") + " Устанавливаем соединение с интернетом",
                           "Попытка 3 из 2", "Линия занята", kGiveUp}));
    EXPECT_EQ(rig.line.dialCount(), 3);
}

// The speed is divided by 1024, rounded to one decimal and right-aligned to eight characters:
// 33600 / 1024 = 32.8125 gives four spaces and 32,8. A longer number is not cut, as the nine
// characters of 9765625,0 show.
TEST(DialPolicy, SpeedPanelText) {
    struct Case {
        quint64 bps;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{0, "     0,0 kbps"},
                                           {33600, "    32,8 kbps"},
                                           {54000000, " 52734,4 kbps"},
                                           {10000000000ULL, "9765625,0 kbps"}})
        EXPECT_EQ(DialPolicy::speedText(c.bps), c.text) << c.bps;

    Rig rig("connect,speed:33600");
    rig.start();
    rig.seconds(1);
    EXPECT_EQ(rig.session.speed, "    32,8 kbps");
}

TEST(DialPolicy, EntryParameters) {
    Rig off("");
    off.policy.prepareEntry("Модем", false, "apteka", "секрет");
    EXPECT_EQ(off.line.Entry(), "Модем");
    EXPECT_TRUE(off.line.storedUser().isEmpty()) << "stored only with MyParams";
    EXPECT_TRUE(off.line.storedPassword().isEmpty());

    Rig on("");
    on.policy.prepareEntry("Модем", true, "apteka", "секрет");
    EXPECT_EQ(on.line.storedUser(), "apteka");
    EXPECT_EQ(on.line.storedPassword(), "секрет");

    // An entry that cannot take them still gets dialed.
    Rig none("connect");
    none.policy.prepareEntry("", true, "apteka", "секрет");
    none.start();
    none.seconds(1);
    EXPECT_EQ(none.session.jobs.size(), 1);
}

// Blanks around items are dropped, a missing number means one second, and 0 is accepted. The five
// outcomes become steps; entry, active and speed items go into fields of their own.
TEST(ScriptedLine, ReadsItsScript) {
    QString error;
    const auto script = ScriptedDialUp::parse(
        " busy , notone:0, fail:3, refused, connect:12, entry:Мой модем, active:Другой, "
        "speed:57600",
        &error);
    ASSERT_TRUE(script) << error.toStdString();
    ASSERT_EQ(script->steps.size(), 5u);
    EXPECT_EQ(script->steps[0].outcome, ScriptedDialUp::Outcome::Busy);
    EXPECT_EQ(script->steps[0].seconds, 1);
    EXPECT_EQ(script->steps[1].seconds, 0);
    EXPECT_EQ(script->steps[4].outcome, ScriptedDialUp::Outcome::Connect);
    EXPECT_EQ(script->steps[4].seconds, 12);
    EXPECT_EQ(script->entries, QStringList{"Мой модем"});
    EXPECT_EQ(script->active, QStringList{"Другой"});
    EXPECT_EQ(script->speed, 57600u);

    for (const char* bad : {"ring", "busy:x", "connect:-1", "refused:2", "entry:", "speed:fast"}) {
        // The message has to name the offending word: section keeps the part before the colon, so
        // the error for busy:x must contain busy.
        EXPECT_FALSE(ScriptedDialUp::parse(bad, &error)) << bad;
        EXPECT_TRUE(error.contains(QString::fromUtf8(bad).section(':', 0, 0))) << bad;
    }

    ManualClock clock;
    ScriptedDialUp line(*script, clock);
    line.ListEntries();
    EXPECT_EQ(line.Entries(), QStringList({"Мой модем", "Другой"}));
    EXPECT_FALSE(line.SetEntryUser("u")) << "no entry named yet";
}
