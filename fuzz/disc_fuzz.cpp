// libFuzzer target: any bytes as a disc image, through the reader and the patch's plan, with
// the properties of disc_properties.h.
//   build-fuzz/disc_fuzz fuzz/corpus/disc -max_len=1048576 -max_total_time=600
#include <cstddef>
#include <cstdint>

#include "disc_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckDiscProperties(data, size);
    return 0;
}
