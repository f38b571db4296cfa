#pragma once
// The pace of the session's one-second timers (clock, pause after a failed job, the dial-up
// countdowns). Tests run the same timers with a short tick; the product ticks every second.

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace pharm::shuttle {

class Clock {
public:
    explicit Clock(int tickMs = 1000)
        : tickMs_(tickMs) {}
    virtual ~Clock() = default;

    // The length of one "second" of the session.
    int tickMs() const { return tickMs_; }

    // A stopped repeating timer of one tick, owned by `parent`.
    QTimer* newTimer(QObject* parent) const {
        auto* t = new QTimer(parent);
        t->setInterval(tickMs_);
        return t;
    }

    // The wall-clock time that prefixes message lines and log entries.
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }

private:
    int tickMs_;
};

} // namespace pharm::shuttle
