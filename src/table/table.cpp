#include "table/table.h"

#include <cstdio>
#include <limits>
#include <string>

#include "table/table_check.h"

namespace {

uint32_t DecodeFixed32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void EncodeFixed32(uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

void EncodeEntry(const TABLE_ENTRY& entry, unsigned char* at) {
    EncodeFixed32(entry.nameOffset, at);
    EncodeFixed32(entry.location, at + 4);
    EncodeFixed32(static_cast<uint32_t>(entry.sizeOrCount), at + 8);
}

TABLE_ENTRY ReadEntry(const TABLE_BUFFER& table, size_t offset) {
    const unsigned char* p = table.bytes.get() + offset;
    TABLE_ENTRY entry;
    entry.nameOffset = DecodeFixed32(p);
    entry.location = DecodeFixed32(p + 4);
    entry.sizeOrCount = static_cast<int32_t>(DecodeFixed32(p + 8));
    return entry;
}

int32_t ChildCount(int32_t sizeOrCount) {
    if (sizeOrCount == std::numeric_limits<int32_t>::min()) return 0;
    return sizeOrCount < 0 ? -sizeOrCount : sizeOrCount;
}

bool LoadTable(const FS_PATH& path, TABLE_BUFFER& table) {
    FILE_HANDLE file(OpenFile(path.native, "rb"));
    if (!file) {
        printf("%s - CANNOT OPEN\n", path.shown.c_str());
        return false;
    }
    int64_t size = 0;
    if (!MeasureFile(file.get(), size)) {
        printf("%s - READ ERROR\n", path.shown.c_str());
        return false;
    }
    // Offsets in the table are 32-bit and its length is a signed 32-bit number.
    if (size > std::numeric_limits<int32_t>::max()) {
        printf("%s - CORRUPT: 2 GiB or larger\n", path.shown.c_str());
        return false;
    }
    table.size = static_cast<size_t>(size);
    table.bytes.reset(new unsigned char[table.size]);
    if (fread(table.bytes.get(), 1, table.size, file.get()) != table.size) {
        printf("%s - READ ERROR\n", path.shown.c_str());
        return false;
    }
    return true;
}

bool LoadCheckedTable(const FS_PATH& path, TABLE_BUFFER& table) {
    if (!LoadTable(path, table)) return false;
    std::string reason;
    if (!CheckTable(table, reason)) {
        printf("%s - CORRUPT: %s\n", path.shown.c_str(), reason.c_str());
        return false;
    }
    return true;
}
