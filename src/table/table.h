// The directory table DDS3.DDT: its 12-byte record, the buffer that holds the whole file,
// and the loader. doc/format.md describes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

// One record of the table, decoded from 12 little-endian bytes at any offset.
struct TABLE_ENTRY {
    uint32_t nameOffset;  // where the record's 0-terminated name starts
    uint32_t location;    // folder: offset of its first child record; file: its position key
    int32_t sizeOrCount;  // 0 or more: a file of that many bytes; negative: a folder
};

const size_t kEntrySize = 12;
const uint32_t kFirstTopLevelRecord = 12;

// The archive's two files, by the names they have on a disc.
const char kTableFileName[] = "DDS3.DDT";
const char kImageFileName[] = "DDS3.IMG";

// The whole table file, exactly as long as the file.
struct TABLE_BUFFER {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
};

// Decodes the record at `offset`; the caller has made sure that 12 bytes are there.
TABLE_ENTRY ReadEntry(const TABLE_BUFFER& table, size_t offset);

// Encodes `entry` as the 12 bytes at `at`.
void EncodeEntry(const TABLE_ENTRY& entry, unsigned char* at);

// The number of children of a folder record, or of the root: the magnitude of
// `sizeOrCount` in signed 32-bit arithmetic, where -2147483648 has none.
int32_t ChildCount(int32_t sizeOrCount);

// Reads the table `member` whole into `table`. On failure prints one line on standard
// output, naming the member as it is shown, and gives false: " - CANNOT OPEN" when it
// cannot be opened, " - READ ERROR" when it opens but cannot be read whole, " - CORRUPT:
// 2 GiB or larger". Exhausted memory for the buffer throws std::bad_alloc.
bool LoadTable(const ARCHIVE_MEMBER& member, TABLE_BUFFER& table);

// LoadTable, then CheckTable: on a table that is not safe to walk prints "<path> -
// CORRUPT: <reason>" on standard output and gives false.
bool LoadCheckedTable(const ARCHIVE_MEMBER& member, TABLE_BUFFER& table);
