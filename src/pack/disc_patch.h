// varnpack patch's NEW_IMAGE: a copy of the disc image made beside NEW_IMAGE under a
// temporary name, the archive's two files written into it where pack/disc_plan.h plans them
// and their records brought up to date, renamed into place only once it is whole. Only
// the blocks whose bytes differ from the disc image's are written over the copy, so that a
// file system with reflinks keeps sharing the rest. The disc image itself is only read.
// Every line goes to standard error, naming the path.
#pragma once

#include <cstdint>
#include <string>

#include "io/files.h"
#include "io/report.h"
#include "pack/destination.h"
#include "pack/disc_plan.h"
#include "platform/platform.h"
#include "table/format.h"

// Reads the layout of the disc image `disc` (the whole file, shown as `discPath`) and plans
// the two files into it with their new sizes `sizes` (by kDiscTable and kDiscData). Gives
// false, after "<discPath> - <reason>" (ReadDiscLayout's and PlanDiscPatch's reasons), when
// the image cannot be kept so.
bool PlanDiscImage(const OPEN_FILE& disc, const std::string& discPath,
                   const int64_t sizes[kDiscFiles], DISC_LAYOUT& layout, DISC_PLAN& plan);

// Writes NEW_IMAGE at `newImage`: a copy of `disc` (by the system where it can, so that a
// file system with reflinks shares its blocks), made new as `newImage` + ".partial" beside
// it and never through what has that name; then over it, each block only where it differs
// from `disc`'s, the zeros, records and trail of `plan` (pack/disc_plan.h), `table` (as many
// bytes as the plan gives DDS3.DDT) and the image that `image` writes (as many as it gives
// DDS3.IMG) at their planned offsets, and the length the plan gives; then renames it to
// `newImage`. The live line shows the bytes copied and written. `image.context` may keep
// the bytes the copy holds at the image's place (KeepCopied). Gives whole when it is in
// place. Otherwise the partial file is removed, and it gives interrupted after an
// interrupt, else stopped after the line that says why: "<newImage> - SAME FILE AS
// <discPath>" (or the partial file's name in its place; nothing made), "<newImage's folder>
// - NO SUCH FOLDER" where it names no folder, "<newImage's folder> - WRITE ERROR" when the
// partial file cannot be made, "<partial file> - WRITE ERROR", "<discPath> - READ ERROR",
// or, once written, "<newImage> - CANNOT REPLACE THE IMAGE".
OUTCOME WritePatchedDisc(const OPEN_FILE& disc, const std::string& discPath,
                         const DISC_LAYOUT& layout, const DISC_PLAN& plan, const FS_PATH& newImage,
                         const TABLE_BUFFER& table, const IMAGE_WRITER& image);

// The line that follows the summary where NEW_IMAGE of `bytes` bytes passes what a DVD
// holds: "<newImage> - LARGER THAN A SINGLE-LAYER DVD" (or DUAL-LAYER); else empty.
std::string DvdNote(const std::string& newImage, int64_t bytes);
