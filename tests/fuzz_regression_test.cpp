// The fuzzer's properties over its seed tables and over every input that once broke one
// (fuzz/regressions/table), so that the regular suite and its sanitizer build keep them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_program.h"
#include "table_properties.h"

namespace fs = std::filesystem;

namespace {

TEST(TableProperties, HoldForTheSeedsAndEveryPastFinding) {
    size_t checked = 0;
    for (const char* folder : {"/fuzz/corpus/table", "/fuzz/regressions/table"}) {
        for (const fs::directory_entry& entry :
             fs::directory_iterator(std::string(VARNLAKE_SOURCE_DIR) + folder)) {
            if (entry.path().filename() == "README.md") continue;
            SCOPED_TRACE(entry.path().string());
            const std::string bytes = ReadFile(entry.path().string());
            CheckTableProperties(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
