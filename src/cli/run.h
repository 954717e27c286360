// varnlake's run: one straight run from the command line to the last file, and the exit
// status that tells how it ended (ExitStatus of its outcome).
#pragma once

// Runs varnlake on its command line and gives the exit status: 0 every file came out whole
// (or the help text or the version was shown); 1 the run stopped early (the table, log.txt, the
// image or the current directory could not be had, or the table is corrupt); 2 the run went through
// but some file or log.txt is not whole, or a record was refused; 3 memory ran out. Prints
// what the run prints; creates folders and files under the output directory and log.txt
// in the current one.
int RunVarnlake(int argc, char** argv);
