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
    "       varnpack pack SRC_DIR DEST_DIR --like ORIGINAL\n"
    "                                        the same with the table and layout of the archive\n"
    "                                        on ORIGINAL, whose files fill in what SRC_DIR lacks\n"
    "       varnpack list INDRIVE            list the files of the archive on INDRIVE\n"
    "       varnpack --help                  this usage (also -h, alone)\n"
    "       varnpack --version               the version line\n"
    "--help and --version count anywhere on the line; help is shown before the version.\n"
    "--like ORIGINAL may also stand right after pack.\n";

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
    if (argc == 3 && strcmp(argv[1], "list") == 0) return ListArchive(argv[2]);
    // pack SRC_DIR DEST_DIR --like ORIGINAL, or pack --like ORIGINAL SRC_DIR DEST_DIR.
    if (argc == 6 && strcmp(argv[1], "pack") == 0) {
        if (strcmp(argv[4], "--like") == 0) {
            return PackLike(FolderArgument(argv[2]).native, FolderArgument(argv[3]).native,
                            argv[5]);
        }
        if (strcmp(argv[2], "--like") == 0) {
            return PackLike(FolderArgument(argv[4]).native, FolderArgument(argv[5]).native,
                            argv[3]);
        }
    }
    fputs(kUsage, stderr);
    return OUTCOME::stopped;
}

}  // namespace

int RunVarnpack(int argc, char** argv) {
    return RunEndingOnExhaustedMemory(Run, argc, argv);
}
