// varnpack: packs a folder tree into DDS3.DDT and DDS3.IMG, or lists such an archive.
#include "cli/varnpack_run.h"

int main(int argc, char** argv) {
    return RunVarnpack(argc, argv);
}
