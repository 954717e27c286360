// Packing a folder tree into DDS3.DDT and DDS3.IMG, on its own or over the archive it came
// from, or into a copy of the disc image it came from. Packing reads and checks the whole
// tree before it writes anything, then writes both files under temporary names and moves
// them into place only when both are whole.
#pragma once

#include <string>

#include "extract/select.h"
#include "io/report.h"
#include "platform/platform.h"

// Packs the tree under `srcDir` into `destDir`/DDS3.DDT and DDS3.IMG, in the format that
// varnlake unpacks back to the same tree: folders and files in byte order of their names,
// each file's key its sector in the image. Prints a progress line every hundred files and a
// summary on standard output; what the format cannot hold goes to standard error, naming
// the path. An empty folder, a symbolic link or anything else that is not a file or a
// folder is left out with a warning; a name varnlake would refuse, a file of 2 GiB or more,
// a table that would reach 2 GiB, or a file that cannot be read stops the pack, and
// `destDir` is left as it was; a missing `destDir` is made first. Where the tree holds
// `destDir`, its own files are left out with one line (SCAN_RULES). An interrupt stops it
// with the temporary files removed. Gives whole when every file and folder went in,
// notWhole when the archive was written but something was left out, stopped when nothing
// was written, interrupted after an interrupt. `workers` read the files ahead of the
// image's writer (READ_AHEAD); the archive and the lines are the same for any number.
OUTCOME PackTree(const FS_PATH& srcDir, const FS_PATH& destDir, int workers);

// Packs into `destDir` the archive on `original` (what varnlake takes as indrive) with the
// files of the tree under `srcDir` in place of the original's files at the same paths (the
// paths varnlake gives them under an output folder, matched name by name by the table bytes
// each name stands for in either name form, as this system compares names): the original's
// table byte for byte but
// for the files' sizes, and their keys where every key is its file's sector (those stay the
// new sectors); the original's image order, and its bytes for every file the tree does not
// hold, for the gap after each file that keeps its size, and for any tail past its last
// file. An unchanged tree, or an empty one, gives the original's two files again. Prints
// the original's lines where varnlake would ("<table> - CORRUPT: <reason>", "CANNOT
// OPEN"), and on standard error "<path> - NOT IN THE ORIGINAL" for each file of the tree
// the original has no file for, "<path> - SHARED RECORD, SIZE CANNOT CHANGE" for a file
// that would resize a record the table reaches by several paths, "<original image> - READ
// ERROR" where a file it needs lies past the original image's end, and the lines of
// PackTree; each of these stops it with `destDir` as it was. Empty folders in the tree are
// passed over. Ends, as PackTree does, with a summary that also counts the files taken from
// the tree and from the original, and gives the same outcomes; `workers` as there.
OUTCOME PackLike(const FS_PATH& srcDir, const FS_PATH& destDir, const FS_PATH& original,
                 int workers);

// Puts into NEW_IMAGE at `newImage` the disc image `disc` (an ISO 9660 image file or block
// device) with the archive in it packed over by the files of the tree under `srcDir`, as
// PackLike would pack it: a copy of `disc` with DDS3.DDT and DDS3.IMG written into their own
// extents where they fit up to the next sector in use, else after the last one, and every
// record of them (ISO 9660, Joliet, a UDF bridge) and the volume's size brought up to date;
// every other sector stays as it was (pack/disc_patch.h, pack/disc_plan.h). `disc` is only
// read. Prints PackLike's lines and summary, then where each of the two files went
// ("DDS3.IMG: sectors 34-109, in place", or "moved to ..."), and where NEW_IMAGE passes
// what a DVD holds, a line that says so (DvdNote). Gives PackLike's outcomes; a
// layout the patch cannot keep, said in one line with its reason, stops it with nothing
// written, as "<disc> - NOT A DISC IMAGE FILE" does for a folder.
OUTCOME PatchDisc(const FS_PATH& disc, const FS_PATH& srcDir, const FS_PATH& newImage, int workers);
