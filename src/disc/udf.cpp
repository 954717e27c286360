// The UDF half of the disc image reader: the anchors, both volume descriptor sequences, the
// integrity sequence, the file set and the tree of a UDF bridge, into the map.
#include <algorithm>
#include <unordered_set>

#include "disc/disc_reading.h"

namespace {

// The image sector of UDF's logical block `block`, or -1 when the partition has no such block.
int64_t UdfSector(const DISC_MAP& map, int64_t block) {
    return block >= 0 && block < map.partitionLength ? map.partitionStart + block : -1;
}

// Reads the file entry at the logical block `block`, with where its bytes are.
const char* ReadUdfEntry(DISC_READER& reader, int64_t block, DISC_UDF_ENTRY& entry) {
    const int64_t sector = UdfSector(reader.map, block);
    entry.block.sector = sector;
    if (sector < 0 || !ReadDiscSector(reader, sector, entry.block.bytes)) {
        return Fault(reader, kDiscDamagedUdf);
    }
    const DISC_BYTES& b = entry.block.bytes;
    entry.extended = Le16(b, 0) == kTagExtendedEntry;
    if (!IsTag(b, entry.extended ? kTagExtendedEntry : kTagFileEntry, block)) {
        return kDiscDamagedUdf;
    }
    if (Le16(b, 20) != 4) return kDiscUdfLayout;  // ICB strategy 4: one entry, written once
    entry.folder = b[27] == 4;
    const int adType = Le16(b, 34) & 7;
    const uint32_t header = entry.extended ? 216 : 176;
    const uint32_t eaLength = Le32(b, header - 8);
    entry.adsLength = Le32(b, header - 4);
    entry.length = Le64(b, 56);
    if (eaLength > b.size() - header || entry.adsLength > b.size() - header - eaLength) {
        return kDiscDamagedUdf;
    }
    entry.adsAt = header + eaLength;
    MarkStructure(reader, sector, 1);
    if (adType == 3) {
        entry.embedded = true;
        return nullptr;
    }
    if (adType > 1) return kDiscUdfLayout;
    entry.longAds = adType == 1;
    const uint32_t size = entry.longAds ? 16 : 8;
    for (uint32_t at = entry.adsAt; at + size <= entry.adsAt + entry.adsLength; at += size) {
        const uint32_t word = Le32(b, at);
        const int64_t length = word & 0x3FFFFFFF;
        const uint32_t kind = word >> 30;
        if (length == 0) break;
        if (kind == 3) return kDiscUdfLayout;  // the descriptors go on elsewhere
        if (kind != 0) continue;               // allocated or not, nothing recorded
        const int64_t first = UdfSector(reader.map, Le32(b, at + 4));
        const int64_t last = UdfSector(reader.map, Le32(b, at + 4) + SectorsOf(length) - 1);
        if (first < 0 || last < 0) return kDiscDamagedUdf;
        entry.extents.push_back(DISC_EXTENT{first * kDiscSectorSize, length});
        entry.partitionRefs.push_back(entry.longAds ? static_cast<uint16_t>(Le16(b, at + 8)) : 0);
    }
    return nullptr;
}

// The name of a file identifier: 8-bit or UCS-2 (big-endian) characters after the
// compression byte.
std::string UdfName(const DISC_BYTES& b, size_t at, size_t length) {
    if (length == 0) return std::string();
    return DiscRecordName(b, at + 1, length - 1, b[at] == 16);
}

// The file identifiers of the folder `entry` into `ids`: its embedded bytes, or those of its
// extents, which are marked as held. Gives null, or what is wrong.
const char* ReadFolderIds(DISC_READER& reader, const DISC_UDF_ENTRY& entry, DISC_BYTES& ids) {
    if (entry.embedded) {
        if (entry.length > entry.adsLength) return kDiscDamagedUdf;
        ids.assign(entry.block.bytes.begin() + entry.adsAt,
                   entry.block.bytes.begin() + entry.adsAt + static_cast<size_t>(entry.length));
        return nullptr;
    }
    for (const DISC_EXTENT& extent : entry.extents) {
        DISC_BYTES piece;
        if (!ReadFolderBytes(reader, extent.offset, extent.length, piece) ||
            ids.size() + piece.size() > static_cast<size_t>(kMaxFolderBytes)) {
            return Fault(reader, kDiscDamagedUdf);
        }
        MarkStructureBytes(reader, extent.offset, extent.length);
        ids.insert(ids.end(), piece.begin(), piece.end());
    }
    if (entry.length > ids.size()) return kDiscDamagedUdf;
    ids.resize(static_cast<size_t>(entry.length));
    return nullptr;
}

// Walks the UDF tree from the root's file entry at `rootBlock`: marks every file entry and
// folder as held and lists the files; only the root folder's without `whole`.
const char* WalkUdfTree(DISC_READER& reader, int64_t rootBlock) {
    struct PENDING {
        int64_t block;
        bool root;
        bool folder;
        std::string name;
    };
    std::vector<PENDING> pending = {PENDING{rootBlock, true, true, ""}};
    std::unordered_set<int64_t> visited;
    while (!pending.empty()) {
        const PENDING next = pending.back();
        pending.pop_back();
        // A file's entry may have several names; a folder is read once.
        if (!visited.insert(next.block).second && next.folder) continue;
        DISC_UDF_FILE file;
        const char* fault = ReadUdfEntry(reader, next.block, file.entry);
        if (fault != nullptr) return fault;
        const DISC_UDF_ENTRY& entry = file.entry;
        if (!next.folder) {
            if (entry.folder) return kDiscDamagedUdf;
            file.inRoot = next.root;
            file.name = next.name;
            reader.map.udfFiles.push_back(std::move(file));
            continue;
        }
        if (!entry.folder) return kDiscDamagedUdf;
        DISC_BYTES ids;
        fault = ReadFolderIds(reader, entry, ids);
        if (fault != nullptr) return fault;
        for (size_t at = 0; at + 38 <= ids.size();) {
            if (Le16(ids, at) != kTagIdentifier) return kDiscDamagedUdf;
            const unsigned char characteristics = ids[at + 18];
            const size_t nameLength = ids[at + 19];
            const size_t useLength = Le16(ids, at + 36);
            const size_t total = (38 + useLength + nameLength + 3) / 4 * 4;
            if (at + 38 + useLength + nameLength > ids.size()) return kDiscDamagedUdf;
            const DISC_BYTES tag(ids.begin() + at, ids.begin() + at + 16);
            if (ids[at + 4] != TagChecksum(tag)) return kDiscDamagedUdf;
            const int64_t block = Le32(ids, at + 24);
            if (Le16(ids, at + 28) != 0) return kDiscUdfLayout;
            const bool deleted = (characteristics & 4) != 0;
            const bool parent = (characteristics & 8) != 0;
            const bool folder = (characteristics & 2) != 0;
            if (!deleted && !parent && (reader.whole || !folder)) {
                if (visited.size() + pending.size() > kMaxFolders) return kDiscDamagedUdf;
                // `root` of a file: in the root folder; of a folder: the root folder itself.
                const bool inRoot = next.root;
                pending.push_back(PENDING{
                    block, inRoot && !folder, folder,
                    inRoot ? UdfName(ids, at + 38 + useLength, nameLength) : std::string()});
            }
            at += total;
        }
    }
    return nullptr;
}

// Reads the descriptors of the UDF volume descriptor sequence `length` bytes at `sector`:
// its partition descriptors, and the logical volume descriptor into `volume` where it has one.
const char* ReadUdfSequence(DISC_READER& reader, int64_t sector, int64_t length,
                            DISC_BYTES& volume) {
    const int64_t count = std::min<int64_t>(SectorsOf(length), kMaxDescriptors);
    for (int64_t k = 0; k < count; ++k) {
        DISC_BYTES b;
        if (!ReadDiscSector(reader, sector + k, b)) return Fault(reader, kDiscDamagedUdf);
        const uint32_t id = Le16(b, 0);
        if (id == kTagTerminator || (id == 0 && Le32(b, 12) == 0)) break;
        if (!IsTag(b, id, sector + k)) return kDiscDamagedUdf;
        MarkStructure(reader, sector + k, 1);
        if (id == kTagPointer) return kDiscUdfLayout;
        if (id == kTagPartition)
            reader.map.partitionDescriptors.push_back(DISC_BLOCK{sector + k, b});
        if (id == kTagLogicalVolume && volume.empty()) volume = b;
    }
    MarkStructure(reader, sector, SectorsOf(length));
    return nullptr;
}

}  // namespace

