#pragma once
// How the transfer tool gets on line when it has no permanent connection: use an active
// connection of its entry, or dial it with a bounded number of attempts, a ten-second pause
// between them and an optional settling wait once the line is up. Everything the user sees
// goes through the host, which is the transfer session.

#include "pharm/clock.h"
#include "pharm/dialup/dialup.h"

#include <QObject>

#include <memory>

namespace pharm::dialup {

// What the dialing policy needs of the transfer session.
class DialUpHost {
public:
    virtual ~DialUpHost() = default;
    virtual void appendLine(const QString& line) = 0;
    // The countdowns overwrite the last line in place.
    virtual void replaceLastLine(const QString& line) = 0;
    // One entry of the tool's log; the host puts the date and time in front.
    virtual void writeLog(const QString& text) = 0;
    virtual void setSpeedText(const QString& text) = 0;
    virtual void playTelephone() = 0;
    // "Прервать" was pressed and "Продолжить" not yet.
    virtual bool stopped() const = 0;
    // Runs the job the session stands at, now that the line is up.
    virtual void runCurrentJob() = 0;
};

class DialPolicy final : public QObject {
    Q_OBJECT

public:
    enum class Phase { Idle, Dialing, Pausing, Settling, Connected, GivenUp };

    DialPolicy(TDialUp& dialUp, DialUpHost& host, const Clock& clock, QObject* parent = nullptr);
    ~DialPolicy() override;

    // Names the entry and, with [Dial] MyParams, stores the user name and the (unscrambled)
    // password in it; a failure to store them is ignored.
    void prepareEntry(const QString& entry, bool myParams, const QString& user,
                      const QString& password);

    // Reports whether an active connection of the entry exists.
    bool findActiveConnection();
    // The start line, the first attempt line, the "Telephone" animation, and the call.
    void beginDial();
    // "Прервать" and closing: no more redialing, and the tool's own line dropped when asked.
    void stop(bool hangUp);
    // After the last job: drops the line the tool dialed, never one it found.
    void hangUp() { dialUp_.HangUp(); }

    int AttemptNumber = 1;
    int MaxAttempts = 50;
    int PauseAfterDial = 0;
    static constexpr int RedialPause = 10;
    // Recorded by the search; empty when the tool dialed itself.
    QString Handle;
    QString DeviceName;

    Phase phase() const { return phase_; }

    static QString speedText(quint64 bitsPerSecond);

private:
    void activeConnection(const QString& handle, const ConnectionStatus& status,
                          const QString& statusString, const QString& entryName,
                          const QString& deviceType, const QString& deviceName);
    void asyncEvent(int state, int error, const QString& messageText);
    void redialTick();
    void settleTick();

    void dial();
    QString timeNow() const;

    TDialUp& dialUp_;
    DialUpHost& host_;
    const Clock& clock_;
    std::unique_ptr<Clock::Timer> RedialTimer;
    std::unique_ptr<Clock::Timer> SettleTimer;
    int redialCount_ = 0;
    int settleCountdown_ = 0;
    bool found_ = false;
    Phase phase_ = Phase::Idle;
};

} // namespace pharm::dialup
