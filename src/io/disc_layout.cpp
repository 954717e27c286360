#include "io/disc_layout.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace {

using BYTES = std::vector<unsigned char>;

const char* const kNames[kDiscFiles] = {"DDS3.DDT", "DDS3.IMG"};

const char kReadError[] = "READ ERROR";
const char kNotIso[] = "NOT AN ISO 9660 IMAGE";
const char kDamagedTree[] = "DAMAGED ISO 9660 TREE";
const char kSessions[] = "SEVERAL SESSIONS";
const char kChecksumTags[] = "CHECKSUM TAGS NOT KEPT";
const char kHfs[] = "HFS TREE NOT KEPT";
const char kDamagedUdf[] = "DAMAGED UDF STRUCTURES";
const char kUdfLayout[] = "UDF LAYOUT NOT KEPT";
const char kPartitionTable[] = "PARTITION TABLE GIVES THE IMAGE'S SIZE";
const char* const kNotInRoot[kDiscFiles] = {"NO DDS3.DDT IN THE ROOT FOLDER",
                                            "NO DDS3.IMG IN THE ROOT FOLDER"};
const char* const kSeveralExtents[kDiscFiles] = {"DDS3.DDT IN SEVERAL EXTENTS",
                                                 "DDS3.IMG IN SEVERAL EXTENTS"};
const char* const kNotPlain[kDiscFiles] = {"DDS3.DDT NOT KEPT AS PLAIN DATA",
                                           "DDS3.IMG NOT KEPT AS PLAIN DATA"};
const char* const kShares[kDiscFiles] = {"DDS3.DDT SHARES ITS SECTORS",
                                         "DDS3.IMG SHARES ITS SECTORS"};
const char* const kDisagree[kDiscFiles] = {"TREES DISAGREE ON DDS3.DDT",
                                           "TREES DISAGREE ON DDS3.IMG"};
const char* const kNotInUdfRoot[kDiscFiles] = {"NO DDS3.DDT IN THE UDF ROOT FOLDER",
                                               "NO DDS3.IMG IN THE UDF ROOT FOLDER"};
const char* const kTooLarge[kDiscFiles] = {"DDS3.DDT TOO LARGE FOR ONE EXTENT",
                                           "DDS3.IMG TOO LARGE FOR ONE EXTENT"};

// What a hostile image cannot push the reader past.
const int64_t kMaxFolderBytes = 64 << 20;  // one folder's records, one continuation area
const size_t kMaxFolders = 1 << 20;        // in one tree
const int kMaxDescriptors = 256;           // in the volume descriptor set or a UDF sequence
const int kMaxContinuations = 64;          // Rock Ridge continuation areas after one record
const int64_t kMaxSessionScan = 1 << 16;   // sectors past the volume's end looked through
const int64_t kMaxExtent = 0xFFFFFFFF;     // bytes and sectors of 32-bit fields

// Where the volume descriptor set starts, and where UDF's first anchor is.
const int64_t kFirstDescriptor = 16;
const int64_t kFirstAnchor = 256;

// The largest piece of a file one UDF allocation descriptor gives: 30 bits of length, in
// whole blocks.
const int64_t kMaxUdfPiece = 0x40000000 - kDiscSectorSize;

// UDF's descriptor tags.
const uint32_t kTagAnchor = 2;
const uint32_t kTagPointer = 3;
const uint32_t kTagPartition = 5;
const uint32_t kTagLogicalVolume = 6;
const uint32_t kTagTerminator = 8;
const uint32_t kTagIntegrity = 9;
const uint32_t kTagFileSet = 256;
const uint32_t kTagIdentifier = 257;
const uint32_t kTagFileEntry = 261;
const uint32_t kTagExtendedEntry = 266;

// Little- and big-endian fields of `b` at `at`; 0 where they are not all in `b` (every
// caller checks the length first).
uint32_t Le16(const BYTES& b, size_t at) {
    if (at + 2 > b.size()) return 0;
    return b[at] | static_cast<uint32_t>(b[at + 1]) << 8;
}