const char* ReadUdf(DISC_READER& reader) {
    DISC_MAP& map = reader.map;
    DISC_BYTES anchor;
    if (!ReadDiscSector(reader, kFirstAnchor, anchor) || !IsTag(anchor, kTagAnchor, kFirstAnchor)) {
        return Fault(reader, kDiscDamagedUdf);
    }
    map.udf = true;
    map.anchors.push_back(DISC_BLOCK{kFirstAnchor, anchor});
    MarkStructure(reader, kFirstAnchor, 1);
    DISC_BYTES volume;
    const char* fault = ReadUdfSequence(reader, Le32(anchor, 20), Le32(anchor, 16), volume);
    if (fault == nullptr)
        fault = ReadUdfSequence(reader, Le32(anchor, 28), Le32(anchor, 24), volume);
    if (fault != nullptr) return fault;
    if (map.partitionDescriptors.empty() || volume.empty()) return kDiscDamagedUdf;
    const DISC_BYTES& partition = map.partitionDescriptors.front().bytes;
    for (const DISC_BLOCK& other : map.partitionDescriptors) {
        if (Le16(other.bytes, 22) != Le16(partition, 22) ||
            Le32(other.bytes, 188) != Le32(partition, 188) ||
            Le32(other.bytes, 192) != Le32(partition, 192)) {
            return kDiscUdfLayout;
        }
    }
    map.partitionStart = Le32(partition, 188);
    map.partitionLength = Le32(partition, 192);
    // One partition map, of type 1, for that partition; blocks of 2048 bytes.
    if (Le32(volume, 212) != kDiscSectorSize || Le32(volume, 268) != 1 || volume[440] != 1 ||
        volume[441] != 6 || Le16(volume, 444) != Le16(partition, 22)) {
        return kDiscUdfLayout;
    }

    const int64_t integrityLength = Le32(volume, 432);
    const int64_t integrityAt = Le32(volume, 436);
    const int64_t integrityCount = std::min<int64_t>(SectorsOf(integrityLength), kMaxDescriptors);
    for (int64_t k = 0; k < integrityCount; ++k) {
        DISC_BYTES b;
        if (!ReadDiscSector(reader, integrityAt + k, b)) return Fault(reader, kDiscDamagedUdf);
        const uint32_t id = Le16(b, 0);
        if (id == kTagTerminator || (id == 0 && Le32(b, 12) == 0)) break;
        if (id != kTagIntegrity || !IsTag(b, id, integrityAt + k)) return kDiscDamagedUdf;
        const uint32_t partitions = Le32(b, 72);
        if (partitions != 1 || 80 + 8 * size_t{partitions} > b.size()) return kDiscUdfLayout;
        map.integrityDescriptors.push_back(DISC_BLOCK{integrityAt + k, b});
    }
    MarkStructure(reader, integrityAt, SectorsOf(integrityLength));
    map.integrityPartitionIndex = 0;

    if (Le16(volume, 256) != 0) return kDiscUdfLayout;
    const int64_t fileSetBlock = Le32(volume, 252);
    const int64_t fileSetSector = UdfSector(map, fileSetBlock);
    DISC_BYTES fileSet;
    if (fileSetSector < 0 || !ReadDiscSector(reader, fileSetSector, fileSet)) {
        return Fault(reader, kDiscDamagedUdf);
    }
    if (!IsTag(fileSet, kTagFileSet, fileSetBlock)) return kDiscDamagedUdf;
    MarkStructure(reader, fileSetSector, std::max<int64_t>(1, SectorsOf(Le32(volume, 248))));
    if (Le16(fileSet, 408) != 0) return kDiscUdfLayout;
    return WalkUdfTree(reader, Le32(fileSet, 404));
}

