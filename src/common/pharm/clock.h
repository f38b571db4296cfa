#pragma once
// The pace of the one-second timers (the transfer window's clock, the pause after a failed job,
// the dial-up countdowns) and the time of day that message lines and log entries begin with.
// The programs run on Qt timers and the system time. Tests run the same timers with a short
// second, or drive a manual clock so that ten-second pauses pass in no time and every line
// written with the time of day is known in advance.

#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

namespace pharm {

class Clock {
public:
    // A timer made by a clock: stopped when created, repeating unless made single-shot. Its
    // callback runs on the user-interface thread (the manual clock: inside advance()).
    class Timer {
    public:
        virtual ~Timer() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
        // In milliseconds of the clock.
        int interval() const { return intervalMs_; }

        std::function<void()> onTimeout;

    protected:
        Timer(int intervalMs, bool singleShot)
            : intervalMs_(intervalMs)
            , singleShot_(singleShot) {}
        void fire() {
            if (onTimeout)
                onTimeout();
        }
        int intervalMs_;
        bool singleShot_;
    };

    virtual ~Clock() = default;
    // `intervalMs` counts milliseconds of this clock, whose seconds may be shorter than real ones.
    virtual std::unique_ptr<Timer> createTimer(int intervalMs, bool singleShot = false) const = 0;
    virtual QDateTime now() const = 0;
};

// Qt timers on the event loop and the system time. A second of this clock lasts `msPerSecond`
// real milliseconds: 1000 in the programs, a few in tests.
class SystemClock : public Clock {
public:
    explicit SystemClock(int msPerSecond = 1000)
        : msPerSecond_(msPerSecond) {}

    std::unique_ptr<Timer> createTimer(int intervalMs, bool singleShot = false) const override;
    QDateTime now() const override { return QDateTime::currentDateTime(); }

private:
    int msPerSecond_;
};

// Time stands still until advance() moves it; due timers then fire in time order, and a timer
// started by a callback fires within the same advance when its time comes.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 3, 1), QTime(9, 0, 0)));
    ~ManualClock() override;

    std::unique_ptr<Timer> createTimer(int intervalMs, bool singleShot = false) const override;
    QDateTime now() const override { return now_; }

    void advance(int ms);
    // Fires what is due now (zero-interval timers started since the last advance).
    void settle() { advance(0); }

private:
    class ManualTimer;
    friend class ManualTimer;
    QDateTime now_;
    // The timers are the clock's bookkeeping, not its state: making one changes no time.
    mutable qint64 sequence_ = 0;
    mutable std::vector<ManualTimer*> timers_;
};

} // namespace pharm
