// One client per application title: the names the title gives, and a second start's request
// reaching the first.
#include "framefixture.h"
#include "mainform.h"
#include "singleinstance.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

using ui::SingleInstance;

TEST(SingleInstance, TheNameFollowsTheExactTitle) {
    EXPECT_TRUE(SingleInstance::serverName("").isEmpty());
    const QString name = SingleInstance::serverName("Электронный заказ");
    EXPECT_FALSE(name.isEmpty());
    EXPECT_EQ(SingleInstance::serverName("Электронный заказ"), name);
    EXPECT_NE(SingleInstance::serverName("электронный заказ"), name);
    EXPECT_NE(SingleInstance::serverName("Электронный заказ "), name);
    EXPECT_FALSE(SingleInstance::serverName("a/b\\c:" + QString(300, 'x')).contains('/'));
}

TEST(SingleInstance, ASecondStartReachesTheFirst) {
    const QString title = "Заказ " + QString::number(QCoreApplication::applicationPid());
    EXPECT_FALSE(SingleInstance::raiseRunning(title)) << "nobody runs yet";
    EXPECT_FALSE(SingleInstance::raiseRunning(""));
    SingleInstance first;
    ASSERT_TRUE(first.listen(title));
    EXPECT_FALSE(SingleInstance().listen("")) << "an empty title never listens";
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    // The first answers from its event loop, which the blocking second start does not turn here.
    EXPECT_TRUE(SingleInstance::raiseRunning(title));
    EXPECT_TRUE(QTest::qWaitFor([&] { return raised.count() == 1; }, 5000));
    EXPECT_FALSE(SingleInstance::raiseRunning(title + "!"));
}

TEST(SingleInstance, TheRaisedWindowComesBackFromMinimized) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    f.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isMinimized(); }));
    f.raiseFromSecondStart();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isMinimized(); }));
    EXPECT_TRUE(f.isMaximized()) << "back as it was before";
    EXPECT_TRUE(f.isVisible());
}

} // namespace
} // namespace pharm::test
