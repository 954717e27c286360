// An archive read as every job reads it, creating nothing: its two files opened where
// varnlake opens them, the table loaded and checked, the walk planned, the selection of the
// command line's patterns made, and the image laid out. varnlake, list, list --sums, diff and
// pack --like (and patch) all begin so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extract/plan.h"
#include "extract/select.h"
#include "io/archive.h"
#include "table/format.h"
#include "table/walk.h"

// An archive read; it stays where it was read, for its plan points at its table.
struct ARCHIVE_READ {
    ARCHIVE_READ() = default;
    ARCHIVE_READ(const ARCHIVE_READ&) = delete;
    ARCHIVE_READ& operator=(const ARCHIVE_READ&) = delete;

    ARCHIVE_PATHS paths;
    ARCHIVE_FILES files;
    TABLE_BUFFER table;       // stays for the job: the lines take the names from it
    WALK_PLAN plan;           // the walk's folders and refusals, paths below the output folder
    TABLE_WALK walk;          // its entries, laid out: in image order
    int32_t folders = 0;      // the folders that hold what the selection takes
    int64_t imageLength = 0;  // the bytes the image really has
};

// Reads the archive at `paths` into `read`, the walk planned under the output folder shown as
// `root` (empty for none) and `selection` applied to it (no pattern takes everything). Gives
// false after the lines that say why, when the table cannot be had (with the reason line
// after CANNOT OPEN), is corrupt, or the disc image's trees disagree. Prints nothing else:
// the REFUSED lines are the caller's (ReportTakenRefusals), and so is the image (ImageHad).
// Where `walkPlaces` is given, it gets by entry in image order its place in walk order
// (LayOutImage), which pack --like needs.
bool ReadArchive(const ARCHIVE_PATHS& paths, const std::string& root, SELECTION& selection,
                 ARCHIVE_READ& read, std::vector<uint32_t>* walkPlaces = nullptr);

// True when the image of `read` can be had and its length told (imageLength); otherwise
// false after its CANNOT OPEN line and the reason line.
bool ImageHad(const ARCHIVE_READ& read);