uint32_t Le32(const BYTES& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return b[at] | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

uint64_t Le64(const BYTES& b, size_t at) {
    return Le32(b, at) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}

uint32_t Be32(const BYTES& b, size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

void PutLe16(unsigned char* p, uint32_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutLe64(unsigned char* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutBe32(unsigned char* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// The 32-bit value of ISO 9660's both-byte-order field at `at`, and its writer.
void PutBoth32(unsigned char* p, uint32_t value) {
    PutLe32(p, value);
    PutBe32(p + 4, value);
}

int64_t SectorsOf(int64_t bytes) {
    return (bytes + kDiscSectorSize - 1) / kDiscSectorSize;
}

// The CRC of UDF's descriptor tags (CRC-ITU: x^16 + x^12 + x^5 + 1, from 0).
uint16_t CrcItu(const unsigned char* data, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        crc &= 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

// The checksum byte of the tag at the start of `b`: its other 15 bytes added up.
unsigned char TagChecksum(const BYTES& b) {
    unsigned sum = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (i != 4) sum += b[i];
    }
    return static_cast<unsigned char>(sum);
}

// True when `b` starts with a whole, sound tag of the descriptor `id` recorded at
// `location`: its checksum and the CRC of the bytes it covers right.
bool IsTag(const BYTES& b, uint32_t id, int64_t location) {
    if (b.size() < 16 || Le16(b, 0) != id || b[4] != TagChecksum(b) || Le32(b, 12) != location) {
        return false;
    }
    const size_t covered = Le16(b, 10);
    return 16 + covered <= b.size() && CrcItu(b.data() + 16, covered) == Le16(b, 8);
}

// Sets the CRC of the bytes the tag covers and then its checksum, after its descriptor
// changed.
void SealTag(BYTES& b) {
    const size_t covered = std::min<size_t>(Le16(b, 10), b.size() - 16);
    PutLe16(&b[8], CrcItu(b.data() + 16, covered));
    b[4] = TagChecksum(b);
}

// The image being read: reads stay inside it, and folders together read no more than
// `budget` bytes.
struct READER {
    const OPEN_FILE& image;
    int64_t length;
    int64_t budget;
    bool failed = false;  // a read the system could not do, as against one past the image
};

// Reads `length` bytes at `offset` into `out`. Gives false when they are not all in the
// image, or cannot be read (then `failed` is set).
bool ReadBytes(READER& reader, int64_t offset, int64_t length, BYTES& out) {
    if (offset < 0 || length < 0 || offset > reader.length || length > reader.length - offset) {
        return false;
    }
    out.assign(static_cast<size_t>(length), 0);
    if (length == 0) return true;
    if (reader.image.ReadAt(offset, reinterpret_cast<char*>(out.data()), out.size()) != length) {
        reader.failed = true;
        return false;
    }
    return true;
}

bool ReadSector(READER& reader, int64_t sector, BYTES& out) {
    return sector >= 0 && sector <= kMaxExtent &&
           ReadBytes(reader, sector * kDiscSectorSize, kDiscSectorSize, out);
}

// Reads `length` bytes of folders; gives false as ReadBytes does, or when the folders have
// had all the image's bytes already.
bool ReadFolderBytes(READER& reader, int64_t offset, int64_t length, BYTES& out) {
    if (length > kMaxFolderBytes || length > reader.budget) return false;
    reader.budget -= length;
    return ReadBytes(reader, offset, length, out);
}

// What a failed read gives: READ ERROR where the system failed, else `damaged`.
const char* Fault(const READER& reader, const char* damaged) {
    return reader.failed ? kReadError : damaged;
}

// A directory record of a file in any tree.
struct FILE_RECORD {
    int64_t offset;  // of the record in the image
    int64_t sector;  // where the file's bytes start, past any extended attribute record
    int64_t size;
    int tree;  // 0: the ISO 9660 tree; then the other trees in the order of their descriptors
    bool inRoot;
    std::string name;  // of a root folder's record: ASCII in upper case, without a version
    unsigned char flags;
    bool interleaved;
    bool attributes;  // an extended attribute record before its bytes
    bool compressed;  // Rock Ridge's zisofs entry
};

// A file of the UDF tree: its file entry's block and where its bytes are.
struct UDF_FILE {
    int64_t block;
    std::vector<EXTENT> extents;  // bytes of the image
};

struct READ_STATE {
    READER reader;
    DISC_LAYOUT& layout;
    std::vector<FILE_RECORD> records;
    std::vector<UDF_FILE> udfFiles;
    int64_t udfBlocks[kDiscFiles] = {-1, -1};  // the UDF root's file entries of the two files
};

void MarkUsed(DISC_LAYOUT& layout, int64_t start, int64_t count) {
    if (count > 0) layout.used.push_back(SECTOR_RUN{start, start + count});
}

void MarkBytesUsed(DISC_LAYOUT& layout, int64_t offset, int64_t length) {
    if (length > 0) {
        const int64_t start = offset / kDiscSectorSize;
        MarkUsed(layout, start, SectorsOf(offset + length) - start);
    }
}

// The name of a record as ASCII in upper case, cut at its version (";1"): `joliet` names
// are UCS-2 big-endian, where a character past ASCII becomes 0xFF.
std::string RecordName(const BYTES& b, size_t at, size_t length, bool joliet) {
    std::string name;
    if (joliet) {
        for (size_t i = 0; i + 1 < length; i += 2) {
            name.push_back(b[at + i] == 0 ? static_cast<char>(b[at + i + 1]) : '\xFF');
        }
    } else {
        name.assign(reinterpret_cast<const char*>(&b[at]), length);
    }
    name = name.substr(0, name.find(';'));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

// Reads the System Use entries in bytes `at` to `end` of `b`, and those of the continuation
// areas they lead to, whose sectors it marks as used; `compressed` is set by a zisofs entry.
const char* ReadSystemUse(READ_STATE& state, const BYTES& b, size_t at, size_t end,
                          bool& compressed) {
    const BYTES* area = &b;
    BYTES continued;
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
                compressed = true;
            } else if (a == 'S' && c == 'T') {
                break;
            }
            at += length;
        }
        if (next < 0) return nullptr;
        if (hops == kMaxContinuations ||
            !ReadFolderBytes(state.reader, next, nextLength, continued)) {
            return Fault(state.reader, kDamagedTree);
        }
        MarkBytesUsed(state.layout, next, nextLength);
        area = &continued;
        at = 0;
        end = continued.size();
    }
}

// Walks the tree whose root record is in the volume descriptor `descriptor`: marks its
// folders as used and lists its file records, for `tree`.
const char* WalkTree(READ_STATE& state, const BYTES& descriptor, int tree, bool joliet) {
    struct FOLDER {
        int64_t sector;
        int64_t size;
        bool root;
    };
    std::vector<FOLDER> pending = {FOLDER{Le32(descriptor, 158), Le32(descriptor, 166), true}};
    std::unordered_set<int64_t> visited;
    bool systemUse = false;  // Rock Ridge's entries in every record (SUSP)
    size_t skip = 0;         // bytes of each record's System Use field before its entries
    while (!pending.empty()) {
        const FOLDER folder = pending.back();
        pending.pop_back();
        if (!visited.insert(folder.sector).second) continue;
        BYTES bytes;
        if (visited.size() > kMaxFolders || folder.size <= 0 ||
            !ReadFolderBytes(state.reader, folder.sector * kDiscSectorSize, folder.size, bytes)) {
            return Fault(state.reader, kDamagedTree);
        }
        MarkUsed(state.layout, folder.sector, SectorsOf(folder.size));
        bool first = true;
        for (size_t at = 0; at < bytes.size();) {
            const size_t length = bytes[at];
            if (length == 0) {  // the rest of the sector is unused
                at = (at / kDiscSectorSize + 1) * kDiscSectorSize;
                continue;
            }
            const size_t nameLength = at + 33 <= bytes.size() ? bytes[at + 32] : 0;
            if (length < 34 || at + length > bytes.size() ||
                at % kDiscSectorSize + length > kDiscSectorSize || 33 + nameLength > length) {
                return kDamagedTree;
            }
            const unsigned char flags = bytes[at + 25];
            const int64_t attributeSectors = bytes[at + 1];
            const int64_t sector = int64_t{Le32(bytes, at + 2)} + attributeSectors;
            const int64_t size = Le32(bytes, at + 10);
            const bool self = nameLength == 1 && bytes[at + 33] <= 1;  // "." or ".."
            size_t use = at + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
            if (folder.root && first && use + 7 <= at + length && bytes[use] == 'S' &&
                bytes[use + 1] == 'P' && bytes[use + 4] == 0xBE && bytes[use + 5] == 0xEF) {
                systemUse = true;
                skip = bytes[use + 6];
            } else {
                use += skip;
            }
            bool compressed = false;
            if (systemUse && use < at + length) {
                const char* fault = ReadSystemUse(state, bytes, use, at + length, compressed);
                if (fault != nullptr) return fault;
            }
            first = false;
            if ((flags & 2) != 0) {
                if (!self) {
                    MarkUsed(state.layout, sector - attributeSectors, attributeSectors);
                    pending.push_back(FOLDER{sector, size, false});
                }
            } else if (!self) {
                FILE_RECORD record;
                record.offset = folder.sector * kDiscSectorSize + static_cast<int64_t>(at);
                record.sector = sector;
                record.size = size;
                record.tree = tree;
                record.inRoot = folder.root;
                if (folder.root) record.name = RecordName(bytes, at + 33, nameLength, joliet);
                record.flags = flags;
                record.interleaved = bytes[at + 26] != 0 || bytes[at + 27] != 0;
                record.attributes = attributeSectors != 0;
                record.compressed = compressed;
                state.records.push_back(record);
                MarkUsed(state.layout, sector - attributeSectors, attributeSectors);
            }
            at += length;
        }
    }
    return nullptr;
}

// The sectors of one boot image of the El Torito catalogue entry at `at`.
void MarkBootImage(DISC_LAYOUT& layout, const BYTES& b, size_t at) {
    const int media = b[at + 1] & 0x0F;
    const int64_t floppies[] = {0, 1200 * 1024, 1440 * 1024, 2880 * 1024};
    const int64_t bytes =
        media >= 1 && media <= 3 ? floppies[media] : int64_t{Le16(b, at + 6)} * 512;
    const int64_t sector = Le32(b, at + 8);
    if (sector != 0) MarkUsed(layout, sector, std::max<int64_t>(1, SectorsOf(bytes)));
}

// Marks the boot catalogue that the El Torito boot record `record` names, and each boot
// image it lists.
const char* ReadBootCatalogue(READ_STATE& state, const BYTES& record) {
    const int64_t sector = Le32(record, 71);
    BYTES b;
    if (!ReadSector(state.reader, sector, b)) return Fault(state.reader, kDamagedTree);
    MarkUsed(state.layout, sector, 1);
    if (b[0] != 1 || b[30] != 0x55 || b[31] != 0xAA) return nullptr;  // no entries to follow
    MarkBootImage(state.layout, b, 32);
    for (size_t at = 64; at + 32 <= b.size();) {
        const unsigned char header = b[at];
        if (header != 0x90 && header != 0x91) break;
        const uint32_t count = Le16(b, at + 2);
        at += 32;
        for (uint32_t k = 0; k < count && at + 32 <= b.size(); ++k) {
            MarkBootImage(state.layout, b, at);
            at += 32;
            while (at + 32 <= b.size() && b[at] == 0x44) at += 32;  // extension entries
        }
        if (header == 0x91) break;
    }
    return nullptr;
}

// The image sector of UDF's logical block `block`, or -1 when the partition has no such block.
int64_t UdfSector(const DISC_LAYOUT& layout, int64_t block) {
    return block >= 0 && block < layout.partitionLength ? layout.partitionStart + block : -1;
}

// A UDF file entry as far as the walk needs it.
struct UDF_ENTRY {
    BYTES block;
    bool folder = false;
    bool extended = false;
    bool embedded = false;  // its bytes are in the entry itself, after its extended attributes
    bool longAds = false;
    uint32_t adsAt = 0;
    uint32_t adsLength = 0;
    uint64_t length = 0;
    std::vector<EXTENT> extents;  // bytes of the image
    std::vector<int64_t> partitionRefs;
};

// Reads the file entry at the logical block `block`, with where its bytes are.
const char* ReadUdfEntry(READ_STATE& state, int64_t block, UDF_ENTRY& entry) {
    const int64_t sector = UdfSector(state.layout, block);
    if (sector < 0 || !ReadSector(state.reader, sector, entry.block)) {
        return Fault(state.reader, kDamagedUdf);
    }
    const BYTES& b = entry.block;
    entry.extended = Le16(b, 0) == kTagExtendedEntry;
    if (!IsTag(b, entry.extended ? kTagExtendedEntry : kTagFileEntry, block)) return kDamagedUdf;
    if (Le16(b, 20) != 4) return kUdfLayout;  // ICB strategy 4: one entry, written once
    const int fileType = b[27];
    entry.folder = fileType == 4;
    const int adType = Le16(b, 34) & 7;
    const uint32_t header = entry.extended ? 216 : 176;
    const uint32_t eaLength = Le32(b, header - 8);
    entry.adsLength = Le32(b, header - 4);
    entry.length = Le64(b, 56);
    if (eaLength > b.size() - header || entry.adsLength > b.size() - header - eaLength) {
        return kDamagedUdf;
    }
    entry.adsAt = header + eaLength;
    MarkUsed(state.layout, sector, 1);
    if (adType == 3) {
        entry.embedded = true;
        return nullptr;
    }
    if (adType > 1) return kUdfLayout;
    entry.longAds = adType == 1;
    const uint32_t size = entry.longAds ? 16 : 8;
    for (uint32_t at = entry.adsAt; at + size <= entry.adsAt + entry.adsLength; at += size) {
        const uint32_t word = Le32(b, at);
        const int64_t length = word & 0x3FFFFFFF;
        const uint32_t kind = word >> 30;
        if (length == 0) break;
        if (kind == 3) return kUdfLayout;  // the descriptors go on elsewhere
        if (kind != 0) continue;           // allocated or not, nothing recorded
        const int64_t first = UdfSector(state.layout, Le32(b, at + 4));
        const int64_t last = UdfSector(state.layout, Le32(b, at + 4) + SectorsOf(length) - 1);
        if (first < 0 || last < 0) return kDamagedUdf;
        entry.extents.push_back(EXTENT{first * kDiscSectorSize, length});
        entry.partitionRefs.push_back(entry.longAds ? Le16(b, at + 8) : 0);
    }
    return nullptr;
}

// The name of a file identifier, as ASCII in upper case: 8-bit or UCS-2 (big-endian)
// characters after the compression byte.
std::string UdfName(const BYTES& b, size_t at, size_t length) {
    if (length == 0) return std::string();
    if (b[at] == 16) return RecordName(b, at + 1, length - 1, true);
    return RecordName(b, at + 1, length - 1, false);
}

// Walks the UDF tree from the root's file entry at `rootBlock`: marks every file entry, folder
// and file as used, and finds the root's file entries of the two files.
const char* WalkUdfTree(READ_STATE& state, int64_t rootBlock) {
    struct FOLDER {
        int64_t block;
        bool root;
        bool folder;
    };
    std::vector<FOLDER> pending = {FOLDER{rootBlock, true, true}};
    std::unordered_set<int64_t> visited;
    while (!pending.empty()) {
        const FOLDER next = pending.back();
        pending.pop_back();
        if (!visited.insert(next.block).second) continue;
        UDF_ENTRY entry;
        const char* fault = ReadUdfEntry(state, next.block, entry);
        if (fault != nullptr) return fault;
        if (!next.folder) {
            state.udfFiles.push_back(UDF_FILE{next.block, entry.extents});
            continue;
        }
        if (!entry.folder) return kDamagedUdf;
        BYTES ids;
        if (entry.embedded) {
            if (entry.length > entry.adsLength) return kDamagedUdf;
            ids.assign(entry.block.begin() + entry.adsAt,
                       entry.block.begin() + entry.adsAt + static_cast<size_t>(entry.length));
        } else {
            for (const EXTENT& extent : entry.extents) {
                BYTES piece;
                if (!ReadFolderBytes(state.reader, extent.offset, extent.length, piece) ||
                    ids.size() + piece.size() > static_cast<size_t>(kMaxFolderBytes)) {
                    return Fault(state.reader, kDamagedUdf);
                }
                MarkBytesUsed(state.layout, extent.offset, extent.length);
                ids.insert(ids.end(), piece.begin(), piece.end());
            }
            if (entry.length > ids.size()) return kDamagedUdf;
            ids.resize(static_cast<size_t>(entry.length));
        }
        for (size_t at = 0; at + 38 <= ids.size();) {
            if (Le16(ids, at) != kTagIdentifier) return kDamagedUdf;
            const unsigned char characteristics = ids[at + 18];
            const size_t nameLength = ids[at + 19];
            const size_t useLength = Le16(ids, at + 36);
            const size_t total = (38 + useLength + nameLength + 3) / 4 * 4;
            if (at + 38 + useLength + nameLength > ids.size()) return kDamagedUdf;
            BYTES tag(ids.begin() + at, ids.begin() + at + 16);
            if (ids[at + 4] != TagChecksum(tag)) return kDamagedUdf;
            const int64_t block = Le32(ids, at + 24);
            if (Le16(ids, at + 28) != 0) return kUdfLayout;
            const bool deleted = (characteristics & 4) != 0;
            const bool parent = (characteristics & 8) != 0;
            const bool folder = (characteristics & 2) != 0;
            if (!deleted && !parent) {
                if (next.root && !folder) {
                    const std::string name = UdfName(ids, at + 38 + useLength, nameLength);
                    for (int i = 0; i < kDiscFiles; ++i) {
                        if (name == kNames[i]) {
                            if (state.udfBlocks[i] >= 0 && state.udfBlocks[i] != block) {
                                return kSeveralExtents[i];
                            }
                            state.udfBlocks[i] = block;
                        }
                    }
                }
                if (visited.size() + pending.size() > kMaxFolders) return kDamagedUdf;
                pending.push_back(FOLDER{block, false, folder});
            }
            at += total;
        }
    }
    return nullptr;
}

// Reads the descriptors of the UDF volume descriptor sequence `length` bytes at `sector`:
// its partition descriptors, and the logical volume descriptor into `volume` where it has one.
const char* ReadUdfSequence(READ_STATE& state, int64_t sector, int64_t length, BYTES& volume) {
    const int64_t count = std::min<int64_t>(SectorsOf(length), kMaxDescriptors);
    for (int64_t k = 0; k < count; ++k) {
        BYTES b;
        if (!ReadSector(state.reader, sector + k, b)) return Fault(state.reader, kDamagedUdf);
        const uint32_t id = Le16(b, 0);
        if (id == kTagTerminator || (id == 0 && Le32(b, 12) == 0)) break;
        if (!IsTag(b, id, sector + k)) return kDamagedUdf;
        MarkUsed(state.layout, sector + k, 1);
        if (id == kTagPointer) return kUdfLayout;
        if (id == kTagPartition)
            state.layout.partitionDescriptors.push_back(DISC_BLOCK{sector + k, b});
        if (id == kTagLogicalVolume && volume.empty()) volume = b;
    }
    MarkUsed(state.layout, sector, SectorsOf(length));
    return nullptr;
}

// Reads a UDF bridge: its anchor at sector 256, both volume descriptor sequences, the
// integrity sequence, the file set and the tree, into the layout.
const char* ReadUdf(READ_STATE& state) {
    DISC_LAYOUT& layout = state.layout;
    BYTES anchor;
    if (!ReadSector(state.reader, kFirstAnchor, anchor) ||
        !IsTag(anchor, kTagAnchor, kFirstAnchor)) {
        return Fault(state.reader, kDamagedUdf);
    }
    layout.udf = true;
    MarkUsed(layout, kFirstAnchor, 1);
    BYTES volume;
    const char* fault = ReadUdfSequence(state, Le32(anchor, 20), Le32(anchor, 16), volume);
    if (fault == nullptr)
        fault = ReadUdfSequence(state, Le32(anchor, 28), Le32(anchor, 24), volume);
    if (fault != nullptr) return fault;
    if (layout.partitionDescriptors.empty() || volume.empty()) return kDamagedUdf;
    const BYTES& partition = layout.partitionDescriptors.front().bytes;
    for (const DISC_BLOCK& other : layout.partitionDescriptors) {
        if (Le16(other.bytes, 22) != Le16(partition, 22) ||
            Le32(other.bytes, 188) != Le32(partition, 188) ||
            Le32(other.bytes, 192) != Le32(partition, 192)) {
            return kUdfLayout;
        }
    }
    layout.partitionStart = Le32(partition, 188);
    layout.partitionLength = Le32(partition, 192);
    // One partition map, of type 1, for that partition; blocks of 2048 bytes.
    if (Le32(volume, 212) != kDiscSectorSize || Le32(volume, 268) != 1 || volume[440] != 1 ||
        volume[441] != 6 || Le16(volume, 444) != Le16(partition, 22)) {
        return kUdfLayout;
    }

    const int64_t integrityLength = Le32(volume, 432);
    const int64_t integrityAt = Le32(volume, 436);
    const int64_t integrityCount = std::min<int64_t>(SectorsOf(integrityLength), kMaxDescriptors);
    for (int64_t k = 0; k < integrityCount; ++k) {
        BYTES b;
        if (!ReadSector(state.reader, integrityAt + k, b)) return Fault(state.reader, kDamagedUdf);
        const uint32_t id = Le16(b, 0);
        if (id == kTagTerminator || (id == 0 && Le32(b, 12) == 0)) break;
        if (id != kTagIntegrity || !IsTag(b, id, integrityAt + k)) return kDamagedUdf;
        const uint32_t partitions = Le32(b, 72);
        if (partitions != 1 || 80 + 8 * size_t{partitions} > b.size()) return kUdfLayout;
        layout.integrityDescriptors.push_back(DISC_BLOCK{integrityAt + k, b});
    }
    MarkUsed(layout, integrityAt, SectorsOf(integrityLength));
    layout.integrityPartitionIndex = 0;

    if (Le16(volume, 256) != 0) return kUdfLayout;
    const int64_t fileSetBlock = Le32(volume, 252);
    const int64_t fileSetSector = UdfSector(layout, fileSetBlock);
    BYTES fileSet;
    if (fileSetSector < 0 || !ReadSector(state.reader, fileSetSector, fileSet)) {
        return Fault(state.reader, kDamagedUdf);
    }
    if (!IsTag(fileSet, kTagFileSet, fileSetBlock)) return kDamagedUdf;
    MarkUsed(layout, fileSetSector, std::max<int64_t>(1, SectorsOf(Le32(volume, 248))));
    if (Le16(fileSet, 408) != 0) return kUdfLayout;
    fault = WalkUdfTree(state, Le32(fileSet, 404));
    if (fault != nullptr) return fault;
    // The bytes of every file but the two; theirs are checked against ISO 9660's.
    for (const UDF_FILE& file : state.udfFiles) {
        if (file.block == state.udfBlocks[kDiscTable] || file.block == state.udfBlocks[kDiscData]) {
            continue;
        }
        for (const EXTENT& extent : file.extents) {
            MarkBytesUsed(layout, extent.offset, extent.length);
        }
    }
    return nullptr;
}

// Takes UDF's file entry of the file `which`, which must give the bytes ISO 9660 gives it.
const char* TakeUdfEntry(READ_STATE& state, int which) {
    DISC_FILE& file = state.layout.files[which];
    if (state.udfBlocks[which] < 0) return kNotInUdfRoot[which];
    UDF_ENTRY entry;
    const char* fault = ReadUdfEntry(state, state.udfBlocks[which], entry);
    if (fault != nullptr) return fault;
    if (entry.folder) return kNotInUdfRoot[which];
    if (entry.embedded) return kNotPlain[which];
    if (static_cast<int64_t>(entry.length) != file.size) return kDisagree[which];
    int64_t expected = file.sector * kDiscSectorSize;
    for (size_t k = 0; k < entry.extents.size(); ++k) {
        const EXTENT& extent = entry.extents[k];
        const bool last = k + 1 == entry.extents.size();
        if (extent.offset != expected || (!last && extent.length % kDiscSectorSize != 0) ||
            entry.partitionRefs[k] != 0) {
            return kDisagree[which];
        }
        expected += extent.length;
    }
    if (expected != file.sector * kDiscSectorSize + file.size) return kDisagree[which];
    file.inUdf = true;
    file.udf.block = DISC_BLOCK{UdfSector(state.layout, state.udfBlocks[which]), entry.block};
    file.udf.extended = entry.extended;
    file.udf.longAds = entry.longAds;
    file.udf.partitionRef = entry.partitionRefs.empty() ? 0 : entry.partitionRefs.front();
    file.udf.adsAt = entry.adsAt;
    file.udf.adsLength = entry.adsLength;
    return nullptr;
}

// Finds the two files in the ISO 9660 root folder and their records in the other trees;
// marks every other file as used.
const char* TakeFiles(READ_STATE& state) {
    DISC_LAYOUT& layout = state.layout;
    std::vector<bool> theirs(state.records.size(), false);
    for (int i = 0; i < kDiscFiles; ++i) {
        DISC_FILE& file = layout.files[i];
        const FILE_RECORD* own = nullptr;
        for (size_t r = 0; r < state.records.size(); ++r) {
            const FILE_RECORD& record = state.records[r];
            if (record.tree != 0 || !record.inRoot || record.name != kNames[i]) continue;
            if (own != nullptr || (record.flags & 0x80) != 0) return kSeveralExtents[i];
            own = &record;
        }
        if (own == nullptr) return kNotInRoot[i];
        if (own->interleaved) return kSeveralExtents[i];
        if (own->attributes || own->compressed) return kNotPlain[i];
        file.sector = own->sector;
        file.size = own->size;
        for (size_t r = 0; r < state.records.size(); ++r) {
            const FILE_RECORD& record = state.records[r];
            if (!record.inRoot || record.name != kNames[i]) continue;
            if ((record.flags & 0x80) != 0) return kSeveralExtents[i];
            if (record.sector != file.sector || record.size != file.size || record.attributes) {
                return kDisagree[i];
            }
            file.records.push_back(record.offset);
            theirs[r] = true;
        }
    }
    for (size_t r = 0; r < state.records.size(); ++r) {
        if (!theirs[r]) MarkUsed(layout, state.records[r].sector, SectorsOf(state.records[r].size));
    }
    if (layout.udf) {
        for (int i = 0; i < kDiscFiles; ++i) {
            const char* fault = TakeUdfEntry(state, i);
            if (fault != nullptr) return fault;
        }
    }
    return nullptr;
}

// Looks at the system area: an Apple partition map with its HFS tree is refused; a partition
// table whose partition ends at the volume's end, or a GPT, is noted.
const char* ReadSystemArea(READ_STATE& state) {
    BYTES b;
    if (!ReadSector(state.reader, 0, b)) return Fault(state.reader, kNotIso);
    if (b[0] == 'E' && b[1] == 'R' && b[512] == 'P' && b[513] == 'M') return kHfs;
    DISC_LAYOUT& layout = state.layout;
    if (memcmp(&b[512], "EFI PART", 8) == 0) layout.sizeInPartitionTable = true;
    if (b[510] == 0x55 && b[511] == 0xAA) {
        for (size_t at = 446; at < 510; at += 16) {
            const int64_t end = (int64_t{Le32(b, at + 8)} + Le32(b, at + 12)) * 512;
            if (b[at + 4] == 0xEE ||
                (b[at + 4] != 0 && Le32(b, at + 12) != 0 &&
                 (end == layout.volumeSectors * kDiscSectorSize || end == layout.imageLength))) {
                layout.sizeInPartitionTable = true;
            }
        }
    }
    return nullptr;
}

// True when the sector `b` opens a volume descriptor set: a primary volume descriptor.
bool OpensVolume(const BYTES& b) {
    return b.size() >= 7 && b[0] == 1 && memcmp(&b[1], "CD001", 5) == 0 && b[6] == 1;
}

// Looks for another session: xorriso's history of sessions, which repeats the volume
// descriptors at sector 32 + 16, or volume descriptors past the volume's end.
const char* LookForSessions(READ_STATE& state) {
    BYTES b;
    if (ReadSector(state.reader, 32 + kFirstDescriptor, b) && OpensVolume(b)) return kSessions;
    const int64_t imageSectors = state.reader.length / kDiscSectorSize;
    const int64_t last = std::min(imageSectors, state.layout.volumeSectors + kMaxSessionScan);
    const int64_t kRun = 512;  // sectors read at once
    for (int64_t sector = state.layout.volumeSectors; sector < last; sector += kRun) {
        const int64_t count = std::min(kRun, last - sector);
        if (!ReadBytes(state.reader, sector * kDiscSectorSize, count * kDiscSectorSize, b)) {
            return Fault(state.reader, kDamagedTree);
        }
        for (int64_t k = 0; k < count; ++k) {
            const BYTES one(b.begin() + k * kDiscSectorSize, b.begin() + k * kDiscSectorSize + 7);
            if (OpensVolume(one)) return kSessions;
        }
    }
    return nullptr;
}

// True when the sector `b` is one of the volume recognition sequence that UDF puts after
// ISO 9660's descriptors.
bool IsRecognition(const BYTES& b, bool& udf) {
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

void SortUsed(DISC_LAYOUT& layout) {
    std::vector<SECTOR_RUN>& used = layout.used;
    std::sort(used.begin(), used.end(), [](const SECTOR_RUN& a, const SECTOR_RUN& b) {
        return a.start < b.start || (a.start == b.start && a.end < b.end);
    });
    std::vector<SECTOR_RUN> merged;
    for (const SECTOR_RUN& run : used) {
        if (!merged.empty() && run.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, run.end);
        } else {
            merged.push_back(run);
        }
    }
    used = merged;
}

bool Overlap(int64_t start, int64_t end, const SECTOR_RUN& run) {
    return start < run.end && run.start < end;
}

// Writes `length` zeros at `offset` of `file`.
bool WriteZerosAt(int file, int64_t offset, int64_t length) {
    static const char kZeros[64 * 1024] = {};
    while (length > 0) {
        const size_t step = static_cast<size_t>(std::min<int64_t>(length, sizeof kZeros));
        if (!WriteAllAt(file, offset, kZeros, step)) return false;
        offset += static_cast<int64_t>(step);
        length -= static_cast<int64_t>(step);
    }
    return true;
}

bool WriteBlock(int file, int64_t sector, const BYTES& bytes) {
    return WriteAllAt(file, sector * kDiscSectorSize, reinterpret_cast<const char*>(bytes.data()),
                      bytes.size());
}

// The file entry `entry` with the file at `place`.
BYTES UpdatedUdfEntry(const DISC_LAYOUT& layout, const UDF_FILE_ENTRY& entry,
                      const DISC_PLACE& place) {
    BYTES b = entry.block.bytes;
    const uint32_t size = entry.longAds ? 16 : 8;
    std::fill(b.begin() + entry.adsAt, b.begin() + entry.adsAt + entry.adsLength, 0);
    uint32_t at = entry.adsAt;
    int64_t block = place.sector - layout.partitionStart;
    for (int64_t left = place.size; left > 0; at += size) {
        const int64_t piece = std::min(left, kMaxUdfPiece);
        PutLe32(&b[at], static_cast<uint32_t>(piece));
        PutLe32(&b[at + 4], static_cast<uint32_t>(block));
        if (entry.longAds) PutLe16(&b[at + 8], entry.partitionRef);
        block += SectorsOf(piece);
        left -= piece;
    }
    const uint32_t adsLength = at - entry.adsAt;
    const uint32_t header = entry.extended ? 216 : 176;
    PutLe32(&b[header - 4], adsLength);
    PutLe64(&b[56], static_cast<uint64_t>(place.size));
    if (entry.extended) {
        PutLe64(&b[64], static_cast<uint64_t>(place.size));  // the object size
        PutLe64(&b[72], static_cast<uint64_t>(SectorsOf(place.size)));
    } else {
        PutLe64(&b[64], static_cast<uint64_t>(SectorsOf(place.size)));
    }
    PutLe16(&b[10], entry.adsAt + adsLength - 16);
    SealTag(b);
    return b;
}

// How many bytes of allocation descriptors a UDF entry needs for `size` bytes.
uint32_t UdfAdsLength(const UDF_FILE_ENTRY& entry, int64_t size) {
    const int64_t pieces = (size + kMaxUdfPiece - 1) / kMaxUdfPiece;
    return static_cast<uint32_t>(pieces) * (entry.longAds ? 16 : 8);
}

}  // namespace

const char* ReadDiscLayout(const OPEN_FILE& image, DISC_LAYOUT& layout) {
    layout = DISC_LAYOUT();
    layout.imageLength = image.Length();
    if (layout.imageLength < 0) return kReadError;
    READ_STATE state{
        READER{image, layout.imageLength, layout.imageLength + kMaxFolderBytes}, layout, {}, {}};

    // The volume descriptor set, from sector 16 to its terminator, then UDF's recognition
    // sequence.
    BYTES primary;
    std::vector<BYTES> others;
    std::vector<bool> joliet;
    BYTES bootRecord;
    int64_t sector = kFirstDescriptor;
    for (bool terminated = false; !terminated; ++sector) {
        BYTES d;
        const bool first = sector == kFirstDescriptor;
        if (sector - kFirstDescriptor == kMaxDescriptors || !ReadSector(state.reader, sector, d)) {
            return Fault(state.reader, first ? kNotIso : kDamagedTree);
        }
        if (memcmp(&d[1], "CD001", 5) != 0) return first ? kNotIso : kDamagedTree;
        const int type = d[0];
        terminated = type == 255;
        if (type == 1 && primary.empty()) {
            primary = d;
            layout.volumeSizeFields.push_back(sector * kDiscSectorSize + 80);
        } else if (type == 2) {
            others.push_back(d);
            joliet.push_back(d[88] == '%' && d[89] == '/' &&
                             (d[90] == '@' || d[90] == 'C' || d[90] == 'E'));
            layout.volumeSizeFields.push_back(sector * kDiscSectorSize + 80);
        } else if (type == 0 && memcmp(&d[7], "EL TORITO ", 10) == 0) {
            bootRecord = d;  // a bootable disc's boot record, by its system identifier
        } else if (type == 3) {
            MarkUsed(layout, Le32(d, 76), Le32(d, 84));  // a volume partition
        }
    }
    if (primary.empty() || Le16(primary, 128) != kDiscSectorSize) return kNotIso;
    layout.volumeSectors = Le32(primary, 80);
    BYTES after;
    if (ReadSector(state.reader, sector, after) &&
        memcmp(after.data(), "libisofs_sb_checksum_tag_v1", 27) == 0) {
        return kChecksumTags;
    }
    bool udf = false;
    for (int k = 0; k < kMaxDescriptors && ReadSector(state.reader, sector, after) &&
                    IsRecognition(after, udf);
         ++k) {
        ++sector;
    }
    if (state.reader.failed) return kReadError;
    MarkUsed(layout, 0, sector);  // the system area and every descriptor

    const char* fault = ReadSystemArea(state);
    if (fault == nullptr) fault = LookForSessions(state);
    if (fault != nullptr) return fault;
    std::vector<const BYTES*> trees = {&primary};
    for (const BYTES& d : others) trees.push_back(&d);
    for (size_t t = 0; t < trees.size(); ++t) {
        const BYTES& d = *trees[t];
        const int64_t tableSectors = SectorsOf(Le32(d, 132));
        for (const int64_t table : {int64_t{Le32(d, 140)}, int64_t{Le32(d, 144)},
                                    int64_t{Be32(d, 148)}, int64_t{Be32(d, 152)}}) {
            if (table != 0) MarkUsed(layout, table, tableSectors);
        }
        fault = WalkTree(state, d, static_cast<int>(t), t > 0 && joliet[t - 1]);
        if (fault != nullptr) return fault;
    }
    if (!bootRecord.empty()) {
        fault = ReadBootCatalogue(state, bootRecord);
        if (fault != nullptr) return fault;
    }
    if (udf) {
        fault = ReadUdf(state);
        if (fault != nullptr) return fault;
    }
    fault = TakeFiles(state);
    if (fault != nullptr) return fault;
    if (layout.udf && layout.volumeSectors > kFirstAnchor) {
        const int64_t last = layout.volumeSectors - 1;
        BYTES b;
        if (ReadSector(state.reader, last, b) && IsTag(b, kTagAnchor, last)) {
            layout.endAnchor = true;
            layout.anchor = DISC_BLOCK{last, b};
        }
        if (state.reader.failed) return kReadError;
    }

    // Nothing in use lies past the volume or the image, and nothing reaches into the two
    // files.
    SortUsed(layout);
    const int64_t limit = std::max(layout.volumeSectors, SectorsOf(layout.imageLength));
    if (layout.used.back().end > limit) return kDamagedTree;
    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        const int64_t end = file.sector + SectorsOf(file.size);
        if (file.size > 0 && end > limit) return kDamagedTree;
        for (const SECTOR_RUN& run : layout.used) {
            if (Overlap(file.sector, end, run)) return kShares[i];
        }
        const DISC_FILE& other = layout.files[1 - i];
        if (Overlap(file.sector, end,
                    SECTOR_RUN{other.sector, other.sector + SectorsOf(other.size)})) {
            return kShares[i];
        }
    }
    return nullptr;
}

const char* PlanDiscPatch(const DISC_LAYOUT& layout, const int64_t sizes[kDiscFiles],
                          DISC_PLAN& plan) {
    plan = DISC_PLAN();
    for (int i = 0; i < kDiscFiles; ++i) {
        if (sizes[i] < 0 || sizes[i] > kMaxExtent) return kTooLarge[i];
        plan.files[i].size = sizes[i];
    }
    // Each file in its own extent where it fits before the next sector in use: a structure,
    // another file, or the other of the two.
    int64_t lastUsed = layout.used.empty() ? 0 : layout.used.back().end;
    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        if (file.size > 0) lastUsed = std::max(lastUsed, file.sector + SectorsOf(file.size));
    }
    bool placed[kDiscFiles] = {false, false};
    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        const int64_t needed = SectorsOf(sizes[i]);
        int64_t next = -1;  // the first sector in use after the file's start; -1: none
        std::vector<SECTOR_RUN> after = layout.used;
        const DISC_FILE& other = layout.files[1 - i];
        if (other.size > 0)
            after.push_back(SECTOR_RUN{other.sector, other.sector + SectorsOf(other.size)});
        for (const SECTOR_RUN& run : after) {
            if (run.end <= file.sector) continue;
            const int64_t start = std::max(run.start, file.sector);
            if (next < 0 || start < next) next = start;
        }
        if (needed == 0 || next < 0 || file.sector + needed <= next) {
            plan.files[i].sector = file.sector;
            placed[i] = true;
            lastUsed = std::max(lastUsed, file.sector + needed);
        }
    }
    // The others after the last sector in use, the table first.
    for (int i = 0; i < kDiscFiles; ++i) {
        if (placed[i]) continue;
        plan.files[i].sector = lastUsed;
        plan.files[i].moved = true;
        lastUsed += SectorsOf(sizes[i]);
    }

    int64_t end = 0;
    for (const DISC_PLACE& place : plan.files) {
        end = std::max(end, place.sector + SectorsOf(place.size));
    }
    if (layout.endAnchor && end > layout.volumeSectors - 1) {
        plan.volumeSectors = end + 1;
        plan.anchorMoved = true;
    } else {
        plan.volumeSectors = std::max(layout.volumeSectors, end);
    }
    if (plan.volumeSectors > kMaxExtent) return kTooLarge[kDiscData];
    if (plan.volumeSectors > layout.volumeSectors && layout.sizeInPartitionTable) {
        return kPartitionTable;
    }
    if (layout.udf) {
        plan.partitionLength = std::max(layout.partitionLength, end - layout.partitionStart);
        for (int i = 0; i < kDiscFiles; ++i) {
            const UDF_FILE_ENTRY& entry = layout.files[i].udf;
            if (layout.files[i].inUdf &&
                (plan.files[i].sector < layout.partitionStart ||
                 entry.adsAt + UdfAdsLength(entry, sizes[i]) > entry.block.bytes.size())) {
                return kUdfLayout;
            }
        }
    }
    return nullptr;
}

