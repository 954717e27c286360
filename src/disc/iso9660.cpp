// The ISO 9660 half of the disc image reader: the volume descriptors, the system area, the
// trees with Rock Ridge's entries, the El Torito catalogue and the look for other sessions;
// ReadDisc, which then has udf.cpp read a UDF bridge.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "disc/disc_reading.h"

namespace {

// What the System Use entries of one record say.
struct SYSTEM_USE {
    bool compressed = false;  // a zisofs entry
    bool hasName = false;     // Rock Ridge's alternate name, in pieces
    std::string name;
};

// Reads the System Use entries in bytes `at` to `end` of `b`, and those of the continuation
// areas they lead to, whose sectors it marks as held.
const char* ReadSystemUse(DISC_READER& reader, const DISC_BYTES& b, size_t at, size_t end,
                          SYSTEM_USE& use) {
    const DISC_BYTES* area = &b;
    DISC_BYTES continued;
    for (int hops = 0;; ++hops) {
        int64_t next = -1;
        int64_t nextLength = 0;
        while (at + 4 <= end) {
            const size_t length = (*area)[at + 2];
            if (length < 4 || at + length > end) break;
            const char a = static_cast<char>((*area)[at]);
            const char c = static_cast<char>((*area)[at + 1]);
            if (a == 'C' && c == 'E' && length >= 28) {
                next = int64_t{Le32(*area, at + 4)} * kDiscSectorSize + Le32(*area, at + 12);
                nextLength = Le32(*area, at + 20);
            } else if (a == 'Z' && c == 'F') {
                use.compressed = true;
            } else if (a == 'N' && c == 'M' && length >= 5) {
                // A piece of the name; "." and ".." (flags 2 and 4) name nothing.
                const unsigned char flags = (*area)[at + 4];
                if ((flags & 6) == 0) {
                    use.hasName = true;
                    use.name.append(reinterpret_cast<const char*>(&(*area)[at + 5]), length - 5);
                }
            } else if (a == 'S' && c == 'T') {
                break;
            }
            at += length;
        }
        if (next < 0) return nullptr;
        if (hops == kMaxContinuations || !ReadFolderBytes(reader, next, nextLength, continued)) {
            return Fault(reader, kDiscDamagedTree);
        }
        MarkStructureBytes(reader, next, nextLength);
        area = &continued;
        at = 0;
        end = continued.size();
    }
}

// A folder of an ISO 9660 tree still to read.
struct ISO_FOLDER {
    int64_t sector;
    int64_t size;
    bool root;
};

// One walk of an ISO 9660 tree: where it is, and what the root's first record said of the
// System Use fields.
struct ISO_WALK {
    DISC_READER& reader;
    int tree;
    bool joliet;
    std::vector<ISO_FOLDER> pending;  // the folders still to read
    bool systemUse = false;           // Rock Ridge's entries in every record (SUSP)
    size_t skip = 0;                  // bytes of each record's System Use field before its entries
};

// Takes the record at `at` of the bytes of `folder`, the first of them where `first`: a
// folder into the walk's pending ones, a file into the map. Gives null, or what is wrong.
const char* TakeRecord(ISO_WALK& walk, const ISO_FOLDER& folder, const DISC_BYTES& bytes, size_t at,
                       bool first) {
    DISC_READER& reader = walk.reader;
    const size_t length = bytes[at];
    const size_t nameLength = at + 33 <= bytes.size() ? bytes[at + 32] : 0;
    if (length < 34 || at + length > bytes.size() ||
        at % kDiscSectorSize + length > kDiscSectorSize || 33 + nameLength > length) {
        return kDiscDamagedTree;
    }
    const unsigned char flags = bytes[at + 25];
    const int64_t attributeSectors = bytes[at + 1];
    const int64_t sector = int64_t{Le32(bytes, at + 2)} + attributeSectors;
    const int64_t size = Le32(bytes, at + 10);
    const bool self = nameLength == 1 && bytes[at + 33] <= 1;  // "." or ".."
    size_t use = at + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
    if (folder.root && first && use + 7 <= at + length && bytes[use] == 'S' &&
        bytes[use + 1] == 'P' && bytes[use + 4] == 0xBE && bytes[use + 5] == 0xEF) {
        walk.systemUse = true;
        walk.skip = bytes[use + 6];
        if (walk.tree == 0) reader.map.rockRidge = true;
    } else {
        use += walk.skip;
    }
    SYSTEM_USE entries;
    if (walk.systemUse && use < at + length) {
        const char* fault = ReadSystemUse(reader, bytes, use, at + length, entries);
        if (fault != nullptr) return fault;
    }
    if ((flags & 2) != 0) {
        if (!self && reader.whole) {
            MarkStructure(reader, sector - attributeSectors, attributeSectors);
            walk.pending.push_back(ISO_FOLDER{sector, size, false});
        }
        return nullptr;
    }
    if (self || !(reader.whole || folder.root)) return nullptr;
    DISC_RECORD record;
    record.tree = walk.tree;
    record.inRoot = folder.root;
    record.offset = folder.sector * kDiscSectorSize + static_cast<int64_t>(at);
    if (folder.root) record.name = DiscRecordName(bytes, at + 33, nameLength, walk.joliet);
    record.hasRockName = entries.hasName;
    record.rockName = entries.name;
    record.sector = sector;
    record.size = size;
    record.flags = flags;
    record.interleaved = bytes[at + 26] != 0 || bytes[at + 27] != 0;
    record.attributes = attributeSectors != 0;
    record.compressed = entries.compressed;
    reader.map.records.push_back(record);
    MarkStructure(reader, sector - attributeSectors, attributeSectors);
    return nullptr;
}

// Walks the tree whose root record is in the volume descriptor `descriptor`: marks its
// folders as held and lists its file records, for `tree`; only the root folder's without
// `whole`.
const char* WalkTree(DISC_READER& reader, const DISC_BYTES& descriptor, int tree, bool joliet) {
    ISO_WALK walk{
        reader, tree, joliet, {ISO_FOLDER{Le32(descriptor, 158), Le32(descriptor, 166), true}}};
    std::unordered_set<int64_t> visited;
    while (!walk.pending.empty()) {
        const ISO_FOLDER folder = walk.pending.back();
        walk.pending.pop_back();
        if (!visited.insert(folder.sector).second) continue;
        DISC_BYTES bytes;
        if (visited.size() > kMaxFolders || folder.size <= 0 ||
            !ReadFolderBytes(reader, folder.sector * kDiscSectorSize, folder.size, bytes)) {
            return Fault(reader, kDiscDamagedTree);
        }
        MarkStructure(reader, folder.sector, SectorsOf(folder.size));
        bool first = true;
        for (size_t at = 0; at < bytes.size();) {
            if (bytes[at] == 0) {  // the rest of the sector is unused
                at = (at / kDiscSectorSize + 1) * kDiscSectorSize;
                continue;
            }
            const char* fault = TakeRecord(walk, folder, bytes, at, first);
            if (fault != nullptr) return fault;
            first = false;
            at += bytes[at];
        }
    }
    return nullptr;
}

// The sectors of one boot image of the El Torito catalogue entry at `at`.
void MarkBootImage(DISC_READER& reader, const DISC_BYTES& b, size_t at) {
    const int media = b[at + 1] & 0x0F;
    const int64_t floppies[] = {0, 1200 * 1024, 1440 * 1024, 2880 * 1024};
    const int64_t bytes =
        media >= 1 && media <= 3 ? floppies[media] : int64_t{Le16(b, at + 6)} * 512;
    const int64_t sector = Le32(b, at + 8);
    if (sector != 0) MarkStructure(reader, sector, std::max<int64_t>(1, SectorsOf(bytes)));
}

// Marks the boot catalogue that the El Torito boot record `record` names, and each boot
// image it lists.
const char* ReadBootCatalogue(DISC_READER& reader, const DISC_BYTES& record) {
    const int64_t sector = Le32(record, 71);
    DISC_BYTES b;
    if (!ReadDiscSector(reader, sector, b)) return Fault(reader, kDiscDamagedTree);
    MarkStructure(reader, sector, 1);
    if (b[0] != 1 || b[30] != 0x55 || b[31] != 0xAA) return nullptr;  // no entries to follow
    MarkBootImage(reader, b, 32);
    for (size_t at = 64; at + 32 <= b.size();) {
        const unsigned char header = b[at];
        if (header != 0x90 && header != 0x91) break;
        const uint32_t count = Le16(b, at + 2);
        at += 32;
        for (uint32_t k = 0; k < count && at + 32 <= b.size(); ++k) {
            MarkBootImage(reader, b, at);
            at += 32;
            while (at + 32 <= b.size() && b[at] == 0x44) at += 32;  // extension entries
        }
        if (header == 0x91) break;
    }
    return nullptr;
}

// Looks at the system area: an Apple partition map with its HFS tree is refused; a partition
// table whose partition ends at the volume's end, or a GPT, is noted.
const char* ReadSystemArea(DISC_READER& reader) {
    DISC_BYTES b;
    if (!ReadDiscSector(reader, 0, b)) return Fault(reader, kDiscNotIso);
    if (b[0] == 'E' && b[1] == 'R' && b[512] == 'P' && b[513] == 'M') return kDiscHfs;
    DISC_MAP& map = reader.map;
    if (memcmp(&b[512], "EFI PART", 8) == 0) map.sizeInPartitionTable = true;
    if (b[510] == 0x55 && b[511] == 0xAA) {
        for (size_t at = 446; at < 510; at += 16) {
            const int64_t end = (int64_t{Le32(b, at + 8)} + Le32(b, at + 12)) * 512;
            if (b[at + 4] == 0xEE ||
                (b[at + 4] != 0 && Le32(b, at + 12) != 0 &&
                 (end == map.volumeSectors * kDiscSectorSize || end == map.imageLength))) {
                map.sizeInPartitionTable = true;
            }
        }
    }
    return nullptr;
}

// True when the sector `b` opens a volume descriptor set: a primary volume descriptor.
bool OpensVolume(const unsigned char* b) {
    return b[0] == 1 && memcmp(&b[1], "CD001", 5) == 0 && b[6] == 1;
}

// Looks for another session: xorriso's history of sessions, which repeats the volume
// descriptors at sector 32 + 16, or volume descriptors past the volume's end.
const char* LookForSessions(DISC_READER& reader) {
    DISC_BYTES b;
    if (ReadDiscSector(reader, 32 + kFirstDescriptor, b) && OpensVolume(b.data())) {
        return kDiscSessions;
    }
    const int64_t imageSectors = reader.source.length / kDiscSectorSize;
    const int64_t last = std::min(imageSectors, reader.map.volumeSectors + kMaxScan);
    const int64_t kRun = 512;  // sectors read at once
    for (int64_t sector = reader.map.volumeSectors; sector < last; sector += kRun) {
        const int64_t count = std::min(kRun, last - sector);
        if (!ReadDiscBytes(reader, sector * kDiscSectorSize, count * kDiscSectorSize, b)) {
            return Fault(reader, kDiscDamagedTree);
        }
        for (int64_t k = 0; k < count; ++k) {
            if (OpensVolume(&b[static_cast<size_t>(k * kDiscSectorSize)])) return kDiscSessions;
        }
    }
    return nullptr;
}

// True when the sector `b` is one of the volume recognition sequence that UDF puts after
// ISO 9660's descriptors.
bool IsRecognition(const DISC_BYTES& b, bool& udf) {
    if (b[0] != 0) return false;
    const char* ids[] = {"BEA01", "NSR02", "NSR03", "TEA01", "BOOT2", "CDW02"};
    for (int k = 0; k < 6; ++k) {
        if (memcmp(&b[1], ids[k], 5) == 0) {
            if (k == 1 || k == 2) udf = true;
            return true;
        }
    }
    return false;
}

// Leaves out of the map what the tree `tree`, or UDF, gave, after it could not be read.
void LeaveOut(DISC_MAP& map, int tree, const char* reason) {
    if (tree >= 0) {
        map.records.erase(std::remove_if(map.records.begin(), map.records.end(),
                                         [&](const DISC_RECORD& r) { return r.tree == tree; }),
                          map.records.end());
    } else {
        map.udf = false;
        map.udfFiles.clear();
        map.partitionDescriptors.clear();
        map.integrityDescriptors.clear();
        map.anchors.clear();
    }
    if (map.treeLeftOut == nullptr) map.treeLeftOut = reason;
}

}  // namespace

