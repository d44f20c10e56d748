// Default main of the test programs: a QApplication (offscreen under CTest) so that widget and
// Qt network tests can run; a test program with needs of its own defines its own main.
#include "support/MemoryPeak.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zux2test::failOnMemoryPeak();
    return RUN_ALL_TESTS();
}
