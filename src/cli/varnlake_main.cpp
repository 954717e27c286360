// varnlake: unpacks DDS3.DDT and DDS3.IMG into a folder tree.
#include "cli/run.h"

int main(int argc, char** argv) {
    return RunVarnlake(argc, argv);
}
