// The command lines of both programs, each read in one pass into what the run needs: its
// options and its positional arguments. varnlake's is `[indrive] [outpath] [pattern...]
// [-x pattern]... [-j N] [-k] [--log FILE] [-H | --help | --version]`; varnpack's a command
// (pack, patch, list, diff) and its own.
// Also the help and version text, and the three paths a varnlake run needs (the table, the
// image, the output directory).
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

// True when the argument asks for the help text: it starts with '-' followed by 'H' or 'h'
// (nothing after the second byte counts), or is exactly "/H" or "/h". Where a '/' begins
// options rather than paths (Windows), any argument that starts with '/' and 'H' or 'h'
// does too, and "/?".
bool IsHelpOption(const char* argument);

// The most workers -j takes.
const int kMostWorkers = 256;

// How many workers run where -j does not say: chosen from the benchmark (see doc/speed.md),
// at most one a processor.
int DefaultWorkers();

// varnlake's command line. Every argument up to a "--" is looked at for -H (IsHelpOption),
// --help and --version, the values of other options too, so that help wins over every
// other argument; "-j N" and "-jN" give the workers anywhere (the last one counts); "-x
// PATTERN" anywhere leaves out what the pattern takes (a -x with nothing after it is an
// argument like any other); "-k" or "--keep-old-files" keeps what stands where a file goes;
// "--log FILE" (or "--log=FILE") writes log.txt to FILE. What is left, in order, are the
// positions: indrive, outpath, then patterns. After "--" every argument is a position.
struct VARNLAKE_ARGUMENTS {
    bool help = false;     // the help text
    bool usage = false;    // --help: the English usage after it
    bool version = false;  // --version
    int workers = 1;
    bool keepOld = false;   // -k, --keep-old-files: what stands where a file goes stays
    bool logGiven = false;  // --log FILE
    FS_PATH log;            // where log.txt goes: the FILE of --log
    std::vector<FS_PATH> positions;
    std::vector<std::string> leaveOut;  // the patterns after -x, as given
    // The line that stops the run before anything is opened, for the first fault on the
    // line: "<argument> - UNKNOWN OPTION" for an argument that begins with "--" and is no
    // option, "<-j N or -jN> - NOT A NUMBER OF WORKERS (1 TO 256)", "--log - FILE NEEDED".
    // Empty when there is none.
    std::string fault;
};

VARNLAKE_ARGUMENTS ReadVarnlakeArguments(const ARGUMENTS& args);

// varnpack's command line: `pack SRC_DIR DEST_DIR [--like ORIGINAL] [-j N]`, `patch
// DISC_IMAGE SRC_DIR NEW_IMAGE [-j N]`, `list [--sums] INDRIVE [PATTERN...] [-x PATTERN]...
// [-j N]`, `diff ORIGINAL TREE [-j N]`, `--help` (or -h alone, and on Windows /? alone) and
// `--version` anywhere. A command's options may stand
// anywhere after it; "--" ends them.
struct VARNPACK_ARGUMENTS {
    bool help = false;
    bool version = false;
    std::string command;             // "pack", "patch", "list" or "diff"; empty for none
    std::vector<FS_PATH> positions;  // after the command
    bool like = false;
    FS_PATH original;  // after --like
    bool sums = false;
    std::vector<std::string> leaveOut;
    int workers = 1;
    // The first fault on the line, as a line for standard error: the wrong command or
    // argument ("<argument> - UNKNOWN COMMAND", "- UNKNOWN OPTION", "- UNEXPECTED ARGUMENT",
    // "pack - SRC_DIR AND DEST_DIR NEEDED", "patch - DISC_IMAGE, SRC_DIR AND NEW_IMAGE
    // NEEDED", "list - INDRIVE NEEDED", "diff - ORIGINAL AND TREE NEEDED", "--like - ORIGINAL
    // NEEDED"), which the usage follows
    // (faultWantsUsage); or the workers' line, which
    // stands alone. Empty when there is none; a line with no command at all has none, and
    // gets the usage alone.
    std::string fault;
    bool faultWantsUsage = false;
};

VARNPACK_ARGUMENTS ReadVarnpackArguments(const ARGUMENTS& args);

// Writes the six lines of the help text (Shift-JIS) to standard output; with `withUsage`,
// the English usage after them.
void ShowHelp(bool withUsage);

// Writes the version line, the first line of the help text, to standard output.
void ShowVersion();

// Writes varnpack's usage to `stream`.
void ShowVarnpackUsage(FILE* stream);

// Writes varnpack's version line to standard output.
void ShowVarnpackVersion();

// A folder named on the command line: shown without its trailing backslash; opened so too
// where a backslash separates names (Windows: "H:\" is the drive's root, "H:" joined with
// one backslash), and as given elsewhere.
FS_PATH FolderArgument(const FS_PATH& given);

// The paths for the run, from varnlake's positions: with none the table and image in the
// current directory; otherwise on the drive that the first names (a folder or disc image on
// POSIX); the output directory is the second or else the current directory, shown without its
// trailing backslash (on Windows also opened so). Gives false, after its line, when the current
// directory is needed and cannot be had ("current directory - CANNOT OPEN") or, where a
// backslash is no separator, when the output directory is empty ("empty outpath - REFUSED").
bool DerivePaths(const std::vector<FS_PATH>& positions, RUN_PATHS& paths);

// True where the outpath the command line gives may be made: gives false, after
// "<outpath> - REFUSED" on standard output and its reason on standard error, for one that
// holds "*" or "?" (a pattern given in its place: patterns come after outpath), and on
// Windows for one that holds '"' (a quoted path that ends in a backslash).
bool OutpathCanBeMade(const std::vector<FS_PATH>& positions);
