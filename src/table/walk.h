// The folder walk: goes through the table's records in the format's order (VisitRecords),
// says which folders the tree has and which names are refused, and gives what it found as a
// value, TABLE_WALK: one FOLDER_HEADER per file record, in walk order, and the counts. It
// expects a table that CheckTable has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "table/format.h"

// One file's entry: a file record that the walk reached, what the table says of it, where
// it goes, and what the later stages decide. Its path is built where a line shows it
// (extract/plan.h).
struct FOLDER_HEADER {
    uint32_t key;       // the record's location: orders the files in the image
    int32_t size;       // bytes to copy and to log, and that the file takes in the image
    uint32_t record;    // the record's offset in the table
    int32_t folder;     // the walk's number of the folder that holds it (kWalkRoot: the root)
    std::string name;   // its name in that folder as this system holds it (HostName)
    int64_t start = 0;  // offset of the file's first byte in the image, once laid out
    // A file that is not extracted, logged or counted (its name, or a folder above it,
    // was refused) but keeps its place in the image, so the files after it stay right.
    bool refused = false;
    // Taken out by the command line's patterns (extract/select.h); every file when there
    // are none. A file not selected is not extracted, logged or counted either.
    bool selected = true;
};

// The folder number of the root, the output folder itself.
const int32_t kWalkRoot = -1;

// What the walk tells of the folders and the refused names, each given `context`: a run
// plans them (extract/select.h); other jobs and the tests do less, or record them. Folders
// are numbered from 0 in the order folder is given them, each after its parent. Paths are
// below the output folder, as the lines show them (the output folder and a backslash go in
// front where a line is printed).
struct WALK_EFFECTS {
    void* context;
    // A folder of the tree: the number of the folder that holds it, its name there as this
    // system holds it, and its path.
    void (*folder)(void* context, int32_t parent, const std::string& name,
                   const std::string& below);
    // A record whose name is refused, and whether for the bytes it keeps under a UTF-8
    // locale (NAME_FAULT::keptBytes). Its files follow among the entries, as refused, from
    // the entry numbered `firstEntry` on.
    void (*refused)(void* context, const std::string& below, bool keptBytes, size_t firstEntry);
};

// Prints "<shown> - REFUSED" to `stream`, control bytes as \xHH; for a name refused for the
// bytes it keeps, "<shown> - REFUSED: NO UTF-8 NAME, LC_ALL=C KEEPS IT".
void PrintRefused(FILE* stream, const std::string& shown, bool keptBytes);

// What a walk of the table found, handed from stage to stage of a job: the entries, their
// counts, and once the image is laid out (table/layout.h), where it ends.
struct TABLE_WALK {
    // Every file record the walk reached, refused ones included: in walk order, and once laid
    // out in image order.
    std::vector<FOLDER_HEADER> entries;
    // How many of them are to be extracted: all but the refused ones (after a selection,
    // extract/select.h, the selected ones of those).
    int32_t totalFiles = 0;
    int32_t folders = 0;         // folders created (or that would be), refused ones not
    int32_t refusedRecords = 0;  // records refused by name, each reported once
    size_t recordsWalked = 0;    // records read, below refused folders too; CheckTable has
                                 // counted as many
    int64_t imageEnd = 0;        // once laid out: the length of image the table accounts for
};

// Walks the whole table from the root. Each folder is told before the walk goes into it;
// each file is an entry, counted in totalFiles. A record with a refused name is told as
// refused and makes no folder; its files, and those below it, are entries as refused.
TABLE_WALK WalkTable(const TABLE_BUFFER& table, const WALK_EFFECTS& effects);
