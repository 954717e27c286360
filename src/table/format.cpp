#include "table/format.h"

#include <limits>

namespace {

uint32_t DecodeFixed32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void EncodeFixed32(uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

TABLE_ENTRY ReadEntry(const TABLE_BUFFER& table, size_t offset) {
    const unsigned char* p = table.bytes.get() + offset;
    return TABLE_ENTRY{DecodeFixed32(p), DecodeFixed32(p + 4),
                       static_cast<int32_t>(DecodeFixed32(p + 8))};
}

void WriteEntry(TABLE_BUFFER& table, size_t offset, const TABLE_ENTRY& entry) {
    unsigned char* p = table.bytes.get() + offset;
    EncodeFixed32(entry.nameOffset, p);
    EncodeFixed32(entry.location, p + 4);
    EncodeFixed32(static_cast<uint32_t>(entry.sizeOrCount), p + 8);
}

int32_t ChildCount(int32_t sizeOrCount) {
    if (sizeOrCount == std::numeric_limits<int32_t>::min()) return 0;
    return sizeOrCount < 0 ? -sizeOrCount : sizeOrCount;
}

int64_t NextFileStart(int64_t end) {
    return (end + kSectorSize - 1) / kSectorSize * kSectorSize;
}
