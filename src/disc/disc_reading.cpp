// What the two halves of the disc image reader share: the reasons it gives, and reading the
// image within its bounds.
#include "disc/disc_reading.h"

const char kDiscReadError[] = "READ ERROR";
const char kDiscNotIso[] = "NOT AN ISO 9660 IMAGE";
const char kDiscDamagedTree[] = "DAMAGED ISO 9660 TREE";
const char kDiscSessions[] = "SEVERAL SESSIONS";
const char kDiscChecksumTags[] = "CHECKSUM TAGS NOT KEPT";
const char kDiscHfs[] = "HFS TREE NOT KEPT";
const char kDiscDamagedUdf[] = "DAMAGED UDF STRUCTURES";
const char kDiscUdfLayout[] = "UDF LAYOUT NOT KEPT";

bool ReadDiscBytes(DISC_READER& reader, int64_t offset, int64_t length, DISC_BYTES& out) {
    const int64_t size = reader.source.length;
    // Compares with size - offset instead of adding offset and length, which could overflow. A
    // range outside the image gives false with `failed` untouched, so Fault then gives the
    // caller's damage reason, not a read error.
    if (offset < 0 || length < 0 || offset > size || length > size - offset) return false;
    out.assign(static_cast<size_t>(length), 0);
    if (length == 0) return true;
    // The range is known to lie inside the image, so a short read counts as a failure too.
    if (reader.source.read(reader.source.context, offset, reinterpret_cast<char*>(out.data()),
                           out.size()) != length) {
        reader.failed = true;
        return false;
    }
    return true;
}

bool ReadDiscSector(DISC_READER& reader, int64_t sector, DISC_BYTES& out) {
    return sector >= 0 && sector <= kMaxExtent &&
           ReadDiscBytes(reader, sector * kDiscSectorSize, kDiscSectorSize, out);
}

bool ReadFolderBytes(DISC_READER& reader, int64_t offset, int64_t length, DISC_BYTES& out) {
    // One budget is shared by every read made through here, which bounds their total; it is spent
    // before the read and not given back when that fails.
    if (length > kMaxFolderBytes || length > reader.budget) return false;
    reader.budget -= length;
    return ReadDiscBytes(reader, offset, length, out);
}

const char* Fault(const DISC_READER& reader, const char* damaged) {
    return reader.failed ? kDiscReadError : damaged;
}

void MarkStructure(DISC_READER& reader, int64_t start, int64_t count) {
    if (reader.whole && count > 0)
        reader.map.structures.push_back(SECTOR_RUN{start, start + count});
}

void MarkStructureBytes(DISC_READER& reader, int64_t offset, int64_t length) {
    if (length > 0) {
        // Rounds outward to whole sectors: offset 3000 with length 2000 ends at byte 5000, so
        // start is 1, SectorsOf gives 3, and sectors 1 and 2 are marked.
        const int64_t start = offset / kDiscSectorSize;
        MarkStructure(reader, start, SectorsOf(offset + length) - start);
    }
}

std::string DiscRecordName(const DISC_BYTES& b, size_t at, size_t length, bool ucs2) {
    std::string name;
    if (ucs2) {
        // Takes big-endian pairs and drops an odd last byte: 00 41 gives 'A', 30 42 gives 0xFF, so
        // different names past ASCII can come out equal.
        for (size_t i = 0; i + 1 < length; i += 2) {
            const unsigned char high = b[at + i], low = b[at + i + 1];
            name.push_back(high == 0 && low < 0x80 ? static_cast<char>(low) : '\xFF');
        }
    } else {
        name.assign(reinterpret_cast<const char*>(&b[at]), length);
    }
    return name;
}
