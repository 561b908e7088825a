// The program's command line, one parser for every mode: the window (`pelorant [FILE]`) and the
// modes that run without one (`pelorant --analyse ... FILE...`, `pelorant --compress ...`). Reading
// it needs no window and no display, so the help and the version work on a machine without a
// screen, and an unknown option is refused before anything starts.
//
// Qt's QCommandLineParser reads the arguments, so `--target=1.0` and `--target 1.0` are the same
// and the help is generated from the same two tables in commandline.cpp that the parser is built
// from:
// - a new option is one row of Options[] (its names, its value's name or none for a switch, its
//   help line, the modes it belongs to); the command reads it with TCommandLine::IsSet or Value
//   and checks the value itself (a number, one of a list), refusing with its own problem text;
//   the manual page and the bash completion are made from the helps (desktop/), so a value that
//   is one of a list is spelled as that list in the mode's synopsis ("--format table|csv|json")
//   and a folder's value is named DIR, for the completion to offer them;
// - a new mode is one TMode, one row of Modes[] (the switches that choose it, the synopsis, the
//   help, how many files it takes) and one case in main.cpp that runs it.
// An option given in a mode it does not belong to is unknown there. "--" ends the options, so a
// file whose name starts with "-" can still be given. Qt's own options (-platform, -style, ...)
// are never read from the command line. Arguments are kept as the bytes they were given: a file
// name that is not UTF-8 still names its file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

enum class TMode { Window, Analyse, Compress };

struct TCommandLine {
    enum TAction { Run, Help, Version, UsageError };
    TAction Action = Run;
    TMode Mode = TMode::Window;
    // Window, Run: the file to open once the window is up (absolute, as the open dialog returns
    // names); empty when none was given.
    std::string FileName;
    // Run: every file given, as given.
    std::vector<std::string> Files;
    // UsageError: what was wrong, for the usage on standard error.
    std::string Problem;
    // The options given, by their first long name: every value in order (none for a switch).
    std::map<std::string, std::vector<std::string>> Options;

    bool IsSet(const std::string& Name) const { return Options.count(Name) != 0; }
    // The last value given for the option, or nothing when it was not given.
    std::optional<std::string> Value(const std::string& Name) const;
};

// Reads the arguments after the program's name.
TCommandLine ParseCommandLine(const std::vector<std::string>& Arguments);

// The help of a mode; the window's lists every form of the command.
std::string HelpText(TMode Mode = TMode::Window);
std::string VersionText();
// The window's usage: one line, no newline: the problem and the usage.
std::string UsageLine(const std::string& Problem);
// What a refused command line prints on standard error, ending in a newline: the window's one
// line, or for another mode the problem and that mode's synopsis.
std::string UsageText(TMode Mode, const std::string& Problem);
