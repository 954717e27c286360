// varnpack's run: `pack SRC_DIR DEST_DIR` (with `--like ORIGINAL`), `patch DISC_IMAGE SRC_DIR
// NEW_IMAGE`, `list [--sums] INDRIVE [PATTERN...]`, `diff ORIGINAL TREE`, `--help` and
// `--version` (cli/command_line.h reads them).
#pragma once

// Runs varnpack on its command line and gives the exit status: 0 done (or the usage or the
// version shown), 1 stopped (or a command line it does not know, after the usage on
// standard error), 2 done with files or folders left out, or an image shorter than its
// table; 3 memory ran out.
int RunVarnpack(int argc, char** argv);
