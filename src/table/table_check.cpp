#include "table/table_check.h"

#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

// A folder whose records the check is going through.
struct OPEN_FOLDER {
    uint32_t first;
    int32_t count;
    int32_t next;
    uint64_t pathLength;  // its path below the output directory, in bytes
};

bool ArrayInside(const TABLE_BUFFER& table, uint32_t first, int32_t count) {
    return uint64_t{first} + kEntrySize * static_cast<uint64_t>(count) <= table.size;
}

// The length of the name at `nameOffset`, or -1 when no 0 byte ends it inside the table.
int64_t NameLength(const TABLE_BUFFER& table, uint32_t nameOffset) {
    const unsigned char* name = table.bytes.get() + nameOffset;
    const void* end = memchr(name, 0, table.size - nameOffset);
    return end != nullptr ? static_cast<const unsigned char*>(end) - name : -1;
}

uint64_t ArrayKey(uint32_t first, int32_t count) {
    return uint64_t{first} << 32 | static_cast<uint32_t>(count);
}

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
    // The folders from the root down to the record being read; a child array that is
    // already open here would make the walk go round for ever.
    std::vector<OPEN_FOLDER> path{{kFirstTopLevelRecord, rootCount, 0, 0}};
    std::unordered_set<uint64_t> openArrays{ArrayKey(kFirstTopLevelRecord, rootCount)};
    const size_t maxVisits = MaxRecordVisits(table.size);
    const uint64_t maxPathBytes = MaxPathBytes(table.size);
    size_t visits = 0;
    uint64_t pathBytes = 0;

    while (!path.empty()) {
        OPEN_FOLDER& folder = path.back();
        if (folder.next == folder.count) {
            openArrays.erase(ArrayKey(folder.first, folder.count));
            path.pop_back();
            continue;
        }
        const size_t offset = folder.first + kEntrySize * static_cast<size_t>(folder.next);
        ++folder.next;
        if (++visits > maxVisits) {
            return Fault(reason, "more records visited than the table holds", offset);
        }
        const TABLE_ENTRY entry = ReadEntry(table, offset);
        if (entry.nameOffset >= table.size) {
            return Fault(reason, "name outside the table", offset);
        }
        const int64_t nameLength = NameLength(table, entry.nameOffset);
        if (nameLength < 0) {
            return Fault(reason, "name without an end", offset);
        }
        const uint64_t pathLength = folder.pathLength + 1 + static_cast<uint64_t>(nameLength);
        pathBytes += pathLength;
        if (pathBytes > maxPathBytes) {
            return Fault(reason, "paths too long for the table's size", offset);
        }
        if (entry.sizeOrCount >= 0) continue;

        const int32_t count = ChildCount(entry.sizeOrCount);
        if (path.size() > static_cast<size_t>(kMaxFolderDepth)) {
            return Fault(reason, "folders nested deeper than 2048", offset);
        }
        if (count == 0) continue;
        if (!ArrayInside(table, entry.location, count)) {
            return Fault(reason, "child records outside the table", offset);
        }
        if (!openArrays.insert(ArrayKey(entry.location, count)).second) {
            return Fault(reason, "folder inside itself", offset);
        }
        path.push_back({entry.location, count, 0, pathLength});
    }
    return true;
}
