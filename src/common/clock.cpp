/*
 * Supplies timers for two clocks: SystemClock's run on QTimer with a scaled delay, while
 * ManualClock's fire only inside advance. Callers own the timers; ManualClock keeps plain pointers
 * to its own, which each timer adds and removes itself.
 */
#include "pharm/clock.h"

#include <QTimer>

#include <algorithm>

namespace pharm {

namespace {

class QtTimer final : public Clock::Timer {
public:
    QtTimer(int intervalMs, int realMs, bool singleShot)
        : Timer(intervalMs, singleShot) {
        timer_.setInterval(realMs);
        timer_.setSingleShot(singleShot);
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    }
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<Clock::Timer> SystemClock::createTimer(int intervalMs, bool singleShot) const {
    // msPerSecond_ is the real length of one clock second: 5000 ms at 100 becomes 500 real ms. The
    // 64-bit product avoids overflow before the division.
    return std::make_unique<QtTimer>(intervalMs, int(qint64(intervalMs) * msPerSecond_ / 1000),
                                     singleShot);
}

class ManualClock::ManualTimer final : public Clock::Timer {
public:
    ManualTimer(const ManualClock* clock, int intervalMs, bool singleShot)
        : Timer(intervalMs, singleShot)
        , clock_(clock) {
        clock_->timers_.push_back(this);
    }
    ~ManualTimer() override {
        if (clock_)
            std::erase(clock_->timers_, this);
    }
    void start() override {
        active_ = true;
        due_ = clock_->now_.addMSecs(intervalMs_);
        order_ = ++clock_->sequence_;
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }

    const ManualClock* clock_;
    bool active_ = false;
    QDateTime due_;
    qint64 order_ = 0;

    void expire() {
        if (singleShot_)
            active_ = false;
        else {
            // Counted from the last due time, so the period does not drift. The minimum of 1 ms
            // keeps a zero interval from looping forever in advance.
            due_ = due_.addMSecs(std::max(intervalMs_, 1));
            order_ = ++clock_->sequence_;
        }
        fire();
    }
};

ManualClock::ManualClock(QDateTime start)
    : now_(std::move(start)) {}

ManualClock::~ManualClock() {
    // Lets timers that outlive the clock be destroyed without touching its list.
    for (ManualTimer* t : timers_)
        t->clock_ = nullptr;
}

std::unique_ptr<Clock::Timer> ManualClock::createTimer(int intervalMs, bool singleShot) const {
    return std::make_unique<ManualTimer>(this, intervalMs, singleShot);
}

void ManualClock::advance(int ms) {
    const QDateTime target = now_.addMSecs(ms);
    // The earliest timer is sought afresh each round, since a callback may start or stop others.
    // With a repeating 100 ms timer and a single 250 ms one, advance(250) fires at 100, 200 and
    // 250, and now_ shows each of those times during the callback. Equal due times go by order of
    // arming.
    for (;;) {
        ManualTimer* next = nullptr;
        for (ManualTimer* t : timers_) {
            if (!t->active_ || t->due_ > target)
                continue;
            if (!next || t->due_ < next->due_ ||
                (t->due_ == next->due_ && t->order_ < next->order_))
                next = t;
        }
        if (!next)
            break;
        now_ = next->due_;
        next->expire();
    }
    now_ = target;
}

} // namespace pharm
