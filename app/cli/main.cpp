// The program's start and end: the command line, the Qt application object (the platform's own
// start-up), the JPEG subsystem's start-up, the window, the message loop; on the way out the
// window goes first and the JPEG subsystem shuts down last.
#include "app/explorer/MainWindow.h"
#include "app/cli/analysecommand.h"
#include "app/analysiswindow/analysiswindow.h"
#include "app/compare/comparewindow.h"
#include "app/explorer/desktophabits.h"
#include "app/cli/commandline.h"
#include "app/cli/compresscommand.h"
#include "app/explorer/display.h"
#include "app/explorer/mainwindowlink.h"
#include "app/shared/threadsetting.h"
#include "jpeg/jpeg.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    ApplyThreadsFromEnvironment();
    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.Action) {
    case TCommandLine::Help:
        std::fputs(HelpText(line.Mode).c_str(), stdout);
        return 0;
    case TCommandLine::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case TCommandLine::UsageError:
        std::fputs(UsageText(line.Mode, line.Problem).c_str(), stderr);
        return 2;
    case TCommandLine::Run:
        break;
    }
    // The modes without a window need no display: they run before anything else.
    switch (line.Mode) {
    case TMode::Analyse:
        return RunAnalyseCommand(line);
    case TMode::Compress:
        return RunCompressCommand(line);
    case TMode::Window:
        break;
    }
    if (const auto reason = MissingDisplayReason()) {
        std::fprintf(stderr, "%s\n", NoDisplayMessage(*reason).c_str());
        return NoDisplayExitCode;
    }

    // Qt sees only the program's name: the command line is the program's own, and a file name
    // must never be taken for one of Qt's options (-platform, -stylesheet, ...).
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    TPlatformStartGuard platformStart;
    QApplication app(qtArgc, qtArgv);
    platformStart.Release();
    // The launcher's id (desktop/): the desktop matches the window to its launcher and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.pelorant.Pelorant"));

    InitializeJPEGSubsystem();
    Application().CreateForm(Form1);
    AttachSaveOptions(*Form1);
    // The windows beside the main one see it through its link only.
    auto* link = new TForm1Link(*Form1);
    QWidget* analysis = AttachQualityAnalysis(*link);
    QWidget* compare = AttachCompareView(*link);
    AttachDesktopHabits(*Form1, {analysis, compare});
    // Opened once the window is up and painted, before the load and any error box over it.
    if (!line.FileName.empty())
        OpenOnceShown(*Form1, line.FileName);
    const int code = Application().Run();
    Application().DestroyForms();
    Form1 = nullptr;
    FinalizeJPEGSubsystem();
    return code;
}
