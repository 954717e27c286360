// How every job reports and ends: the one outcome type and its exit status, the line for a
// file that cannot be opened, and the progress line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

enum class OUTCOME {
    whole,        // everything came out whole (or the help text was shown)
    differs,      // varnpack diff: the tree differs from the original
    notWhole,     // the job went through, but something was left out, refused or is not whole
    stopped,      // the job stopped before its work, with a line that says why
    interrupted,  // an interrupt stopped the job at a safe point
};

// The worse of two outcomes: interrupted, then stopped, then notWhole, then differs, then
// whole.
OUTCOME Worse(OUTCOME a, OUTCOME b);

// 0 whole, 1 stopped or differs (as diff gives it), 2 not whole, kExitInterrupted;
// kExitNoMemory when memory ran out.
int ExitStatus(OUTCOME outcome);
const int kExitNoMemory = 3;
const int kExitInterrupted = 130;  // as a shell gives a program that SIGINT ended

// Flushes standard output, and gives notWhole, after "standard output - WRITE ERROR" on
// standard error, when anything written to it was lost (a closed pipe, a full disk);
// otherwise `outcome`. Every job ends through it.
OUTCOME CheckStandardOutput(OUTCOME outcome);

// Writes the text that `format` and what follows it give (as printf does) to `stream`, as
// text of the console where it is one (WriteText). Every line of the programs goes so.
void Print(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes `length` bytes of lines to `stream` as text of the console where it is one
// (WriteText), first clearing the live progress line where one is shown. Every line of the
// programs goes through it (Print too).
void WriteLine(FILE* stream, const char* data, size_t length);

// A live line on standard error, where it is a terminal (on Windows a console), for a long
// read, for as long as a LIVE_PROGRESS is in scope (also where the job leaves on an
// exception): the bytes read of `total`, the rate and the time left, drawn at once, rewritten
// in place at most a few times a second with UpdateLiveProgress (the bytes read so far, from
// any thread), taken away before any other line that goes to the terminal is written and
// drawn again under it, so that it stays below the lines as they scroll, and cleared at the
// end. It fits the terminal's width as it is at each drawing, as much of it as fits. Nothing
// where standard error is no terminal, nor where standard output goes to a pipe (another
// program, which may write to the same terminal); never in log.txt.
class LIVE_PROGRESS {
public:
    explicit LIVE_PROGRESS(int64_t total);
    ~LIVE_PROGRESS();
    LIVE_PROGRESS(const LIVE_PROGRESS&) = delete;
    LIVE_PROGRESS& operator=(const LIVE_PROGRESS&) = delete;
};
void UpdateLiveProgress(int64_t done);

// Clears the live line and draws it no more, as the end of a LIVE_PROGRESS's scope does.
void EndLiveProgress();

// Prints "<shown> - CANNOT OPEN" on standard output.
void ReportCannotOpen(const std::string& shown);

// The words of the lines for `fault`: "NO SUCH FILE OR FOLDER", "PERMISSION DENIED", "NO
// SPACE LEFT ON THE DISK", ...; for a fault the program has no words of its own for, the
// system's, in upper case.
std::string FaultWords(const FAULT& fault);

// Prints why a job could not begin, "<subject> - <reason>", on standard error, after what
// standard output holds: the line after a CANNOT OPEN or REFUSED line that says why.
void ReportReason(const std::string& subject, const std::string& reason);

// "<count> file" or "<count> files", as the count asks.
std::string CountOfFiles(int64_t count, bool upperCase = false);

// A progress line "[<count>/<total>]" follows every kProgressInterval-th file and ends a run.
const int32_t kProgressInterval = 100;

// Prints the progress line on standard output.
void PrintProgress(int32_t count, int32_t total);

// Prints "<path> - <what>" on standard error, control bytes as \xHH.
void Warn(const std::string& path, const char* what);

// Warn, then false.
bool Stop(const std::string& path, const char* what);
