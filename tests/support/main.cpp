#include <QApplication>
#include <gtest/gtest.h>

// Every test program runs inside a Qt application on the offscreen platform, as the program
// runs inside its own; tests of the window need the widgets application, the rest don't mind.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
