#pragma once
// A dial-up line that follows a script, for tests and demos where no modem is at hand.
//
// The script is a comma-separated list of items:
//   busy[:S]     the attempt fails after S seconds (default 1) with "line busy"
//   notone[:S]   ... with "no dial tone"
//   fail[:S]     ... with another error
//   refused      Dial refuses the request at once
//   connect[:S]  the line is up after S seconds (default 1)
//   entry:NAME   a phonebook entry (for ListEntries)
//   active:NAME  NAME is already connected when the tool starts
//   speed:BPS    the speed of every connection, in bits per second (default 0, unknown)
// Each Dial takes the next of busy, notone, fail, refused and connect; past the last one the
// last repeats, and a script without any always connects after a second.

#include "pharm/clock.h"
#include "pharm/dialup/dialup.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pharm::dialup {

class ScriptedDialUp final : public TDialUp {
    Q_OBJECT

public:
    enum class Outcome { Busy, NoTone, Fail, Refused, Connect };
    struct Step {
        Outcome outcome = Outcome::Connect;
        int seconds = 1;
    };
    struct Script {
        std::vector<Step> steps;
        QStringList entries;
        QStringList active;
        quint64 speed = 0;
    };

    // Nullopt and a message naming the faulty item when the script cannot be read.
    static std::optional<Script> parse(const QString& text, QString* error);

    ScriptedDialUp(Script script, const Clock& clock, QObject* parent = nullptr);
    ~ScriptedDialUp() override;

    bool SetEntryUser(const QString& user) override;
    bool SetEntryPassword(const QString& password) override;
    void FindActiveConnections() override;
    int Dial() override;
    void HangUp() override;
    QString errorText(int error) const override;
    void StartStatistics(bool start, bool refresh, const QString& deviceName,
                         const QString& handle) override;
    void ListEntries() override;

    // Says on standard error what happens on the line, for demos and for tests of the program.
    void setTrace(bool on) { trace_ = on; }

    // Runs once inside the next HangUp, as the events a real hang-up lets through meanwhile.
    std::function<void()> whileHangingUp;

    // What happened on the line, for tests.
    int dialCount() const { return dials_; }
    int droppedCount() const { return dropped_; }
    bool isUp() const { return up_; }
    const QString& storedUser() const { return user_; }
    const QString& storedPassword() const { return password_; }

private:
    void schedule(int ms, int state, int error);
    void trace(const QString& what) const;

    Script script_;
    const Clock& clock_;
    std::vector<std::unique_ptr<Clock::Timer>> pending_;
    std::vector<std::unique_ptr<Clock::Timer>> spent_;
    int firing_ = 0;
    bool trace_ = false;
    int dials_ = 0;
    int dropped_ = 0;
    bool up_ = false;
    QString user_;
    QString password_;
};

} // namespace pharm::dialup
