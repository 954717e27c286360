// The command line `[indrive] [outpath] [pattern...] [-x pattern]... [-j N] [-H | --help |
// --version]`: the options and the help and version text, the patterns, and the three
// paths a run needs (the table, the image, the output directory). varnpack takes its -j N
// and its help and version options here too.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "extract/select.h"
#include "io/archive.h"
#include "platform/platform.h"

// The command line, the program's path first (ProgramArguments).
using ARGUMENTS = std::vector<FS_PATH>;

// What a run reads and where it writes; the run opens them.
struct RUN_PATHS {
    ARCHIVE_PATHS archive;
    FS_PATH outputDir;
};

// True when the argument starts with '-' or '/' followed by 'H' or 'h'; nothing after the
// second byte counts.
bool IsHelpOption(const char* argument);

// The long options, taken only when an argument is exactly one of them.
extern const char kLongHelpOption[];     // "--help"
extern const char kLongVersionOption[];  // "--version"

// True when any argument from the first after the program's path is a help option or
// --help. With no argument at all nothing is tested.
bool HasHelpOption(const ARGUMENTS& args);

// True when any argument from the first after the program's path is exactly `option`.
bool HasLongOption(const ARGUMENTS& args, const char* option);

// The most workers -j takes.
const int kMostWorkers = 256;

// How many workers run where -j does not say: chosen from the benchmark (see the README's
// "Speed"), at most one a processor.
int DefaultWorkers();

// Takes every "-j N" and "-jN" out of `args` (the last one counts) into `workers`, where
// they may stand anywhere after the program's path. Gives false, after the line "<option> -
// NOT A NUMBER OF WORKERS (1 TO 256)" on `lines`, when N is no number from 1 to
// kMostWorkers.
bool TakeWorkersOption(ARGUMENTS& args, int& workers, FILE* lines);

// Writes the six lines of the help text (Shift-JIS) to standard output; with `withUsage`,
// the English usage after them.
void ShowHelp(bool withUsage);

// Writes the version line, the first line of the help text, to standard output.
void ShowVersion();

// Removes one backslash from the end of `dir`, unless it is the second byte of a
// double-byte character.
void TrimTrailingBackslash(std::string& dir);

// A folder named on the command line: shown without its trailing backslash; opened so too
// where a backslash separates names (Windows: "H:\" is the drive's root, "H:" joined with
// one backslash), and as given elsewhere.
FS_PATH FolderArgument(const FS_PATH& given);

// The paths for the run: with no argument the table and image in the current directory;
// otherwise on the drive that argument 1 names (a folder or disc image on POSIX); the output
// directory is argument 2 or else the current directory, shown without its trailing backslash
// (on Windows also opened so). Gives false, after its line, when the current directory is needed
// and cannot be had ("current directory - CANNOT OPEN") or, where a backslash is no separator,
// when the output directory is empty ("empty outpath - REFUSED").
bool DerivePaths(const ARGUMENTS& args, RUN_PATHS& paths);

// The option that leaves out what the pattern after it takes.
extern const char kLeaveOutOption[];  // "-x"

// Takes every "-x PATTERN" out of `args`, anywhere after the program's path, into
// `selection` as patterns to leave out (in their shown form), keeping the other arguments
// in order. A -x with no argument after it stays like any other argument.
void TakeLeaveOutOptions(ARGUMENTS& args, SELECTION& selection);
