#include "cli/varnpack_run.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/command_line.h"
#include "cli/run.h"
#include "pack/pack.h"

namespace {

const char kUsage[] =
    "Usage: varnpack pack SRC_DIR DEST_DIR   pack the tree under SRC_DIR into "
    "DEST_DIR/DDS3.DDT and DDS3.IMG\n"
    "       varnpack list INDRIVE [PATTERN...] [-x PATTERN]...\n"
    "                                        list the files of the archive on INDRIVE, or\n"
    "                                        those the patterns take, as varnlake takes them\n"
    "       varnpack list --sums INDRIVE [PATTERN...] [-x PATTERN]...\n"
    "                                        the SHA-256 of each, in the lines of sha256sum\n"
    "       varnpack --help                  this usage (also -h, alone)\n"
    "       varnpack --version               the version line\n"
    "--help and --version count anywhere on the line; help is shown before the version.\n"
    "--sums and -x PATTERN count anywhere after list.\n";

const char kSumsOption[] = "--sums";

// `list [--sums] INDRIVE [PATTERN...]`, with --sums and every -x PATTERN taken out of the
// arguments after `list` first. Gives stopped, after the usage, without INDRIVE.
OUTCOME List(int argc, char** argv) {
    SELECTION selection;
    std::vector<char*> rest;  // "list" first
    TakeLeaveOutOptions(argc - 1, argv + 1, rest, selection);
    bool sums = false;
    std::vector<char*> positional;
    for (char* argument : rest) {
        if (strcmp(argument, kSumsOption) == 0) {
            sums = true;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() < 2) {
        fputs(kUsage, stderr);
        return OUTCOME::stopped;
    }
    for (size_t i = 2; i < positional.size(); ++i) AddPattern(selection, positional[i], false);
    return sums ? ListSums(positional[1], selection) : ListArchive(positional[1], selection);
}

OUTCOME Run(int argc, char** argv) {
    if ((argc == 2 && strcmp(argv[1], "-h") == 0) || HasLongOption(argc, argv, kLongHelpOption)) {
        fputs(kUsage, stdout);
        return OUTCOME::whole;
    }
    if (HasLongOption(argc, argv, kLongVersionOption)) {
        fputs("Varnpack ver 0.1a\n", stdout);
        return OUTCOME::whole;
    }
    if (argc == 4 && strcmp(argv[1], "pack") == 0) {
        return PackTree(FolderArgument(argv[2]).native, FolderArgument(argv[3]).native);
    }
    if (argc >= 3 && strcmp(argv[1], "list") == 0) return List(argc, argv);
    fputs(kUsage, stderr);
    return OUTCOME::stopped;
}

}  // namespace

int RunVarnpack(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
