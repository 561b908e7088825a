// The program's start and end: the command line, the Qt application object (the platform's own
// start-up), the JPEG subsystem's start-up, the window, the message loop; on the way out the
// window goes first and the JPEG subsystem shuts down last.
//
// No thread outlives main: static destructors (Qt's among them) free what a living thread may
// still use, which has ended runs with glibc's "corrupted double-linked list". The threads end in
// this order, each before main returns:
//   1. the windows' lanes, joined as the windows are destroyed (DestroyForms);
//   2. the command modes' threads (a batch's files, the job pools), joined before their Run...
//      returns;
//   3. the analysis's own (the thread that starts the workers), by EndAnalysisThreads, once no
//      engine call runs;
//   4. Qt's global thread pool, waited for and emptied (TEndOfThreads).
#include "app/explorer/MainWindow.h"
#include "analysis/analysis.h"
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
#include "platform/exceptions.h"

#include <QApplication>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <new>

namespace {

// Steps 3 and 4 above, on every way out of main.
struct TEndOfThreads {
    TEndOfThreads() = default;
    TEndOfThreads(const TEndOfThreads&) = delete;
    TEndOfThreads& operator=(const TEndOfThreads&) = delete;
    ~TEndOfThreads()
    {
        EndAnalysisThreads();
        if (QThreadPool* pool = QThreadPool::globalInstance())
            pool->waitForDone();
    }
};

int OutOfMemory()
{
    std::fprintf(stderr, "pelorant: %s\n", Errors::OutOfMemory);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
try {
    const TEndOfThreads endOfThreads;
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
    if (const std::string problem = ApplyLimitsFromEnvironment(); !problem.empty()) {
        std::fprintf(stderr, "pelorant: %s\n", problem.c_str());
        return 2;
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
} catch (const std::bad_alloc&) {
    // An allocation outside any one file's work (the command line, a writer): the one line every
    // other allocation failure gives.
    return OutOfMemory();
}
