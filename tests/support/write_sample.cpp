// Writes the sample archive of examples/sample.
//   write_sample DIR   writes DIR/DDS3.DDT and DIR/DDS3.IMG
#include <cstdio>

#include "support/sample_tree.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: write_sample DIR\n", stderr);
        return 2;
    }
    WriteArchive(argv[1], BuildArchive(SampleTree()));
    return 0;
}
