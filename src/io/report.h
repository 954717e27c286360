// How every job reports and ends: the one outcome type and its exit status, the line for a
// file that cannot be opened, and the progress line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

enum class OUTCOME {
    whole,        // everything came out whole (or the help text was shown)
    notWhole,     // the job went through, but something was left out, refused or is not whole
    stopped,      // the job stopped before its work, with a line that says why
    interrupted,  // an interrupt stopped the job at a safe point
};

// The worse of two outcomes: interrupted, then stopped, then notWhole, then whole.
OUTCOME Worse(OUTCOME a, OUTCOME b);

// 0 whole, 1 stopped, 2 not whole, kExitInterrupted; kExitNoMemory when memory ran out.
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
// exception): the bytes read of `total`, the rate and the time left, rewritten in place at
// most a few times a second with UpdateLiveProgress (the bytes read so far, from any
// thread), and cleared before any other line is written and at the end. Nothing where
// standard error is no terminal; never in log.txt.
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

// A progress line "[<count>/<total>]" follows every kProgressInterval-th file and ends a run.
const int32_t kProgressInterval = 100;

// Prints the progress line on standard output.
void PrintProgress(int32_t count, int32_t total);
