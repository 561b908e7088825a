#include "app/cli/commandline.h"

#include <filesystem>

TCommandLine ParseCommandLine(const std::vector<std::string>& Arguments)
{
    TCommandLine line;
    auto refuse = [&line](std::string problem) {
        line.Action = TCommandLine::UsageError;
        line.Problem = std::move(problem);
        line.FileName.clear();
        return line;
    };
    bool optionsEnded = false;
    bool haveFile = false;
    for (const std::string& argument : Arguments) {
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            line.Action = TCommandLine::Help;
            continue;
        }
        if (!optionsEnded && argument == "--version") {
            line.Action = TCommandLine::Version;
            continue;
        }
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
            return refuse("unknown option " + argument);
        if (argument.empty())
            return refuse("the file name is empty");
        if (haveFile)
            return refuse("more than one file given");
        haveFile = true;
        // The open dialog hands over absolute names; a later change of Scale reads the file again
        // by this name. Not normalised: "link/.." is not the folder that holds the link.
        line.FileName = std::filesystem::absolute(argument).string();
    }
    if (line.Action != TCommandLine::Run)
        line.FileName.clear();
    return line;
}

std::string HelpText()
{
    return "Usage:\n"
           "  pelorant [FILE]\n"
           "  pelorant --analyse [--progressive] [--grayscale] [--target D] [--format table|csv|json] FILE...\n"
           "  pelorant --help | --version\n"
           "\n"
           "Shows what JPEG compression does to a picture. With FILE, the window opens it as\n"
           "File > Open would: a name ending in .bmp is read as a Windows bitmap, any other as\n"
           "JPEG data, and the preview at the chosen quality appears beside it.\n"
           "--analyse prints an analysis of each FILE instead of opening the window.\n"
           "\n"
           "  -h, --help     print this help and exit\n"
           "      --version  print the version and exit\n"
           "  --             end of options: the next argument is the file, even if it starts with -\n";
}

std::string VersionText() { return "pelorant " PELORANT_VERSION "\n"; }

std::string UsageLine(const std::string& Problem)
{
    return "pelorant: " + Problem + "; usage: pelorant [--help | --version] [FILE]";
}
