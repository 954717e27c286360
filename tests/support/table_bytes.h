// Table buffers from byte strings, for the tests of the check and the walk.
#pragma once

#include <cstring>
#include <string>

#include "support/archive_writer.h"
#include "table/table.h"

inline TABLE_BUFFER TableFrom(const std::string& bytes) {
    TABLE_BUFFER table;
    table.size = bytes.size();
    table.bytes.reset(new unsigned char[bytes.size()]);
    memcpy(table.bytes.get(), bytes.data(), bytes.size());
    return table;
}

// The example table of doc/format.md (65 bytes): a folder "data" holding a.bin (key 200,
// 10 bytes), then b.bin (key 300, 700 bytes) at the top level.
inline std::string ExampleTable() {
    std::string table;
    PutRecord(table, 0, 0, 0, -2);
    PutRecord(table, 12, 48, 36, -1);
    PutRecord(table, 24, 53, 300, 700);
    PutRecord(table, 36, 59, 200, 10);
    PutName(table, 48, "data");
    PutName(table, 53, "b.bin");
    PutName(table, 59, "a.bin");
    return table;
}

// `depth` folders, each the only child of the one above, the deepest holding one file.
inline std::string ChainTable(int depth) {
    std::string table;
    PutRecord(table, 0, 0, 0, -1);
    const size_t nameAt = 12 + 12 * static_cast<size_t>(depth + 1);
    for (int i = 0; i < depth; ++i) {
        PutRecord(table, 12 + 12 * i, nameAt, 12 + 12 * (i + 1), -1);
    }
    PutRecord(table, 12 + 12 * depth, nameAt, 1, 5);
    PutName(table, nameAt, "d");
    return table;
}
