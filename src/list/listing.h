// What list, list --sums and diff share: the archive read as varnlake reads it
// (extract/reading.h) under an empty output folder, creating nothing, which of its files
// keep their bytes at their paths once unpacked, and the end of a pass over them that an
// interrupt cut.
#pragma once

#include <vector>

#include "extract/reading.h"
#include "extract/select.h"
#include "io/image_pass.h"
#include "io/report.h"
#include "io/workers.h"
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

// The ranges of `files` in the image, in their order, for the pass.
std::vector<PASS_RANGE> RangesOf(const std::vector<const FOLDER_HEADER*>& files);

// After an interrupt: joins `group` and stops `pass`, each within kStopGrace, and gives
// interrupted. Where a thread is held by a read of the medium that does not return, ends the
// process instead, with the lines the job has.
OUTCOME StopInterruptedJob(WORKER_GROUP& group, IMAGE_PASS& pass);
