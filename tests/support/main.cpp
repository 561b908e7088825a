#ifdef PELORANT_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <gtest/gtest.h>
#ifdef PELORANT_BUTTERAUGLI_WORKER
#include "analysis/childprocess.h"
#endif

// Every test program runs inside a Qt application on the offscreen platform, as the program
// runs inside its own: the window's tests need the widgets application, the rest a Gui one.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApplication app(argc, argv);
#ifdef PELORANT_BUTTERAUGLI_WORKER
    // The thread that starts the workers lives as long as the program: started before any test
    // counts threads, it is never one left behind.
    StartChildSpawner();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