int64_t PlannedOffset(const DISC_PLAN& plan, int which) {
    return plan.files[which].sector * kDiscSectorSize;
}

bool WriteDiscRecords(const DISC_LAYOUT& layout, const DISC_PLAN& plan, int copy) {
    for (int i = 0; i < kDiscFiles; ++i) {
        const DISC_FILE& file = layout.files[i];
        const DISC_PLACE& place = plan.files[i];
        unsigned char fields[16];
        PutBoth32(fields, static_cast<uint32_t>(place.sector));
        PutBoth32(fields + 8, static_cast<uint32_t>(place.size));
        for (const int64_t record : file.records) {
            if (!WriteAllAt(copy, record + 2, reinterpret_cast<const char*>(fields), 16)) {
                return false;
            }
        }
        if (file.inUdf &&
            !WriteBlock(copy, file.udf.block.sector, UpdatedUdfEntry(layout, file.udf, place))) {
            return false;
        }
        // Zeros after the new end, to the sector's end, or to the old end in its own extent.
        const int64_t newEnd = PlannedOffset(plan, i) + place.size;
        int64_t zerosEnd = (place.sector + SectorsOf(place.size)) * kDiscSectorSize;
        if (!place.moved) {
            zerosEnd = std::max(zerosEnd, (file.sector + SectorsOf(file.size)) * kDiscSectorSize);
        }
        if (!WriteZerosAt(copy, newEnd, zerosEnd - newEnd)) return false;
    }
    unsigned char volume[8];
    PutBoth32(volume, static_cast<uint32_t>(plan.volumeSectors));
    for (const int64_t field : layout.volumeSizeFields) {
        if (!WriteAllAt(copy, field, reinterpret_cast<const char*>(volume), 8)) return false;
    }
    if (!layout.udf) return true;
    for (const DISC_BLOCK& descriptor : layout.partitionDescriptors) {
        BYTES b = descriptor.bytes;
        PutLe32(&b[192], static_cast<uint32_t>(plan.partitionLength));
        SealTag(b);
        if (!WriteBlock(copy, descriptor.sector, b)) return false;
    }
    for (const DISC_BLOCK& descriptor : layout.integrityDescriptors) {
        BYTES b = descriptor.bytes;
        const uint32_t partitions = Le32(b, 72);
        PutLe32(&b[80 + 4 * partitions + 4 * layout.integrityPartitionIndex],
                static_cast<uint32_t>(plan.partitionLength));
        SealTag(b);
        if (!WriteBlock(copy, descriptor.sector, b)) return false;
    }
    if (plan.anchorMoved) {
        BYTES b = layout.anchor.bytes;
        PutLe32(&b[12], static_cast<uint32_t>(plan.volumeSectors - 1));
        SealTag(b);
        if (!WriteBlock(copy, plan.volumeSectors - 1, b)) return false;
    }
    return true;
}

std::string DescribeDiscPlace(const DISC_PLAN& plan, int which) {
    const DISC_PLACE& place = plan.files[which];
    std::string line = std::string(kNames[which]) + ": ";
    if (place.size == 0) return line + "empty, in place";
    const int64_t last = place.sector + SectorsOf(place.size) - 1;
    std::string sectors = std::to_string(place.sector);
    if (last != place.sector) sectors += "-" + std::to_string(last);
    if (place.moved) return line + "moved to " + sectors;
    return line + (last != place.sector ? "sectors " : "sector ") + sectors + ", in place";
}
