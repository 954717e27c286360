/*
 * Records are decoded and encoded byte by byte, so neither the host's byte order nor a record's
 * alignment matters. VisitRecords gets each record through ReadEntry and each child array's length
 * through ChildCount, while its callback decides where to descend. No offset is tested against the
 * table's size here, so that check has to come first.
 */
#include "table/format.h"

#include <cstring>
#include <limits>
#include <vector>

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
    // The cast keeps the bit pattern: -3 is stored as FD FF FF FF.
    EncodeFixed32(static_cast<uint32_t>(entry.sizeOrCount), p + 8);
}

int32_t ChildCount(int32_t sizeOrCount) {
    // Negating this value would overflow int32_t, which is undefined.
    if (sizeOrCount == std::numeric_limits<int32_t>::min()) return 0;
    return sizeOrCount < 0 ? -sizeOrCount : sizeOrCount;
}

std::string_view RecordName(const TABLE_BUFFER& table, size_t offset) {
    const char* name =
        reinterpret_cast<const char*>(table.bytes.get()) + ReadEntry(table, offset).nameOffset;
    return std::string_view(name, strlen(name));
}

bool VisitRecords(const TABLE_BUFFER& table, const std::function<NEXT(const RECORD&)>& visit) {
    // The child arrays from the root's down to the record in hand.
    struct ARRAY {
        size_t next;  // the offset of the record visited next
        size_t end;
    };
    const auto ArrayOf = [](uint32_t first, int32_t count) {
        return ARRAY{first, first + kEntrySize * static_cast<size_t>(count)};
    };
    // The root itself is not visited; with a count of -3 its children span offsets 12 to 48.
    std::vector<ARRAY> open{
        ArrayOf(kFirstTopLevelRecord, ChildCount(ReadEntry(table, 0).sizeOrCount))};
    while (!open.empty()) {
        ARRAY& array = open.back();
        if (array.next == array.end) {
            open.pop_back();
            continue;
        }
        const RECORD record{array.next, ReadEntry(table, array.next), open.size() - 1};
        // Moves on before any push_back, which may reallocate `open` and leave `array` dangling;
        // the folder's next sibling is then ready once its children are done.
        array.next += kEntrySize;
        switch (visit(record)) {
            case NEXT::on:
                break;
            case NEXT::into:
                open.push_back(
                    ArrayOf(record.entry.location, ChildCount(record.entry.sizeOrCount)));
                break;
            case NEXT::stop:
                return false;
        }
    }
    return true;
}

int64_t NextFileStart(int64_t end) {
    // 2049 gives 4096 / 2048 * 2048 = 4096, while 2048 gives 4095 / 2048 * 2048 and stays 2048.
    return (end + kSectorSize - 1) / kSectorSize * kSectorSize;
}
