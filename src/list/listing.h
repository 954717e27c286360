// What list, list --sums and diff share: the archive read as varnlake reads it
// (extract/reading.h) under an empty output folder, creating nothing, and which of its files
// keep their bytes at their paths once unpacked.
#pragma once

#include <vector>

#include "extract/reading.h"
#include "extract/select.h"
#include "platform/platform.h"

// Reads the archive on `indrive` into `read` (ReadArchive, under an empty output folder, with
// `selection` applied), prints the REFUSED lines of what it takes on standard error, and makes
// sure of the image. Gives false, after varnlake's lines, when the table or the image cannot
// be had or the table is corrupt.
bool ReadListing(const FS_PATH& indrive, SELECTION& selection, ARCHIVE_READ& read);

// Of `files` (in image order), those whose bytes stay at their paths once varnlake has
// copied them all in that order: of files that come to one path, as this system compares
// names, the last.
std::vector<const FOLDER_HEADER*> KeptAtTheirPaths(const std::vector<const FOLDER_HEADER*>& files,
                                                   const WALK_PLAN& plan);
