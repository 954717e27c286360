#include "cli/varnpack_run.h"

#include <cstdio>
#include <cstring>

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
    if ((argc == 2 && strcmp(argv[1], "-h") == 0) || HasLongOption(argc, argv, kLongHelpOption)) {
        Print(stdout, "%s", kUsage);
        return OUTCOME::whole;
    }
    if (HasLongOption(argc, argv, kLongVersionOption)) {
        Print(stdout, "Varnpack ver 0.1a\n");
        return OUTCOME::whole;
    }
    if (argc == 4 && strcmp(argv[1], "pack") == 0) {
        return PackTree(FolderArgument(ArgumentPath(argv, 2)).native,
                        FolderArgument(ArgumentPath(argv, 3)).native);
    }
    if (argc == 3 && strcmp(argv[1], "list") == 0) return ListArchive(ArgumentPath(argv, 2));
    Print(stderr, "%s", kUsage);
    return OUTCOME::stopped;
}

}  // namespace

int RunVarnpack(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