const char* ReadDisc(const DISC_SOURCE& source, bool whole, DISC_MAP& map) {
    map = DISC_MAP();
    map.imageLength = source.length;
    if (source.length < 0) return kDiscReadError;
    DISC_READER reader{source, source.length + kMaxFolderBytes, whole, map};

    // The volume descriptor set, from sector 16 to its terminator, then UDF's recognition
    // sequence.
    DISC_BYTES primary;
    std::vector<DISC_BYTES> others;
    DISC_BYTES bootRecord;
    int64_t sector = kFirstDescriptor;
    for (bool terminated = false; !terminated; ++sector) {
        DISC_BYTES d;
        const bool first = sector == kFirstDescriptor;
        if (sector - kFirstDescriptor == kMaxDescriptors || !ReadDiscSector(reader, sector, d)) {
            return Fault(reader, first ? kDiscNotIso : kDiscDamagedTree);
        }
        if (memcmp(&d[1], "CD001", 5) != 0) return first ? kDiscNotIso : kDiscDamagedTree;
        const int type = d[0];
        terminated = type == 255;
        if (type == 1 && primary.empty()) {
            primary = d;
            map.volumeSizeFields.push_back(sector * kDiscSectorSize + 80);
        } else if (type == 2) {
            others.push_back(d);
            map.volumeSizeFields.push_back(sector * kDiscSectorSize + 80);
        } else if (type == 0 && memcmp(&d[7], "EL TORITO ", 10) == 0) {
            bootRecord = d;  // a bootable disc's boot record, by its system identifier
        } else if (type == 3) {
            MarkStructure(reader, Le32(d, 76), Le32(d, 84));  // a volume partition
        }
    }
    if (primary.empty() || Le16(primary, 128) != kDiscSectorSize) return kDiscNotIso;
    map.volumeSectors = Le32(primary, 80);
    DISC_BYTES after;
    if (whole && ReadDiscSector(reader, sector, after) &&
        memcmp(after.data(), "libisofs_sb_checksum_tag_v1", 27) == 0) {
        return kDiscChecksumTags;
    }
    bool udf = false;
    for (int k = 0;
         k < kMaxDescriptors && ReadDiscSector(reader, sector, after) && IsRecognition(after, udf);
         ++k) {
        ++sector;
    }
    if (reader.failed) return kDiscReadError;
    MarkStructure(reader, 0, sector);  // the system area and every descriptor

    const char* fault = nullptr;
    if (whole) {
        fault = ReadSystemArea(reader);
        if (fault == nullptr) fault = LookForSessions(reader);
        if (fault != nullptr) return fault;
    }
    std::vector<const DISC_BYTES*> trees = {&primary};
    map.joliet.push_back(false);
    for (const DISC_BYTES& d : others) {
        trees.push_back(&d);
        map.joliet.push_back(d[88] == '%' && d[89] == '/' &&
                             (d[90] == '@' || d[90] == 'C' || d[90] == 'E'));
    }
    map.trees = static_cast<int>(trees.size());
    for (size_t t = 0; t < trees.size(); ++t) {
        const DISC_BYTES& d = *trees[t];
        const int64_t tableSectors = SectorsOf(Le32(d, 132));
        for (const int64_t table : {int64_t{Le32(d, 140)}, int64_t{Le32(d, 144)},
                                    int64_t{Be32(d, 148)}, int64_t{Be32(d, 152)}}) {
            if (table != 0) MarkStructure(reader, table, tableSectors);
        }
        fault = WalkTree(reader, d, static_cast<int>(t), map.joliet[t]);
        if (fault == kDiscReadError) return fault;
        if (fault != nullptr) {
            if (whole || t == 0) return fault;
            LeaveOut(map, static_cast<int>(t), fault);
        }
    }
    if (whole && !bootRecord.empty()) {
        fault = ReadBootCatalogue(reader, bootRecord);
        if (fault != nullptr) return fault;
    }
    if (udf) {
        fault = ReadUdf(reader);
        if (fault == kDiscReadError) return fault;
        if (fault != nullptr) {
            if (whole) return fault;
            LeaveOut(map, -1, fault);
        }
    }
    if (whole && map.udf) return FindUdfAnchors(reader);
    return nullptr;
}
