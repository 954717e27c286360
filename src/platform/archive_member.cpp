// Where the bytes of an archive member lie in its file: the same on every system.
#include <algorithm>
#include <limits>

#include "platform/platform.h"

// Lays a member's extents end to end as one run of bytes; an empty list means the member is the
// whole file.
EXTENT LocateInMember(const std::vector<EXTENT>& extents, int64_t offset) {
    if (extents.empty()) return EXTENT{offset, std::numeric_limits<int64_t>::max() - offset};
    int64_t start = 0;  // of the current extent, within the member
    for (const EXTENT& extent : extents) {
        if (offset < start + extent.length) {
            // With extents {100, 10} and {500, 20}, offset 12 gives {502, 18}: the length stops at
            // this extent's end.
            return EXTENT{extent.offset + (offset - start), start + extent.length - offset};
        }
        start += extent.length;
    }
    return EXTENT{0, 0};
}

int64_t MemberLength(const ARCHIVE_MEMBER& member, int file) {
    if (member.extents.empty()) return RawFileSize(file);
    int64_t length = 0;
    for (const EXTENT& extent : member.extents) length += extent.length;
    return length;
}

int64_t MemberBytesPresent(const ARCHIVE_MEMBER& member, int file) {
    const int64_t fileSize = RawFileSize(file);
    if (member.extents.empty() || fileSize < 0) return fileSize;
    int64_t present = 0;
    for (const EXTENT& extent : member.extents) {
        // Negative where the extent begins past the file's end, hence the 0.
        const int64_t held =
            std::max<int64_t>(0, std::min(extent.length, fileSize - extent.offset));
        present += held;
        // Later extents don't count after a short one, so the result is an unbroken length from
        // the member's start.
        if (held < extent.length) break;
    }
    return present;
}
