// DEST_DIR: the two new files written beside what is there, put on the disk, and moved into
// place so that DDS3.DDT and DDS3.IMG are never a mismatched pair.
#pragma once

#include "io/report.h"
#include "pack/pack_tree.h"
#include "platform/platform.h"
#include "table/format.h"

// What fills the new image: `write` appends every byte of it to `out`, from what `context`
// holds, and gives false after the line naming what failed, or without a line when an
// interrupt came.
struct IMAGE_WRITER {
    const void* context;
    bool (*write)(const void* context, IMAGE_OUT& out);
    int64_t length = 0;  // the bytes it writes, for the live line; 0 for none
};

// Writes `table` and the image that `image` writes into `destDir` (made first, with its
// parents, where it is missing) as DDS3.DDT.partial and DDS3.IMG.partial, each made new and
// never through what had that name (the live line showing the image's bytes as they go),
// and has the system put both on the disk. Then moves
// them into place: the old DDS3.DDT and DDS3.IMG aside (DDS3.DDT.previous, DDS3.IMG.previous),
// the new table in, the new image in, each step on the disk before the next, and removes
// the old pair. Gives whole when the new pair is in place. Otherwise DEST_DIR holds its old
// pair as it was and no partial file: interrupted after an interrupt, else stopped after the
// line that says why: "<destDir> - WRITE ERROR" when the folder or a file in it cannot be
// made, "<partial file> - WRITE ERROR", or "<destDir> - CANNOT REPLACE THE ARCHIVE" when
// something other than a file stands at DDS3.DDT or DDS3.IMG (told before the image is
// written), or a step of the move cannot be done.
OUTCOME ReplaceArchive(const FS_PATH& destDir, const TABLE_BUFFER& table,
                       const IMAGE_WRITER& image);
