#pragma once
// The time source of the dialing policy and of the scripted line. The real clock runs on Qt
// timers; tests drive a manual clock so that ten-second pauses pass in no time and every line
// written with the time of day is known in advance.

#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace pharm {

class TClock;

// A timer made by a clock: stopped when created, repeating unless made single-shot. Its
// callback runs on the user-interface thread (the manual clock: inside advance()).
class TClockTimer {
public:
    virtual ~TClockTimer() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    int interval() const { return intervalMs_; }

    std::function<void()> onTimeout;

protected:
    TClockTimer(int intervalMs, bool singleShot)
        : intervalMs_(intervalMs)
        , singleShot_(singleShot) {}
    void fire() {
        if (onTimeout)
            onTimeout();
    }
    int intervalMs_;
    bool singleShot_;
};

class TClock {
public:
    virtual ~TClock() = default;
    virtual std::unique_ptr<TClockTimer> createTimer(int intervalMs, bool singleShot = false) = 0;
    virtual QDateTime now() const = 0;
};

// Qt timers and the system time.
class SystemClock final : public TClock {
public:
    std::unique_ptr<TClockTimer> createTimer(int intervalMs, bool singleShot = false) override {
        return makeTimer(intervalMs, singleShot);
    }
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    // A timer on the event loop, for clocks that keep their own pace.
    static std::unique_ptr<TClockTimer> makeTimer(int intervalMs, bool singleShot);
};

// Time stands still until advance() moves it; due timers then fire in time order, and a timer
// started by a callback fires within the same advance when its time comes.
class ManualClock final : public TClock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2024, 3, 1), QTime(9, 0, 0)));
    ~ManualClock() override;

    std::unique_ptr<TClockTimer> createTimer(int intervalMs, bool singleShot = false) override;
    QDateTime now() const override { return now_; }

    void advance(int ms);
    // Fires what is due now (zero-interval timers started since the last advance).
    void settle() { advance(0); }

private:
    class Timer;
    friend class Timer;
    QDateTime now_;
    qint64 sequence_ = 0;
    std::vector<Timer*> timers_;
};

} // namespace pharm
