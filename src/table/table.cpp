#include "table/table.h"

#include <algorithm>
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

bool LoadTable(const ARCHIVE_MEMBER& member, TABLE_BUFFER& table) {
    const char* shown = member.path.shown.c_str();
    const RAW_FILE file(member.found ? OpenRaw(member.path.native, false) : kNoFile);
    if (file.file == kNoFile) {
        printf("%s - CANNOT OPEN\n", shown);
        return false;
    }
    const int64_t size = MemberLength(member, file.file);
    if (size < 0) {
        printf("%s - READ ERROR\n", shown);
        return false;
    }
    // Offsets in the table are 32-bit and its length is a signed 32-bit number.
    if (size > std::numeric_limits<int32_t>::max()) {
        printf("%s - CORRUPT: 2 GiB or larger\n", shown);
        return false;
    }
    table.size = static_cast<size_t>(size);
    table.bytes.reset(new unsigned char[table.size]);
    char* into = reinterpret_cast<char*>(table.bytes.get());
    for (int64_t done = 0; done < size;) {
        const EXTENT run = LocateInMember(member.extents, done);
        const int64_t chunk = std::min(size - done, run.length);
        if (chunk <= 0 || ReadAt(file.file, run.offset, into + done, size_t(chunk)) != chunk) {
            printf("%s - READ ERROR\n", shown);
            return false;
        }
        done += chunk;
    }
    return true;
}

bool LoadCheckedTable(const ARCHIVE_MEMBER& member, TABLE_BUFFER& table) {
    if (!LoadTable(member, table)) return false;
    std::string reason;
    if (!CheckTable(table, reason)) {
        printf("%s - CORRUPT: %s\n", member.path.shown.c_str(), reason.c_str());
        return false;
    }
    return true;
}
