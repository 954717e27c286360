// libFuzzer target: any bytes as a directory table, through the check, the folder walk and
// the layout, with the properties of table_properties.h.
//   build-fuzz/table_fuzz fuzz/corpus/table -max_total_time=600
#include <cstddef>
#include <cstdint>

#include "table_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckTableProperties(data, size);
    return 0;
}
