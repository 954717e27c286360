// What the two halves of the disc image reader share (iso9660.cpp, udf.cpp; the reads in
// disc_reading.cpp): the image as it is being read, its bounds, and the map being filled. Not
// for the reader's callers.
#pragma once

#include <cstdint>

#include "disc/disc_image.h"

// What a hostile image cannot push the reader past.
const int64_t kMaxFolderBytes = 64 << 20;  // one folder's records, one continuation area
const size_t kMaxFolders = 1 << 20;        // in one tree
const int kMaxDescriptors = 256;           // in the volume descriptor set or a UDF sequence
const int kMaxContinuations = 64;          // Rock Ridge continuation areas after one record
const int64_t kMaxScan = 1 << 16;          // sectors looked through for sessions or anchors
const int64_t kMaxExtent = 0xFFFFFFFF;     // bytes and sectors of 32-bit fields

// The image being read: reads stay inside it, and folders together read no more than
// `budget` bytes.
struct DISC_READER {
    const DISC_SOURCE& source;
    int64_t budget;
    bool whole;
    DISC_MAP& map;
    bool failed = false;  // a read the system could not do, as against one past the image
};

// Reads `length` bytes at `offset` into `out`. Gives false when they are not all in the
// image, or cannot be read (then `failed` is set).
bool ReadDiscBytes(DISC_READER& reader, int64_t offset, int64_t length, DISC_BYTES& out);

// Reads the sector `sector` into `out`, as ReadDiscBytes.
bool ReadDiscSector(DISC_READER& reader, int64_t sector, DISC_BYTES& out);

// Reads `length` bytes of folders; gives false as ReadDiscBytes does, or when the folders
// have had all the image's bytes already.
bool ReadFolderBytes(DISC_READER& reader, int64_t offset, int64_t length, DISC_BYTES& out);

// What a failed read gives: READ ERROR where the system failed, else `damaged`.
const char* Fault(const DISC_READER& reader, const char* damaged);

// Notes `count` sectors from `start` as held by a structure (whole image only).
void MarkStructure(DISC_READER& reader, int64_t start, int64_t count);
void MarkStructureBytes(DISC_READER& reader, int64_t offset, int64_t length);

// A name of `length` bytes at `at` of `b` as DISC_RECORD holds it: `ucs2` names (Joliet's,
// UDF's of 16-bit characters) big-endian, each character past ASCII as 0xFF.
std::string DiscRecordName(const DISC_BYTES& b, size_t at, size_t length, bool ucs2);

// Reads the UDF bridge whose recognition sequence the volume has: see ReadDisc.
const char* ReadUdf(DISC_READER& reader);

// Looks through the sectors after the last one that anything in the map holds, up to the
// volume's end, and at 256 before it and at its last sector, for UDF anchors.
const char* FindUdfAnchors(DISC_READER& reader);
