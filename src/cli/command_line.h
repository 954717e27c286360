// The command line `[indrive] [outpath] [pattern...] [-x pattern]... [-H | --help |
// --version]`: the help and version options and their text, the patterns, and the three
// paths a run needs (the table, the image, the output directory).
#pragma once

#include <string>
#include <vector>

#include "extract/select.h"
#include "io/archive.h"
#include "platform/platform.h"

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
bool HasHelpOption(int argc, char** argv);

// True when any argument from the first after the program's path is exactly `option`.
bool HasLongOption(int argc, char** argv, const char* option);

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
FS_PATH FolderArgument(const std::string& given);

// The paths for the run: with no argument the table and image in the current directory;
// otherwise on the drive that argument 1 names (a folder or disc image on POSIX); the output
// directory is argument 2 or else the current directory, shown without its trailing backslash
// (on Windows also opened so). Gives false, after its line, when the current directory is needed
// and cannot be had ("current directory - CANNOT OPEN") or, where a backslash is no separator,
// when the output directory is empty ("empty outpath - REFUSED").
bool DerivePaths(int argc, char** argv, RUN_PATHS& paths);

// The option that leaves out what the pattern after it takes.
extern const char kLeaveOutOption[];  // "-x"

// Takes every "-x PATTERN" out of the arguments after the program's path, anywhere on the
// line, into `selection` as patterns to leave out, and gives the other arguments in
// `positional`, in order, the program's path first. A -x with no argument after it stays
// in `positional` like any other argument.
void TakeLeaveOutOptions(int argc, char** argv, std::vector<char*>& positional,
                         SELECTION& selection);
