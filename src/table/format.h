// The archive format in one place (doc/format.md describes it): the 12-byte record of
// DDS3.DDT, read and written side by side, the buffer that holds a whole table, the order in
// which every reader goes through its records, and the rule that places files in DDS3.IMG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// One record of the table, 12 little-endian bytes at any offset.
struct TABLE_ENTRY {
    uint32_t nameOffset;  // where the record's 0-terminated name starts
    uint32_t location;    // folder: offset of its first child record; file: its position key
    int32_t sizeOrCount;  // 0 or more: a file of that many bytes; negative: a folder
};

const size_t kEntrySize = 12;

// The root record is at 0; its top-level records follow it.
const uint32_t kFirstTopLevelRecord = 12;

// The whole table file, exactly as long as the file.
struct TABLE_BUFFER {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
};

// Decodes the record at `offset`; the caller has made sure that 12 bytes are there.
TABLE_ENTRY ReadEntry(const TABLE_BUFFER& table, size_t offset);

// Encodes `entry` as the 12 bytes at `offset`; the caller has made sure they are there.
void WriteEntry(TABLE_BUFFER& table, size_t offset, const TABLE_ENTRY& entry);

// The number of children of a folder record, or of the root: the magnitude of
// `sizeOrCount` in signed 32-bit arithmetic, where -2147483648 has none.
int32_t ChildCount(int32_t sizeOrCount);

// The 0-terminated name of the record at `offset`; the table is checked (CheckTable), so that
// the record and its name lie inside it.
std::string_view RecordName(const TABLE_BUFFER& table, size_t offset);

// One record as VisitRecords gives it.
struct RECORD {
    size_t offset;      // where it lies in the table
    TABLE_ENTRY entry;  // what it says
    size_t depth;       // how many folders are above it: 0 for a top-level record
};

// What VisitRecords does after a record.
enum class NEXT {
    on,    // goes on with the record after it (for a folder: without its children)
    into,  // goes through a folder's children first
    stop,  // visits no more
};

// Visits the records below the root in the one order of the format: depth first, each
// folder's children in table order before the record after the folder. A folder's children
// are read only where `visit` gives into for it: the caller makes sure that they, and the
// root's children, lie inside the table (CheckTable does; every other caller reads a checked
// table). No folder depth needs more stack. Gives false where `visit` stopped.
bool VisitRecords(const TABLE_BUFFER& table, const std::function<NEXT(const RECORD&)>& visit);

// Every file of the image starts on a sector: a multiple of this many bytes.
const int64_t kSectorSize = 2048;

// Where the file after one that ends at `end` starts: the first multiple of kSectorSize at
// or after `end`.
int64_t NextFileStart(int64_t end);
