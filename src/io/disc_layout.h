// The file system of an ISO 9660 disc image, as far as putting the archive's two files back
// into a copy of it takes: which sectors hold something, where DDS3.DDT and DDS3.IMG are and
// every record that says so (the directory records of the ISO 9660 tree and of the Joliet
// tree, the file entries of a UDF bridge), where the two files can go with their new sizes,
// and those records and the volume's size written anew into the copy. The image is decoded
// here field by field, read only, and never past its end; the archive's format is not known
// here, and the new bytes of the two files are written by the caller (doc/format.md, "Patching a
// disc image").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/files.h"

// The sectors of a disc image.
const int64_t kDiscSectorSize = 2048;

// The archive's two files in a layout and a plan, in this order.
const int kDiscTable = 0;  // DDS3.DDT
const int kDiscData = 1;   // DDS3.IMG
const int kDiscFiles = 2;

// The sectors from `start` up to, not including, `end`.
struct SECTOR_RUN {
    int64_t start;
    int64_t end;
};

// A descriptor block of the image that the patch writes anew: its sector and its bytes.
struct DISC_BLOCK {
    int64_t sector = 0;
    std::vector<unsigned char> bytes;
};

// The UDF file entry of one of the two files: its block, with what of it is rewritten.
struct UDF_FILE_ENTRY {
    DISC_BLOCK block;
    bool extended = false;      // an extended file entry, whose object size is the length too
    bool longAds = false;       // long allocation descriptors, else short ones
    uint16_t partitionRef = 0;  // of its long allocation descriptors
    uint32_t adsAt = 0;         // where its allocation descriptors start in the block
    uint32_t adsLength = 0;     // how many bytes of them it holds
};

// One of the two files as the image holds it.
struct DISC_FILE {
    int64_t sector = 0;            // where its bytes start
    int64_t size = 0;              // in bytes
    std::vector<int64_t> records;  // where its directory records are in the image, in bytes:
                                   // the ISO 9660 root folder's and each other tree's
    bool inUdf = false;
    UDF_FILE_ENTRY udf;
};

// What ReadDiscLayout found in an image.
struct DISC_LAYOUT {
    int64_t imageLength = 0;    // the bytes of the image file
    int64_t volumeSectors = 0;  // the volume's size, as the primary volume descriptor gives it
    // Where each volume descriptor (primary, Joliet's and the other supplementary ones) holds
    // the volume's size, in bytes from the image's start.
    std::vector<int64_t> volumeSizeFields;
    // Every sector in use but the two files' own, in order, runs merged: the system area, the
    // volume descriptors, the path tables, every folder and file of every tree, Rock Ridge's
    // continuation areas, the boot catalogue and boot images, and UDF's structures. The
    // anchors of UDF past sector 256 are not counted: they mark the volume's end.
    std::vector<SECTOR_RUN> used;
    DISC_FILE files[kDiscFiles];
    // The system area holds a partition table that gives the volume's size, which a volume
    // that grows would leave behind.
    bool sizeInPartitionTable = false;

    // A UDF bridge, where there is one: its one partition and the descriptors that give the
    // partition's length (its partition descriptors, in both volume descriptor sequences,
    // and the logical volume integrity descriptors, with the partition's place in their size
    // table).
    bool udf = false;
    int64_t partitionStart = 0;
    int64_t partitionLength = 0;  // in sectors
    std::vector<DISC_BLOCK> partitionDescriptors;
    std::vector<DISC_BLOCK> integrityDescriptors;
    uint32_t integrityPartitionIndex = 0;
    bool endAnchor = false;  // an anchor at the volume's last sector, whose bytes:
    DISC_BLOCK anchor;
};

// Reads the layout of the disc image `image` (the whole file, opened to read). Gives null
// when the patch knows how to keep it, else the reason it does not, as a line names it:
//   NOT AN ISO 9660 IMAGE               no primary volume descriptor of 2048-byte sectors
//   DAMAGED ISO 9660 TREE               a descriptor, folder or record reaches past the image
//                                       or out of its place, or folders loop
//   SEVERAL SESSIONS                    a history of sessions, or volume descriptors past the
//                                       volume's end
//   CHECKSUM TAGS NOT KEPT              libisofs' checksums of the session
//   HFS TREE NOT KEPT                   an Apple partition map and its HFS tree
//   NO DDS3.DDT IN THE ROOT FOLDER      (and for DDS3.IMG): not there, or a folder
//   DDS3.DDT IN SEVERAL EXTENTS         several records or extents, or interleaved
//   DDS3.DDT NOT KEPT AS PLAIN DATA     an extended attribute record, or compressed
//   DDS3.DDT SHARES ITS SECTORS         another record or structure reaches into its extent
//   TREES DISAGREE ON DDS3.DDT          another tree, or UDF, gives it other sectors or size
//   DAMAGED UDF STRUCTURES              a UDF descriptor out of its place, of a wrong tag or
//                                       checksum, or reaching past the image
//   UDF LAYOUT NOT KEPT                 several partitions or partition maps, other blocks
//                                       than 2048 bytes, file entries of another strategy
//   NO DDS3.DDT IN THE UDF ROOT FOLDER  a UDF bridge without it
// An image that cannot be read gives "READ ERROR".
const char* ReadDiscLayout(const OPEN_FILE& image, DISC_LAYOUT& layout);

// Where one of the two files goes.
struct DISC_PLACE {
    int64_t sector = 0;  // where its bytes start
    int64_t size = 0;    // its new size in bytes
    bool moved = false;  // false: in its own extent
};

// Where the two files go and what the volume becomes.
struct DISC_PLAN {
    DISC_PLACE files[kDiscFiles];
    int64_t volumeSectors = 0;
    int64_t partitionLength = 0;  // UDF's, in sectors
    bool anchorMoved = false;     // UDF's anchor at the volume's end goes to its new end
};

// Plans where the two files go with the new sizes `sizes` (bytes, by kDiscTable and
// kDiscData): each in its own extent where it fits in the sectors up to the next sector in
// use (its sector padding counts), else after the last sector in use, the table first, and
// the volume grows where a file ends past it (by one more sector where UDF has an anchor
// at the volume's end). Gives null, or the reason it cannot:
//   DDS3.DDT TOO LARGE FOR ONE EXTENT   4 GiB or more
//   PARTITION TABLE GIVES THE IMAGE'S SIZE   the volume would grow past it
const char* PlanDiscPatch(const DISC_LAYOUT& layout, const int64_t sizes[kDiscFiles],
                          DISC_PLAN& plan);

// The byte offset in the image where the new bytes of the file `which` go.
int64_t PlannedOffset(const DISC_PLAN& plan, int which);

// Writes into `copy` (a writable descriptor of a byte-for-byte copy of the image that
// `layout` was read from) everything but the two files' new bytes: their directory records
// in every tree (location and size, both byte orders), their UDF file entries (length,
// blocks recorded, allocation descriptors, tag checksum and CRC), the volume's size in every
// volume descriptor and, with UDF, the partition's length in its descriptors and integrity
// descriptors and the anchor at the volume's new end; and zeros after each file's new end to
// its sector's end, and over the sectors that a file in its own extent gave up. Gives false
// when the copy cannot take them. Where `copy` is positioned afterwards is unspecified.
bool WriteDiscRecords(const DISC_LAYOUT& layout, const DISC_PLAN& plan, int copy);

// How a line tells where the file `which` went: "DDS3.IMG: sectors 34-109, in place",
// "DDS3.IMG: moved to 2257-2340", or, for an empty file, "DDS3.DDT: empty, in place".
std::string DescribeDiscPlace(const DISC_PLAN& plan, int which);
