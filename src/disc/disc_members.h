// The one rule by which every job finds a file of a disc image's root folder (the archive's
// DDS3.DDT and DDS3.IMG): each tree the image has names it (ISO 9660's names, Rock Ridge's,
// Joliet's and any other supplementary tree's, UDF's), and they must all name the same bytes.
#pragma once

#include <cstddef>
#include <vector>

#include "disc/disc_image.h"

// A file of the root folders as the trees agree on it.
struct DISC_MEMBER {
    std::vector<DISC_EXTENT> extents;  // its bytes, in order: those of the ISO 9660 tree's records
    int64_t size = 0;
    std::vector<size_t> records;  // in map.records: every record of it, of every tree
    int udfFile = -1;             // in map.udfFiles, where UDF has it
};

enum class MEMBER_FOUND {
    one,
    none,     // no tree names it
    several,  // some tree names two files so (DDS3.IMG and dds3.img): which is meant cannot be told
    disagree,  // the trees do not all name it, or name other bytes
};

// Finds `name` (ASCII, as a disc names it) in the root folders of `map`. A tree names a file
// so where its name is `name` in any case of ASCII letters, ISO 9660 and Joliet names with or
// without a version after a ';' (Rock Ridge's with ";1" at most); a file over 4 GiB has a
// record of its name per extent, each but the last flagged as going on in the next, and only
// such records are joined. Trees agree where they give the same bytes of the image (extents
// that follow each other as one; an empty file's wherever it is). Fills `member` for `one`.
MEMBER_FOUND FindDiscMember(const DISC_MAP& map, const char* name, DISC_MEMBER& member);
