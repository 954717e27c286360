// The fuzzer's properties over its seed tables and over every input that once broke one
// (fuzz/regressions/table), so that the regular suite and its sanitizer build keep them.
#include <gtest/gtest.h>

#include "support/run_program.h"
#include "table_properties.h"

namespace {

TEST(TableProperties, HoldForTheSeedsAndEveryPastFinding) {
    const std::vector<std::string> tables = FuzzTables();
    for (const std::string& path : tables) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadFile(path);
        CheckTableProperties(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    EXPECT_FALSE(tables.empty());
}

}  // namespace
