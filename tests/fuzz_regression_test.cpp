// The fuzzers' properties over their seeds and over every input that once broke one
// (fuzz/regressions/table, fuzz/regressions/disc), so that the regular suite and its
// sanitizer build keep them.
#include <gtest/gtest.h>

#include "disc_properties.h"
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

TEST(DiscProperties, HoldForTheSeedsAndEveryPastFinding) {
    const std::vector<std::string> images = FuzzInputs("disc");
    for (const std::string& path : images) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadFile(path);
        CheckDiscProperties(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    EXPECT_FALSE(images.empty());
}

}  // namespace
