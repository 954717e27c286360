// The plan of varnpack patch: where the archive's two files go back into a copy of a disc
// image, every other sector kept, read from what the disc image reader (disc/disc_image.h)
// reports of the whole image; and every record and descriptor that then says something
// else, with its new bytes. The archive's format is not known here; the new bytes of the two
// files are the caller's (doc/format.md, "Patching a disc image").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/disc_image.h"
#include "io/files.h"

// The archive's two files in a layout and a plan, in this order.
const int kDiscTable = 0;  // DDS3.DDT
const int kDiscData = 1;   // DDS3.IMG
const int kDiscFiles = 2;

// One of the two files as the image holds it.
struct DISC_FILE {
    int64_t sector = 0;            // where its bytes start
    int64_t size = 0;              // in bytes
    std::vector<int64_t> records;  // where its directory records are in the image, in bytes:
                                   // the ISO 9660 root folder's and each other tree's
    bool inUdf = false;
    DISC_UDF_ENTRY udf;  // its UDF file entry, where it has one
};

// What ReadDiscLayout found in an image.
struct DISC_LAYOUT {
    DISC_MAP map;  // all the reader found
    // Every sector in use but the two files' own and the trail's, in order, runs merged:
    // the structures (disc/disc_image.h), every other file of every tree.
    std::vector<SECTOR_RUN> used;
    DISC_FILE files[kDiscFiles];
    // Past the last sector in use, the two files' included: where the trail begins.
    int64_t dataEnd = 0;
    // UDF's anchors after dataEnd: the sectors from dataEnd to the volume's end follow the
    // volume's end wherever it goes (false: there are none, and the volume only grows).
    bool trail = false;
};

// Reads the whole layout of the disc image `image` (opened to read). Gives null when the
// patch knows how to keep it, else the reason it does not, as a line names it: ReadDisc's
// (disc/disc_image.h), and
//   NO DDS3.DDT IN THE ROOT FOLDER      (and for DDS3.IMG): no tree names it, or one names two
//   TREES DISAGREE ON DDS3.DDT          the trees name other bytes for it, or not all name it
//   DDS3.DDT IN SEVERAL EXTENTS         several records or extents, or interleaved
//   DDS3.DDT NOT KEPT AS PLAIN DATA     an extended attribute record, compressed, or its
//                                       bytes inside its UDF entry
//   DDS3.DDT SHARES ITS SECTORS         another record or structure reaches into its extent
//   CUT SHORT                           a sector in use lies past the image file's end
// An image that cannot be read gives "READ ERROR".
const char* ReadDiscLayout(const DISC_SOURCE& image, DISC_LAYOUT& layout);
const char* ReadDiscLayout(const OPEN_FILE& image, DISC_LAYOUT& layout);

// Every reason ReadDiscLayout gives for an image that reads but that the patch cannot keep,
// ReadDisc's among them, up to a null.
extern const char* const kLayoutRefusals[];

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
    int64_t dataEnd = 0;          // past the last sector in use in the new image, but the trail
    int64_t imageLength = 0;      // NEW_IMAGE's bytes
};

// Plans where the two files go with the new sizes `sizes` (bytes, by kDiscTable and
// kDiscData): each in its own extent where it fits in the sectors up to the next sector in
// use (its sector padding counts; the trail is no sector in use), else after the last sector
// in use, the table first. The trail follows the new end of what is in use, the volume
// with it; without a trail the volume grows where a file ends past it. Gives null, or the
// reason it cannot:
//   DDS3.DDT TOO LARGE FOR ONE EXTENT   4 GiB or more
//   PARTITION TABLE GIVES THE IMAGE'S SIZE   the volume would grow past it
//   UDF LAYOUT NOT KEPT                 a file would leave UDF's partition, or its entry has
//                                       no room for the allocation descriptors it needs
const char* PlanDiscPatch(const DISC_LAYOUT& layout, const int64_t sizes[kDiscFiles],
                          DISC_PLAN& plan);

// The byte offset in the image where the new bytes of the file `which` go.
int64_t PlannedOffset(const DISC_PLAN& plan, int which);

// One piece of the new image, written over a copy of the original: `length` bytes at
// `offset`, of zeros, of `bytes`, of the new DDS3.DDT or DDS3.IMG, or of the original's from
// `from`.
enum class PIECE { zeros, bytes, table, data, original };
struct DISC_PIECE {
    PIECE kind = PIECE::bytes;
    int64_t offset = 0;
    int64_t length = 0;
    DISC_BYTES bytes;  // for PIECE::bytes
    int64_t from = 0;  // for PIECE::original
};

// What the new image holds besides the copy of the original, in pieces that never overlap
// and end by plan.imageLength (the image is then cut or grown to that length):
// - zeros after each file's new end to its sector's end, and over the sectors that a file
//   kept in its own extent gave up;
// - every record and descriptor the plan changes, with its new bytes (those that stay as
//   they were among them): the two files' directory records in every tree (location and
//   size, both byte orders), their UDF file entries (length, blocks recorded, allocation
//   descriptors, tag checksum and CRC), the volume's size in every volume descriptor and,
//   with UDF, the partition's length in its descriptors and integrity descriptors;
// - the new DDS3.DDT and DDS3.IMG at their places;
// - where the volume's end moves, what the original holds past its volume, after the new
//   end; and the trail, from the original's sectors at layout.dataEnd, to plan.dataEnd,
//   each anchor in it sealed anew for its new sector.
std::vector<DISC_PIECE> PlannedPieces(const DISC_LAYOUT& layout, const DISC_PLAN& plan);

// How a line tells where the file `which` went: "DDS3.IMG: sectors 34-109, in place",
// "DDS3.IMG: moved to 2257-2340", or, for an empty file, "DDS3.DDT: empty, in place".
std::string DescribeDiscPlace(const DISC_PLAN& plan, int which);

// What a DVD holds, single- and dual-layer, in bytes.
const int64_t kSingleLayerDvd = 4700372992;
const int64_t kDualLayerDvd = 8543666176;
