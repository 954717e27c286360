// The one reader of disc images: an ISO 9660 image's volume descriptors and the trees they
// lead to (the primary's, Joliet's and any other supplementary one's, with Rock Ridge's
// names), the El Torito boot catalogue and a UDF bridge, decoded field by field, read only
// and never past the image's end. It reports what it visits as a DISC_MAP: the root folders'
// files of every tree, and, when asked for the whole image, every other record and every
// sector that some structure holds. disc/archive_files.h finds the archive's two files in
// it; the patch (pack/disc_plan.h) plans over it. The archive's format is not known here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/disc_fields.h"

// What the reader reads: `length` bytes, of which `read` reads `size` at `offset` into
// `buffer` as ReadAt does: how many, fewer only at the end, -1 when they cannot be read.
struct DISC_SOURCE {
    const void* context;
    int64_t length;
    int64_t (*read)(const void* context, int64_t offset, char* buffer, size_t size);
};

// A run of bytes of the image.
struct DISC_EXTENT {
    int64_t offset;
    int64_t length;
};

// The sectors from `start` up to, not including, `end`.
struct SECTOR_RUN {
    int64_t start;
    int64_t end;
};

// A block of the image as it was read: its sector and its bytes.
struct DISC_BLOCK {
    int64_t sector = 0;
    DISC_BYTES bytes;
};

// A directory record of a file (never a folder) in a tree of ISO 9660's form.
struct DISC_RECORD {
    int tree = 0;         // 0: the primary descriptor's tree; k: the k-th supplementary one's
    bool inRoot = false;  // in the tree's root folder
    int64_t offset = 0;   // of the record, in bytes from the image's start
    // Its name as the tree holds it, for a root folder's record: ISO 9660's bytes, or
    // Joliet's UCS-2 with every character past ASCII as 0xFF; and Rock Ridge's, where the
    // record has a name there.
    std::string name;
    bool hasRockName = false;
    std::string rockName;
    int64_t sector = 0;  // where its bytes start, past an extended attribute record
    int64_t size = 0;
    unsigned char flags = 0;   // 0x80: the file goes on in the next record
    bool interleaved = false;  // file unit or gap size set
    bool attributes = false;   // an extended attribute record before its bytes
    bool compressed = false;   // Rock Ridge's zisofs entry
};

// A UDF file entry as it was read.
struct DISC_UDF_ENTRY {
    DISC_BLOCK block;
    bool folder = false;
    bool extended = false;  // an extended file entry, whose object size is the length too
    bool embedded = false;  // its bytes are in the entry itself, after its attributes
    bool longAds = false;   // long allocation descriptors, else short ones
    uint32_t adsAt = 0;     // where its allocation descriptors start in the block
    uint32_t adsLength = 0;
    uint64_t length = 0;
    std::vector<DISC_EXTENT> extents;     // the bytes they record, in the image
    std::vector<uint16_t> partitionRefs;  // of each extent's descriptor
};

// A file (never a folder) of the UDF tree: its name where it is in the root folder, in
// ASCII as for DISC_RECORD, and its entry.
struct DISC_UDF_FILE {
    bool inRoot = false;
    std::string name;
    DISC_UDF_ENTRY entry;
};

// What ReadDisc found. Without `whole`, only the root folders' files are listed (records,
// udfFiles) and nothing else is filled but the volume and UDF's partition.
struct DISC_MAP {
    int64_t imageLength = 0;
    int64_t volumeSectors = 0;  // the volume's size, as the primary volume descriptor gives it
    int trees = 0;              // the primary's, then each supplementary one's
    std::vector<bool> joliet;   // by tree
    bool rockRidge = false;     // the primary tree has Rock Ridge's entries
    std::vector<DISC_RECORD> records;  // in each tree's order, a folder's in its order
    // A tree that could not be read while only the roots were asked for, left out of the
    // map: its reason (a supplementary tree, or UDF), else null.
    const char* treeLeftOut = nullptr;

    // What only the whole image gives:
    // Where each volume descriptor (primary, Joliet's and the other supplementary ones) holds
    // the volume's size, in bytes from the image's start.
    std::vector<int64_t> volumeSizeFields;
    // Every sector some structure holds, in no order, runs not merged: the system area, the
    // volume descriptors and the recognition sequence, the path tables, every folder of
    // every tree, Rock Ridge's continuation areas, extended attribute records, the boot
    // catalogue and boot images, UDF's descriptors, entries and folders, and every anchor.
    // The files' own sectors are in their records.
    std::vector<SECTOR_RUN> structures;
    // The system area holds a partition table that gives the volume's size.
    bool sizeInPartitionTable = false;

    // A UDF bridge, where there is one: its one partition and the descriptors that give the
    // partition's length (its partition descriptors, in both volume descriptor sequences,
    // and the logical volume integrity descriptors, with the partition's place in their size
    // table), every anchor found (at 256, at the volume's last sector, 256 before it, and
    // after the last sector any structure or file holds), and its files: the root folder's,
    // and with `whole` all.
    bool udf = false;
    int64_t partitionStart = 0;
    int64_t partitionLength = 0;  // in sectors
    std::vector<DISC_BLOCK> partitionDescriptors;
    std::vector<DISC_BLOCK> integrityDescriptors;
    uint32_t integrityPartitionIndex = 0;
    std::vector<DISC_BLOCK> anchors;
    std::vector<DISC_UDF_FILE> udfFiles;
};

// The reasons ReadDisc gives, as lines name them.
extern const char kDiscReadError[];     // READ ERROR: the image cannot be read
extern const char kDiscNotIso[];        // NOT AN ISO 9660 IMAGE
extern const char kDiscDamagedTree[];   // DAMAGED ISO 9660 TREE
extern const char kDiscSessions[];      // SEVERAL SESSIONS
extern const char kDiscChecksumTags[];  // CHECKSUM TAGS NOT KEPT
extern const char kDiscHfs[];           // HFS TREE NOT KEPT
extern const char kDiscDamagedUdf[];    // DAMAGED UDF STRUCTURES
extern const char kDiscUdfLayout[];     // UDF LAYOUT NOT KEPT

// Reads the disc image `source` into `map`. Gives null, or the reason it cannot:
//   READ ERROR              a read the system could not do
//   NOT AN ISO 9660 IMAGE   no primary volume descriptor of 2048-byte sectors
//   DAMAGED ISO 9660 TREE   a descriptor, folder or record reaches past the image or out of
//                           its place, or folders loop
// and with `whole` also what a patched copy would not keep, and a UDF bridge it cannot follow:
//   SEVERAL SESSIONS        a history of sessions, or volume descriptors past the volume's end
//   CHECKSUM TAGS NOT KEPT  libisofs' checksums of the session
//   HFS TREE NOT KEPT       an Apple partition map and its HFS tree
//   DAMAGED UDF STRUCTURES  a UDF descriptor out of its place, of a wrong tag or checksum,
//                           or reaching past the image
//   UDF LAYOUT NOT KEPT     several partitions or partition maps, other blocks than 2048
//                           bytes, file entries of another strategy, descriptors elsewhere
// Without `whole` a damaged supplementary tree or UDF bridge is left out instead
// (treeLeftOut). Bounds a hostile image cannot push past: one folder or continuation area
// of at most 64 MiB, folders together no more bytes than the image has plus 64 MiB, each
// folder and each UDF file entry read once, 256 volume descriptors, 64 continuation areas
// after one record, 65536 sectors past the volume's end (or past the last in use) looked
// through for another session (or anchors).
const char* ReadDisc(const DISC_SOURCE& source, bool whole, DISC_MAP& map);
