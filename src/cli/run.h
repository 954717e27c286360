// The run driver: one straight run from the command line to the last file, and the exit
// status that tells how it ended.
#pragma once

// 0: every file came out whole (or the help text or the version was shown); 1: the run
// stopped early (the table, log.txt, the image or the current directory could not be had,
// or the table is corrupt); 2: the run went through but some file or log.txt is not whole,
// or a record was refused; 3: memory ran out.
const int kExitWhole = 0;
const int kExitStopped = 1;
const int kExitNotWhole = 2;
const int kExitNoMemory = 3;

// Gives what `run` gives for the command line; where memory runs out inside it, writes out
// what the streams hold, prints "Abnormal program termination" on standard error and gives
// kExitNoMemory. Both programs end that way.
int RunEndingOnExhaustedMemory(int (*run)(int, char**), int argc, char** argv);

// Runs varnlake on its command line and gives the exit status. Prints what the run prints;
// creates folders and files under the output directory and log.txt in the current one.
int RunVarnlake(int argc, char** argv);
