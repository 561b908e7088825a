// The quality analysis on the command line: `pelorant --analyse [--progressive] [--grayscale]
// [--target D] [--format table|csv|json] FILE...` prints, for each file, what every quality
// costs in bytes and, where measured, in visible damage, and the quality to pick. No window and
// no display: it runs before any Qt application object exists.
#pragma once

// argv[1] is "--analyse" or "--analyze"; the options and files follow. Returns the exit status:
// 0 when every file was analysed, 1 when one could not be, 2 for a command line it cannot use.
int RunAnalyseCommand(int argc, char** argv);
