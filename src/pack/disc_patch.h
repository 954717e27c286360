// varnpack patch's NEW_IMAGE: a copy of the disc image made beside NEW_IMAGE under a
// temporary name, the archive's two files written into it where io/disc_layout.h plans them
// and their records brought up to date, renamed into place only once it is whole. The disc
// image itself is only read. Every line goes to standard error, naming the path.
#pragma once

#include <cstdint>
#include <string>

#include "io/disc_layout.h"
#include "io/files.h"
#include "io/report.h"
#include "pack/destination.h"
#include "platform/platform.h"
#include "table/format.h"

// Reads the layout of the disc image `disc` (the whole file, shown as `discPath`) and plans
// the two files into it with their new sizes `sizes` (by kDiscTable and kDiscData). Gives
// false, after "<discPath> - <reason>" (ReadDiscLayout's and PlanDiscPatch's reasons), when
// the image cannot be kept so.
bool PlanDiscImage(const OPEN_FILE& disc, const std::string& discPath,
                   const int64_t sizes[kDiscFiles], DISC_LAYOUT& layout, DISC_PLAN& plan);

// Writes NEW_IMAGE at `newImage`: a copy of `disc` (by the system where it can, so that a
// file system with reflinks shares the blocks the patch leaves alone), made new as
// `newImage` + ".partial" beside it and never through what has that name; then the records
// of `layout` as `plan` changes them (WriteDiscRecords), `table` (as many bytes as the plan
// gives DDS3.DDT) and the image that `image` writes (as many as it gives DDS3.IMG) at their
// planned offsets; then renames it to `newImage`. Gives whole when it is in place.
// Otherwise the partial file is removed, and it gives interrupted after an interrupt, else
// stopped after the line that says why: "<newImage> - SAME FILE AS <discPath>" (or the
// partial file's name in its place; nothing made), "<newImage's folder> - WRITE ERROR"
// when the partial file cannot be made, "<partial file> - WRITE ERROR", "<discPath> - READ
// ERROR", or, once written, "<newImage> - CANNOT REPLACE THE IMAGE".
OUTCOME WritePatchedDisc(const OPEN_FILE& disc, const std::string& discPath,
                         const DISC_LAYOUT& layout, const DISC_PLAN& plan, const FS_PATH& newImage,
                         const TABLE_BUFFER& table, const IMAGE_WRITER& image);
