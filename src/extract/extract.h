// Extraction: creates log.txt, copies every file of the walk out of the image into the
// output tree in the order the layout left them, and writes the result and progress lines.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "extract/plan.h"
#include "io/files.h"
#include "io/output.h"
#include "io/report.h"
#include "table/walk.h"

// The buffer of log.txt, and of standard output when no terminal reads it.
const size_t kLineBufferSize = 1 << 16;

// Makes the folders of `plan` that are marked made in `tree`, in walk order (each after its
// parent), and gives in `inTree`, by the walk's number of each folder, the tree's number for
// it (kOutputFolder for one not made). Gives false, having stopped there, when an interrupt
// came.
bool MakePlannedFolders(const WALK_PLAN& plan, OUTPUT_TREE& tree, std::vector<int32_t>& inTree);

// Creates log.txt in the current directory, or the file `path` where --log gave it
// (`given`), as a new file: whatever had the name is removed first, never followed or
// written. Gives null after its line on standard output when it cannot be had: "<log> -
// SAME FILE AS <shown>" when it is one of the run's own files in `tree` (which is left
// whole), "<log> - CANNOT OPEN" otherwise, with the reason on standard error (for log.txt,
// naming --log).
FILE* CreateLog(const OUTPUT_TREE& tree, const FS_PATH& path, bool given);

// How the lines name the log: log.txt, or the file of --log.
const std::string& LogShown();

// What became of a run's files that are not whole, for the line that ends such a run.
struct NOT_WHOLE {
    // What their lines said ("READ ERROR", "CANNOT OPEN (PERMISSION DENIED)"), and of how
    // many, in the order first met.
    std::vector<std::pair<std::string, int32_t>> reasons;
    int32_t files = 0;
};

// Counts a file whose line said `what` (with the system's reason `fault`, where it gave one)
// in `notWhole`.
void CountNotWhole(NOT_WHOLE& notWhole, const std::string& what, const FAULT& fault = FAULT{},
                   int32_t files = 1);

// Prints "<n> FILES NOT WHOLE: <count> <what>, ..." on standard error, where some file of the
// run is not whole ("1 FILE NOT WHOLE: ..." for one); nothing where all are.
void PrintNotWhole(const NOT_WHOLE& notWhole);

// Extracts every entry of `walk` but the refused and the unselected ones from `image` into
// `tree`, each into the tree's folder `inTree` gives for its folder of `plan`, which shows its
// path (MakePlannedFolders gave both), reading the image once, front to back (IMAGE_PASS): on
// this thread alone where `workers` is 1, else on that many threads of their own that take the
// files in image order and write them from the pass's window while this thread writes every
// line, in the same order and with the same text as one thread would; where two records come to
// one file, the later one's bytes stay, however the threads meet. For each it writes
// "<path>(<size>) - OK" to `log` and standard output, or " - CANNOT OPEN" when the file cannot
// be made, or " - SAME FILE AS <shown>" when one of the run's own files stands where it goes
// (left untouched); after an OK line, "<earlier path>(<size>) - REPLACED BY <path>" when the
// file replaced one this run made, a progress line after every kProgressInterval-th made file,
// and, when the copy then fails, a second line " - READ ERROR" or " - WRITE ERROR". An
// interrupt stops it before the next file, or cuts the copy of the file being written, which
// keeps what it got and the line " - INTERRUPTED"; the last line is then "[<files
// done>/<total>] - INTERRUPTED", to `log` and standard output, in place of the last progress
// line. Leaves `log` open, for CloseLog. Gives interrupted after an interrupt, notWhole when
// any file is not made whole, or replaced. Memory too short for two blocks of the pass throws
// std::bad_alloc.
//
// With `keepOld` (-k), a file or link that stood where a file goes before the run stays as
// it is, and the file gets "<path>(<size>) - EXISTS, KEPT" in place of its OK line.
//
// Where the disk refuses a file for want of room or of permission (no space left, the
// quota reached, a read-only file system, permission denied), the run stops after that
// file's lines, as a full disk would refuse the rest too: no file after it is made (what
// workers made ahead of it is removed again), the progress line ends it, and "<outpath> -
// <reason>; STOPPED, <n> FILES NOT MADE" follows on standard error and in `log`.
// `notWhole` counts the files that are not whole.
OUTCOME ExtractFiles(const OPEN_FILE& image, FILE* log, OUTPUT_TREE& tree, const WALK_PLAN& plan,
                     const TABLE_WALK& walk, const std::vector<int32_t>& inTree, int workers,
                     bool keepOld, NOT_WHOLE& notWhole);

// Writes the last line of a run that an interrupt cut short, "[<done>/<total>] -
// INTERRUPTED", to `log` and then standard output.
void WriteInterruptedLine(FILE* log, int32_t done, int32_t total);

// Ends an interrupted run whose last line is written while a thread of it is held by a
// read that does not return: closes log.txt (CloseLog), writes out standard output
// (CheckStandardOutput) and ends the process with the status of an interrupt.
[[noreturn]] void EndInterruptedRun(FILE* log);

// Closes log.txt. Gives false, after "<log> - WRITE ERROR" on standard error, when it
// could not be written whole.
bool CloseLog(FILE* log);
