/*
 * Walks a table once with VisitRecords, tests each record before the walk follows it, and stops at
 * the first fault. A stack of open child arrays with their path lengths and a set of the same
 * arrays' keys change together, so a loop is found by one lookup. The totals of visits and path
 * bytes bound tables whose folders share arrays without forming a loop.
 */
#include "table/table_check.h"

#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

// The sum is made in 64 bits, so a large first or count cannot wrap round to a small end. Expects
// a count that is not negative. An array may end exactly at the table's end.
bool ArrayInside(const TABLE_BUFFER& table, uint32_t first, int32_t count) {
    return uint64_t{first} + kEntrySize * static_cast<uint64_t>(count) <= table.size;
}

// The length of the name at `nameOffset`, or -1 when no 0 byte ends it inside the table.
int64_t NameLength(const TABLE_BUFFER& table, uint32_t nameOffset) {
    // nameOffset must be below table.size, or the length given to memchr would wrap; CheckTable
    // tests that first.
    const unsigned char* name = table.bytes.get() + nameOffset;
    const void* end = memchr(name, 0, table.size - nameOffset);
    return end != nullptr ? static_cast<const unsigned char*>(end) - name : -1;
}

// Puts first in the high half and count in the low, so different pairs never share a key: 12 and 4
// give 51539607556.
uint64_t ArrayKey(uint32_t first, int32_t count) {
    return uint64_t{first} << 32 | static_cast<uint32_t>(count);
}

// Gives false in every case, so that a caller can set its result and the reason in one statement.
bool Fault(std::string& reason, const char* what, size_t recordOffset) {
    reason = what;
    reason += " (record at ";
    reason += std::to_string(recordOffset);
    reason += ")";
    return false;
}

}  // namespace

size_t MaxRecordVisits(size_t tableSize) {
    return tableSize / kEntrySize;
}

uint64_t MaxPathBytes(size_t tableSize) {
    const uint64_t perTableByte = 16 * uint64_t{tableSize};
    const uint64_t floor = uint64_t{16} << 20;
    // The floor decides up to a table of 1 MiB; one of 2 MiB may have 32 MiB of paths.
    return perTableByte > floor ? perTableByte : floor;
}

bool CheckTable(const TABLE_BUFFER& table, std::string& reason) {
    if (table.size < kEntrySize) {
        reason = "shorter than 12 bytes";
        return false;
    }
    const int32_t rootCount = ChildCount(ReadEntry(table, 0).sizeOrCount);
    if (!ArrayInside(table, kFirstTopLevelRecord, rootCount)) {
        return Fault(reason, "child records outside the table", 0);
    }
    // The child arrays of the folders from the root down to the record being read, with the
    // length of each folder's path; an array that is already open here would make the walk
    // go round for ever.
    struct OPEN_ARRAY {
        uint64_t key;
        uint64_t pathLength;  // of the folder's path below the output directory, in bytes
    };
    std::vector<OPEN_ARRAY> path{{ArrayKey(kFirstTopLevelRecord, rootCount), 0}};
    std::unordered_set<uint64_t> openArrays{path.back().key};
    const size_t maxVisits = MaxRecordVisits(table.size);
    const uint64_t maxPathBytes = MaxPathBytes(table.size);
    size_t visits = 0;
    uint64_t pathBytes = 0;
    bool sound = true;
    VisitRecords(table, [&](const RECORD& record) {
        // The folders whose records have all been read are closed.
        while (path.size() > record.depth + 1) {
            openArrays.erase(path.back().key);
            path.pop_back();
        }
        const size_t offset = record.offset;
        const TABLE_ENTRY& entry = record.entry;
        if (++visits > maxVisits) {
            sound = Fault(reason, "more records visited than the table holds", offset);
            return NEXT::stop;
        }
        if (entry.nameOffset >= table.size) {
            sound = Fault(reason, "name outside the table", offset);
            return NEXT::stop;
        }
        const int64_t nameLength = NameLength(table, entry.nameOffset);
        if (nameLength < 0) {
            sound = Fault(reason, "name without an end", offset);
            return NEXT::stop;
        }
        // The 1 stands for a separator: "data" at the top counts 5, and "b.bin" in it 5 + 1 + 5 =
        // 11.
        const uint64_t pathLength = path.back().pathLength + 1 + static_cast<uint64_t>(nameLength);
        pathBytes += pathLength;
        if (pathBytes > maxPathBytes) {
            sound = Fault(reason, "paths too long for the table's size", offset);
            return NEXT::stop;
        }
        if (entry.sizeOrCount >= 0) return NEXT::on;

        const int32_t count = ChildCount(entry.sizeOrCount);
        // The root's array is on the stack too, so a top-level folder sees size 1 and the 2048th
        // level sees 2048, which passes. An empty folder one level deeper is still refused.
        if (path.size() > static_cast<size_t>(kMaxFolderDepth)) {
            sound = Fault(reason, "folders nested deeper than 2048", offset);
            return NEXT::stop;
        }
        // An empty folder opens no array, so its location is not tested and may hold any value.
        if (count == 0) return NEXT::on;
        if (!ArrayInside(table, entry.location, count)) {
            sound = Fault(reason, "child records outside the table", offset);
            return NEXT::stop;
        }
        if (!openArrays.insert(ArrayKey(entry.location, count)).second) {
            sound = Fault(reason, "folder inside itself", offset);
            return NEXT::stop;
        }
        path.push_back({ArrayKey(entry.location, count), pathLength});
        return NEXT::into;
    });
    return sound;
}
