// The archive as varnpack's list reads it, with and without --sums: opened where varnlake
// would open it, checked, walked and laid out as varnlake does, creating nothing, with the
// files that the command line's patterns take marked in g_entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/select.h"
#include "io/archive.h"

struct LISTING {
    ARCHIVE_PATHS paths;
    ARCHIVE_FILES archive;
    TABLE_BUFFER table;
    WALK_PLAN plan;           // the walk of `table` under an empty output folder
    int32_t folders = 0;      // the folders that hold what is taken
    int64_t imageLength = 0;  // the bytes the image really has
};

// Opens the archive on `indrive`, loads and checks its table, walks it, applies
// `selection` (SelectMembers), prints the REFUSED lines of what it takes on standard error,
// and lays the image out. Gives false, after varnlake's line, when the table or the image
// cannot be had or the table is corrupt.
bool ReadListing(const FS_PATH& indrive, SELECTION& selection, LISTING& listing);

// Of `files` (in image order), those whose bytes stay at their paths once varnlake has
// copied them all in that order: of files that come to one path, as this system compares
// names, the last.
std::vector<const FOLDER_HEADER*> KeptAtTheirPaths(const std::vector<const FOLDER_HEADER*>& files,
                                                   const WALK_PLAN& plan);
