// The table check: it must pass every table the walk can read safely and stop every other
// one at its first fault, reading nothing outside the buffer.
#include "table/table_check.h"

#include <gtest/gtest.h>

#include "support/archive_writer.h"
#include "support/table_bytes.h"

namespace {

// `depth` folders, each the only child of the one above, all sharing one name of
// `nameLength` bytes: a small table whose paths add up to depth^2 / 2 names.
std::string SharedNameChain(int depth, size_t nameLength) {
    std::string table;
    PutRecord(table, 0, 0, 0, -1);
    const size_t nameAt = 12 + 12 * static_cast<size_t>(depth);
    for (int i = 0; i < depth; ++i) {
        PutRecord(table, 12 + 12 * i, nameAt, 12 + 12 * (i + 1), i + 1 < depth ? -1 : 0);
    }
    PutName(table, nameAt, std::string(nameLength, 'n'));
    return table;
}

// `levels` arrays of two folders, both folders of each array holding the next array; the
// walk would visit 2^(levels+1) - 2 records in a table of a few hundred bytes.
std::string SharedArraysTable(int levels) {
    std::string table;
    PutRecord(table, 0, 0, 0, -2);
    const size_t nameAt = 12 + 24 * static_cast<size_t>(levels + 1);
    for (int i = 0; i < levels; ++i) {
        const uint32_t next = 12 + 24 * (i + 1);
        PutRecord(table, 12 + 24 * i, nameAt, next, -2);
        PutRecord(table, 24 + 24 * i, nameAt, next, -2);
    }
    PutRecord(table, 12 + 24 * levels, nameAt, 1, 0);
    PutRecord(table, 24 + 24 * levels, nameAt, 2, 0);
    PutName(table, nameAt, "s");
    return table;
}

struct CHECK_CASE {
    const char* what;
    std::string table;
    const char* reason;  // null for a table that passes
};

std::string WithRecord(std::string table, size_t offset, uint32_t nameOffset, uint32_t location,
                       int32_t sizeOrCount) {
    PutRecord(table, offset, nameOffset, location, sizeOrCount);
    return table;
}

std::vector<CHECK_CASE> CheckCases() {
    std::string root0;
    PutRecord(root0, 0, 0, 0, 0);
    std::string oneFile;  // root, one file record, its name
    PutRecord(oneFile, 0, 0, 0, -1);
    PutRecord(oneFile, 12, 24, 7, 3);
    PutName(oneFile, 24, "f");
    std::string sharedChildren;  // two folders holding the same array of one file
    PutRecord(sharedChildren, 0, 0, 0, -2);
    PutRecord(sharedChildren, 12, 48, 36, -1);
    PutRecord(sharedChildren, 24, 48, 36, -1);
    PutRecord(sharedChildren, 36, 48, 9, 1);
    PutName(sharedChildren, 48, "x");

    return {
        {"the documented example", ExampleTable(), nullptr},
        {"a root with no records", root0, nullptr},
        {"a root count given as a positive number", WithRecord(oneFile, 0, 0, 0, 1), nullptr},
        {"a root of -2147483648 walks nothing", WithRecord(root0, 0, 0, 0, INT32_MIN), nullptr},
        {"a folder of -2147483648 reads no children",
         WithRecord(oneFile, 12, 24, 0xFFFFFFF0u, INT32_MIN), nullptr},
        {"folders sharing one child array", sharedChildren, nullptr},
        {"2048 nested folders", ChainTable(2048), nullptr},

        {"an empty table", "", "shorter than 12 bytes"},
        {"an 11-byte table", std::string(11, '\0'), "shorter than 12 bytes"},
        {"top-level records past the end", WithRecord(oneFile, 0, 0, 0, -2),
         "child records outside the table (record at 0)"},
        {"a name that starts past the end", WithRecord(oneFile, 12, 26, 7, 3),
         "name outside the table (record at 12)"},
        {"a name with no 0 byte", oneFile.substr(0, 25), "name without an end (record at 12)"},
        {"a child array past the end", WithRecord(oneFile, 12, 24, 16, -1),
         "child records outside the table (record at 12)"},
        {"a child array whose end wraps at 2^32", WithRecord(oneFile, 12, 24, 0xFFFFFFF4u, -2),
         "child records outside the table (record at 12)"},
        {"a folder holding the top-level array", WithRecord(oneFile, 12, 24, 12, -1),
         "folder inside itself (record at 12)"},
        {"a folder holding its own record",
         WithRecord(WithRecord(WithRecord(oneFile, 12, 48, 36, -1), 36, 48, 36, -1), 48, 0, 0, 0),
         "folder inside itself (record at 36)"},
        {"2049 nested folders", ChainTable(2049),
         "folders nested deeper than 2048 (record at 24588)"},
        {"a deep chain of one long shared name", SharedNameChain(1000, 200),
         "paths too long for the table's size (record at 4908)"},
        {"shared arrays that multiply the walk", SharedArraysTable(24),
         "more records visited than the table holds (record at 504)"},
    };
}

TEST(CheckTable, PassesSafeTablesAndStopsAtTheFirstFault) {
    for (const CHECK_CASE& c : CheckCases()) {
        SCOPED_TRACE(c.what);
        const TABLE_BUFFER table = TableFrom(c.table);
        std::string reason;
        const bool passed = CheckTable(table, reason);
        if (c.reason == nullptr) {
            EXPECT_TRUE(passed) << reason;
        } else {
            EXPECT_FALSE(passed);
            EXPECT_EQ(reason, c.reason);
        }
    }
}

// Every prefix of a good table is either still safe or refused; none makes the check read
// past its end (which the sanitizer build would catch).
TEST(CheckTable, EveryTruncationOfAGoodTableIsHandled) {
    const std::string whole = ExampleTable();
    for (size_t length = 0; length < whole.size(); ++length) {
        const TABLE_BUFFER table = TableFrom(whole.substr(0, length));
        std::string reason;
        EXPECT_FALSE(CheckTable(table, reason)) << "length " << length;
        EXPECT_FALSE(reason.empty());
    }
}

}  // namespace
