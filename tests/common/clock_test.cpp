#include "pharm/clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace pharm;

TEST(ManualClock, FiresDueTimersInTimeOrder) {
    ManualClock clock;
    const QDateTime start = clock.now();
    QStringList fired;
    auto every2 = clock.createTimer(2000);
    auto once3 = clock.createTimer(3000, true);
    auto later = clock.createTimer(500, true);
    every2->onTimeout = [&] { fired << "2s@" + QString::number(start.secsTo(clock.now())); };
    once3->onTimeout = [&] {
        fired << "3s@" + QString::number(start.secsTo(clock.now()));
        later->start(); // started by a callback: due within the same advance
    };
    later->onTimeout = [&] { fired << "later@" + QString::number(start.msecsTo(clock.now())); };
    every2->start();
    once3->start();
    clock.advance(5000);
    EXPECT_EQ(fired, (QStringList{"2s@2", "3s@3", "later@3500", "2s@4"}));
    EXPECT_EQ(clock.now(), start.addSecs(5));
    EXPECT_TRUE(every2->isActive());
    EXPECT_FALSE(once3->isActive());

    // A stopped timer stays silent; a timer that outlives its clock is harmless.
    every2->stop();
    fired.clear();
    clock.advance(10000);
    EXPECT_TRUE(fired.isEmpty());
    std::unique_ptr<Clock::Timer> orphan;
    {
        ManualClock gone;
        orphan = gone.createTimer(1000);
    }
    orphan.reset();
}

TEST(SystemClock, ASecondLastsAsLongAsTheClockSays) {
    const SystemClock clock(2); // two real milliseconds per second of the clock
    auto timer = clock.createTimer(10000, true);
    EXPECT_EQ(timer->interval(), 10000);
    bool fired = false;
    timer->onTimeout = [&] { fired = true; };
    QElapsedTimer elapsed;
    elapsed.start();
    timer->start();
    const QDeadlineTimer deadline(5000);
    while (!fired && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(fired);
    // Ten seconds of this clock are 20 ms; real seconds would take 10000.
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_FALSE(timer->isActive());
}
