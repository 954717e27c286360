#include "cli/varnpack_run.h"

#include <cstdio>

#include "cli/command_line.h"
#include "cli/run.h"
#include "pack/pack.h"

namespace {

const char kUsage[] =
    "Usage: varnpack pack SRC_DIR DEST_DIR   pack the tree under SRC_DIR into "
    "DEST_DIR/DDS3.DDT and DDS3.IMG\n"
    "       varnpack list INDRIVE            list the files of the archive on INDRIVE\n"
    "       varnpack --help                  this usage (also -h, alone)\n"
    "       varnpack --version               the version line\n"
    "--help and --version count anywhere on the line; help is shown before the version.\n";

OUTCOME Run(int argc, char** argv) {
    const ARGUMENTS args = ProgramArguments(argc, argv);
    if ((args.size() == 2 && args[1].shown == "-h") || HasLongOption(args, kLongHelpOption)) {
        Print(stdout, "%s", kUsage);
        return OUTCOME::whole;
    }
    if (HasLongOption(args, kLongVersionOption)) {
        Print(stdout, "Varnpack ver 0.1a\n");
        return OUTCOME::whole;
    }
    const std::string command = args.size() > 1 ? args[1].shown : "";
    if (args.size() == 4 && command == "pack") {
        return PackTree(FolderArgument(args[2]).native, FolderArgument(args[3]).native);
    }
    if (args.size() == 3 && command == "list") return ListArchive(args[2]);
    Print(stderr, "%s", kUsage);
    return OUTCOME::stopped;
}

}  // namespace

int RunVarnpack(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