const char* FindUdfAnchors(DISC_READER& reader) {
    DISC_MAP& map = reader.map;
    int64_t last = 0;  // past the last sector anything holds
    for (const SECTOR_RUN& run : map.structures) last = std::max(last, run.end);
    for (const DISC_RECORD& record : map.records) {
        last = std::max(last, record.sector + SectorsOf(record.size));
    }
    for (const DISC_UDF_FILE& file : map.udfFiles) {
        for (const DISC_EXTENT& extent : file.entry.extents) {
            last = std::max(last, SectorsOf(extent.offset + extent.length));
        }
    }
    std::vector<int64_t> places;
    const int64_t end = map.volumeSectors;
    if (end - 1 > kFirstAnchor) places.push_back(end - 1);
    if (end - 257 > kFirstAnchor) places.push_back(end - 257);
    for (int64_t sector = std::max(last, kFirstAnchor + 1); sector < std::min(end, last + kMaxScan);
         ++sector) {
        places.push_back(sector);
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const int64_t sector : places) {
        DISC_BYTES b;
        if (!ReadDiscSector(reader, sector, b)) {
            if (reader.failed) return kDiscReadError;
            continue;  // past the image's end: a cut image is told by the caller
        }
        if (IsTag(b, kTagAnchor, sector)) {
            map.anchors.push_back(DISC_BLOCK{sector, b});
            MarkStructure(reader, sector, 1);
        }
    }
    return nullptr;
}
