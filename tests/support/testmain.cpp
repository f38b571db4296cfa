// main() of the test programs: a Qt application object for event loops and timers, and the
// Russian locale the product's users have, so that dates, decimal commas and grouping are known.
#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

#ifdef PHARM_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
using App = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef PHARM_TEST_GUI
    // Also when CTest lists the tests, which it does without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
#ifdef PHARM_TEST_GUI
    // Test discovery runs the program without the test's environment: never look for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    App app(argc, argv);
    return RUN_ALL_TESTS();
}
