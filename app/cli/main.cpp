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
#include "app/shared/threadsetting.h"
#include "jpeg/jpeg.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    ApplyThreadsFromEnvironment();
    // The analysis on the command line needs no window and no display: it runs before anything else.
    if (argc > 1 && (std::strcmp(argv[1], "--analyse") == 0 || std::strcmp(argv[1], "--analyze") == 0))
        return RunAnalyseCommand(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--compress") == 0)
        return RunCompressCommand(argc, argv);
    const TCommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.Action) {
    case TCommandLine::Help:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    case TCommandLine::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case TCommandLine::UsageError:
        std::fprintf(stderr, "%s\n", UsageLine(line.Problem).c_str());
        return 2;
    case TCommandLine::Run:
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
    QWidget* analysis = AttachQualityAnalysis(*Form1);
    QWidget* compare = AttachCompareView(*Form1);
    AttachDesktopHabits(*Form1, {analysis, compare});
    // Opened once the loop runs, so the window is up before the load and any error box over it.
    if (!line.FileName.empty())
        QTimer::singleShot(0, Form1, [name = line.FileName] { Form1->OpenFile(name); });
    const int code = Application().Run();
    Application().DestroyForms();
    Form1 = nullptr;
    FinalizeJPEGSubsystem();
    return code;
}
