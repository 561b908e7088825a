// The program's command line: `pelorant [FILE]`, `--help` and `--version`. Reading it needs no
// window and no display, so the help and the version work on a machine without a screen, and an
// unknown option is refused before anything starts.
#pragma once

#include <string>
#include <vector>

struct TCommandLine {
    enum TAction { Run, Help, Version, UsageError };
    TAction Action = Run;
    // Run: the file to open once the window is up (absolute, as the open dialog returns names);
    // empty when none was given.
    std::string FileName;
    // UsageError: what was wrong, for the one-line usage on standard error.
    std::string Problem;
};

// Reads the arguments after the program's name. "--" ends the options, so a file whose name
// starts with "-" can still be given.
TCommandLine ParseCommandLine(const std::vector<std::string>& Arguments);

std::string HelpText();
std::string VersionText();
// One line, no newline: the problem and the usage.
std::string UsageLine(const std::string& Problem);
