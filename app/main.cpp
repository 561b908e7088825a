// The program's start and end: the Qt application object (the platform's own start-up), the JPEG
// subsystem's start-up, the window, the message loop; on the way out the window goes first and
// the JPEG subsystem shuts down last.
#include "app/MainWindow.h"
#include "jpeg/jpeg.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InitializeJPEGSubsystem();
    Application().CreateForm(Form1);
    const int code = Application().Run();
    Application().DestroyForms();
    Form1 = nullptr;
    FinalizeJPEGSubsystem();
    return code;
}
