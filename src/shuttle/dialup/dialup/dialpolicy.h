#pragma once
// How the transfer tool gets on line when it has no permanent connection: use an active
// connection of its entry, or dial it with a bounded number of attempts, a ten-second pause
// between them and an optional settling wait once the line is up. Everything the user sees
// goes through the host, which is the transfer session.

#include "dialup/dialup.h"
#include "pharm/clock.h"

#include <QObject>

#include <memory>

namespace pharm {

// What the dialing policy needs of the transfer session.
class DialUpHost {
public:
    virtual ~DialUpHost() = default;
    virtual void AppendLine(const QString& line) = 0;
    // The countdowns overwrite the last line in place.
    virtual void ReplaceLastLine(const QString& line) = 0;
    // One entry of the tool's log; the host puts the date and time in front.
    virtual void WriteLog(const QString& text) = 0;
    virtual void SetSpeedText(const QString& text) = 0;
    virtual void PlayTelephone() = 0;
    // "Прервать" was pressed and "Продолжить" not yet.
    virtual bool Stopped() const = 0;
    // Runs the job the session stands at, now that the line is up.
    virtual void RunCurrentJob() = 0;
};

class TDialPolicy final : public QObject {
    Q_OBJECT

public:
    enum class Phase { Idle, Dialing, Pausing, Settling, Connected, GivenUp };

    TDialPolicy(TDialUp& dialUp, DialUpHost& host, const Clock& clock, QObject* parent = nullptr);
    ~TDialPolicy() override;

    // Names the entry and, with [Dial] MyParams, stores the user name and the (unscrambled)
    // password in it; a failure to store them is ignored.
    void PrepareEntry(const QString& entry, bool myParams, const QString& user,
                      const QString& password);

    // Reports whether an active connection of the entry exists.
    bool FindActiveConnection();
    // The start line, the first attempt line, the "Telephone" animation, and the call.
    void BeginDial();
    // "Прервать" and closing: no more redialing, and the tool's own line dropped when asked.
    void Stop(bool hangUp);
    // After the last job: drops the line the tool dialed, never one it found.
    void HangUp() { dialUp_.HangUp(); }

    int AttemptNumber = 1;
    int MaxAttempts = 50;
    int PauseAfterDial = 0;
    static constexpr int RedialPause = 10;
    // Recorded by the search; empty when the tool dialed itself.
    QString Handle;
    QString DeviceName;

    Phase phase() const { return phase_; }

    static QString SpeedText(quint64 bitsPerSecond);

private:
    void DialUpActiveConnection(const QString& handle, const TConnectionStatus& status,
                                const QString& statusString, const QString& entryName,
                                const QString& deviceType, const QString& deviceName);
    void DialUpAsyncEvent(int state, int error, const QString& messageText);
    void RedialTimerTimer();
    void SettleTimerTimer();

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

} // namespace pharm
