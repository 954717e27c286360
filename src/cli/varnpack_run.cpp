#include "cli/varnpack_run.h"

#include <cstdio>
#include <vector>

#include "cli/command_line.h"
#include "cli/run.h"
#include "pack/pack.h"

namespace {

const char kUsage[] =
    "Usage: varnpack pack SRC_DIR DEST_DIR   pack the tree under SRC_DIR into "
    "DEST_DIR/DDS3.DDT and DDS3.IMG\n"
    "       varnpack pack SRC_DIR DEST_DIR --like ORIGINAL\n"
    "                                        the same with the table and layout of the archive\n"
    "                                        on ORIGINAL, whose files fill in what SRC_DIR lacks\n"
    "       varnpack pack SRC_DIR DEST_DIR [--like ORIGINAL] -j N\n"
    "                                        the same, reading SRC_DIR's files on N workers\n"
    "                                        (also -jN; 1 to 256): the same archive and lines\n"
    "       varnpack list INDRIVE [PATTERN...] [-x PATTERN]...\n"
    "                                        list the files of the archive on INDRIVE, or\n"
    "                                        those the patterns take, as varnlake takes them\n"
    "       varnpack list --sums INDRIVE [PATTERN...] [-x PATTERN]... [-j N]\n"
    "                                        the SHA-256 of each, in the lines of sha256sum,\n"
    "                                        hashed on N workers at once\n"
    "       varnpack --help                  this usage (also -h, alone)\n"
    "       varnpack --version               the version line\n"
    "--help and --version count anywhere on the line; help is shown before the version.\n"
    "--like ORIGINAL may also stand right after pack; -j N counts anywhere after pack or\n"
    "list, --sums and -x PATTERN anywhere after list.\n";

const char kSumsOption[] = "--sums";

// `list [--sums] INDRIVE [PATTERN...]`, with --sums, every -j N and every -x PATTERN taken
// out of the arguments after `list` first. Gives stopped, after the usage, without INDRIVE.
OUTCOME List(const ARGUMENTS& args) {
    SELECTION selection;
    ARGUMENTS rest(args.begin() + 1, args.end());  // "list" first
    int workers = DefaultWorkers();
    if (!TakeWorkersOption(rest, workers, stderr)) return OUTCOME::stopped;
    TakeLeaveOutOptions(rest, selection);
    bool sums = false;
    ARGUMENTS positional;
    for (const FS_PATH& argument : rest) {
        if (argument.shown == kSumsOption) {
            sums = true;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() < 2) {
        Print(stderr, "%s", kUsage);
        return OUTCOME::stopped;
    }
    for (size_t i = 2; i < positional.size(); ++i) {
        AddPattern(selection, positional[i].shown, false);
    }
    return sums ? ListSums(positional[1], selection, workers)
                : ListArchive(positional[1], selection);
}

// `pack SRC_DIR DEST_DIR`, `pack SRC_DIR DEST_DIR --like ORIGINAL` or `pack --like ORIGINAL
// SRC_DIR DEST_DIR`, with every -j N taken out first. Gives stopped, after the usage, for
// anything else.
OUTCOME Pack(ARGUMENTS args) {
    int workers = DefaultWorkers();
    if (!TakeWorkersOption(args, workers, stderr)) return OUTCOME::stopped;
    if (args.size() == 4) {
        return PackTree(FolderArgument(args[2]).native, FolderArgument(args[3]).native, workers);
    }
    if (args.size() == 6 && args[4].shown == "--like") {
        return PackLike(FolderArgument(args[2]).native, FolderArgument(args[3]).native, args[5],
                        workers);
    }
    if (args.size() == 6 && args[2].shown == "--like") {
        return PackLike(FolderArgument(args[4]).native, FolderArgument(args[5]).native, args[3],
                        workers);
    }
    Print(stderr, "%s", kUsage);
    return OUTCOME::stopped;
}

OUTCOME Run(int argc, char** argv) {
    const ARGUMENTS args = ProgramArguments(argc, argv);
    if ((args.size() == 2 && args[1].shown == "-h") || HasLongOption(args, kLongHelpOption)) {
        Print(stdout, "%s", kUsage);
        return OUTCOME::whole;
    }
    if (HasLongOption(args, kLongVersionOption)) {
        Print(stdout, "Varnpack ver " VARNLAKE_VERSION "\n");
        return OUTCOME::whole;
    }
    const std::string command = args.size() > 1 ? args[1].shown : "";
    if (args.size() >= 3 && command == "list") return List(args);
    if (command == "pack") return Pack(args);
    Print(stderr, "%s", kUsage);
    return OUTCOME::stopped;
}

}  // namespace

int RunVarnpack(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
