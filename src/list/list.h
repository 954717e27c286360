// Reading an archive without unpacking it: varnpack's list, list --sums and diff, each
// reading the archive where and as varnlake reads it (extract/reading.h) and writing nothing.
#pragma once

#include "extract/select.h"
#include "io/report.h"
#include "platform/platform.h"

// Reads the archive on `indrive` as varnlake would, writes nothing, and prints a line per
// file in image order (start, size, key, and the path varnlake builds under an empty
// output folder), then a summary of files, folders, bytes, the image length the table
// needs and the image's real length. Only the files that `selection` takes are listed and
// counted, with the folders that hold them and the image they need; after the summary,
// "<pattern> - NOT IN THE ARCHIVE" on standard error for a pattern that took nothing.
// Gives whole when the image holds every file whole, notWhole when it is shorter (the
// summary counts the files cut short) or a pattern took nothing, stopped when the table or
// the image cannot be had or the table is corrupt (with varnlake's lines).
OUTCOME ListArchive(const FS_PATH& indrive, SELECTION& selection);

// Reads the archive on `indrive` as ListArchive does and prints, in image order, the
// SHA-256 of every file that `selection` takes, in the lines of sha256sum: the digest in
// hex, two spaces, and the file's path below the output folder as varnlake makes it, its
// names joined by '/' ("-" as "./-"). Of files that come to one path as this system compares
// names, only the last in image order, whose bytes stay there, gets its line, at its place.
// A file the image cuts short, or cannot give, gets no sum but the
// line "<path> - CUT SHORT, NO SUM" (or " - READ ERROR, NO SUM") on standard error; a
// pattern that took nothing gets its NOT IN THE ARCHIVE line after the sums. Gives whole
// when every file got its sum and every pattern took something, notWhole otherwise,
// stopped as ListArchive does, interrupted after an interrupt (the sums before it stay).
// `workers` hash the files, each the next in image order, while the calling thread prints
// each file's line in that order: the lines are the same for any number.
OUTCOME ListSums(const FS_PATH& indrive, SELECTION& selection, int workers);

// Compares the tree under `tree` with the archive on `original` (read as ListSums reads it,
// in one pass) and prints on standard output, in the original's image order,
// "<path> - DIFFERS" for each file of the tree whose size or bytes differ from the
// original's file at its path (the path varnlake gives it under `tree`), "<path> - NOT IN
// THE TREE" for each of the original's files the tree lacks, then, folder by folder in byte
// order of the names, "<path> - NOT IN THE ORIGINAL" for each file of the tree at a path
// where the original has none; paths are the tree's, joined as this system joins them. Of
// files that come to one path, the later in the image is compared, as its bytes stay there.
// What cannot be compared is named on standard error ("<path> - CANNOT OPEN", " - READ
// ERROR", " - CUT SHORT IN THE ORIGINAL, NOT COMPARED", " - READ ERROR IN THE ORIGINAL, NOT
// COMPARED"). Gives whole when nothing differs, differs when something does, notWhole when
// something could not be compared or the original or the tree cannot be had (after
// varnlake's lines), interrupted after an interrupt. `workers` compare the files, each the
// next in image order; the lines are the same for any number.
OUTCOME DiffTree(const FS_PATH& original, const FS_PATH& tree, int workers);
