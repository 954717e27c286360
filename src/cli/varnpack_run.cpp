#include "cli/varnpack_run.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "pack/pack.h"

namespace {

const char kUsage[] =
    "Usage: varnpack pack SRC_DIR DEST_DIR   pack the tree under SRC_DIR into "
    "DEST_DIR/DDS3.DDT and DDS3.IMG\n"
    "       varnpack list INDRIVE            list the files of the archive on INDRIVE\n";

int Run(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "pack") == 0) {
        switch (PackTree(argv[2], argv[3])) {
            case PACK_OUTCOME::whole:
                return 0;
            case PACK_OUTCOME::skipped:
                return 2;
            case PACK_OUTCOME::stopped:
                return 1;
        }
    }
    if (argc == 3 && strcmp(argv[1], "list") == 0) return ListArchive(argv[2]);
    fputs(kUsage, stderr);
    return 1;
}

}  // namespace

int RunVarnpack(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        fflush(nullptr);
        fputs("Abnormal program termination\n", stderr);
        return 3;
    }
}
