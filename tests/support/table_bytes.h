// Table buffers from byte strings and tables of known shapes, for the tests of the check and
// the walk and for the benchmark of their cost.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/archive_writer.h"
#include "table/table.h"
#include "table/table_check.h"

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

// A positive root count of 3: a folder "big" of -2147483648 (no children), then two files
// named "f" of 4 and 0 bytes.
inline std::string CountsTable() {
    std::string table;
    PutRecord(table, 0, 0, 0, 3);
    PutRecord(table, 12, 48, 0xFFFFFFF0u, INT32_MIN);
    PutRecord(table, 24, 52, 1, 4);
    PutRecord(table, 36, 52, 2, 0);
    PutName(table, 48, "big");
    PutName(table, 52, "f");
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

// The hardest tables of about `size` bytes that the check lets through, one per shape, for
// the tests and the benchmark of the walk's cost. All names are one byte, shared.

// One folder of as many files as fit: the plainest table of its size.
inline std::string FlatTable(size_t size) {
    const size_t files = (size - 26) / 12;
    std::string table;
    PutRecord(table, 0, 0, 0, -1);
    PutRecord(table, 12, static_cast<uint32_t>(24 + 12 * files), 24, -static_cast<int32_t>(files));
    for (size_t i = 0; i < files; ++i) {
        PutRecord(table, 24 + 12 * i, static_cast<uint32_t>(24 + 12 * files), 1, 1);
    }
    PutName(table, 24 + 12 * files, "f");
    table.resize(size, '\0');
    return table;
}

// Folders nested 2048 deep, the deepest holding as many files as the path budget allows
// (each path 4 KiB), the rest of the table unused.
inline std::string DeepWideTable(size_t size) {
    const size_t depth = kMaxFolderDepth;
    const size_t first = 12 + 12 * depth;  // the deepest folder's files
    const uint64_t chainPaths = depth * (depth + 1);
    const uint64_t filePath = 2 * (depth + 1);
    const size_t files =
        std::min<size_t>((size - first - 2) / 12, (MaxPathBytes(size) - chainPaths) / filePath);
    const uint32_t nameAt = static_cast<uint32_t>(first + 12 * files);
    std::string table;
    PutRecord(table, 0, 0, 0, -1);
    for (size_t i = 0; i < depth; ++i) {
        const bool deepest = i + 1 == depth;
        PutRecord(table, 12 + 12 * i, nameAt, static_cast<uint32_t>(12 + 12 * (i + 1)),
                  deepest ? -static_cast<int32_t>(files) : -1);
    }
    for (size_t i = 0; i < files; ++i) PutRecord(table, first + 12 * i, nameAt, 1, 1);
    PutName(table, nameAt, "d");
    table.resize(size, '\0');
    return table;
}

// Arrays of two folders, each folder holding the next array, as many levels as the record
// budget allows: a few hundred bytes of records that the walk visits close to size / 12
// times.
inline std::string SharedLevelsTable(size_t size) {
    int levels = 0;  // arrays of folders; one array of files follows them
    while ((uint64_t{4} << (levels + 1)) - 2 <= MaxRecordVisits(size)) ++levels;
    const uint32_t nameAt = static_cast<uint32_t>(12 + 24 * (levels + 1));
    std::string table;
    PutRecord(table, 0, 0, 0, -2);
    for (int k = 0; k < levels; ++k) {
        const uint32_t next = static_cast<uint32_t>(12 + 24 * (k + 1));
        PutRecord(table, 12 + 24 * k, nameAt, next, -2);
        PutRecord(table, 24 + 24 * k, nameAt, next, -2);
    }
    PutRecord(table, 12 + 24 * levels, nameAt, 1, 1);
    PutRecord(table, 24 + 24 * levels, nameAt, 2, 1);
    PutName(table, nameAt, "s");
    table.resize(size, '\0');
    return table;
}
