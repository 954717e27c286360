// The folder walk: recreates the table's folders under the output directory and collects
// one FOLDER_HEADER per file record in g_entries, in walk order. It expects a table that
// CheckTable has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/format.h"

// One file record that the walk reached. Each copy owns its paths; nothing refers back
// into the table buffer.
struct FOLDER_HEADER {
    uint32_t key;               // the record's location: orders the files in the image
    std::string path;           // the output path as printed and logged
    int64_t start;              // offset of the file's first byte in the image
    int64_t end;                // start + recordSize
    int32_t size;               // bytes to copy and to log
    uint32_t recordNameOffset;  // the record's fields as the table holds them
    uint32_t recordLocation;
    int32_t recordSize;      // bytes that the file takes in the image
    std::string nativePath;  // the output path handed to the file system
    int32_t folder;          // the number of the folder that holds it (kWalkRoot: the root)
    std::string name;        // its name in that folder
    // A file that is not extracted, logged or counted (its name, or a folder above it,
    // was refused) but keeps its place in the image, so the files after it stay right.
    bool refused;
    // Taken out by the command line's patterns (extract/select.h); every file when there
    // are none. A file not selected is not extracted, logged or counted either.
    bool selected = true;
};

// Every file record the walk reached, refused ones included.
extern std::vector<FOLDER_HEADER> g_entries;

// How many entries of g_entries are to be extracted: all but the refused ones (after a
// selection, the selected ones of those).
extern int32_t g_totalFiles;

// The folder number of the root, the output folder itself.
const int32_t kWalkRoot = -1;

// What the walk does outside the process, each effect given `context`. The run creates
// folders and reports "<path> - REFUSED"; other jobs and the tests do less, or record what
// would be done. Folders are numbered from 0 in the order createFolder is given them, each
// after its parent.
struct WALK_EFFECTS {
    void* context;
    void (*createFolder)(void* context, int32_t parent, const std::string& name,
                         const FS_PATH& path);
    // The path as printed, and whether the name was refused for the bytes it keeps under a
    // UTF-8 locale (NAME_FAULT::keptBytes).
    void (*reportRefused)(void* context, const std::string& shown, bool keptBytes);
};

// Prints "<shown> - REFUSED" to `stream`, control bytes as \xHH; for a name refused for the
// bytes it keeps, "<shown> - REFUSED: NO UTF-8 NAME, LC_ALL=C KEEPS IT".
void PrintRefused(FILE* stream, const std::string& shown, bool keptBytes);

// What a walk met besides the files it counted in g_totalFiles.
struct WALK_RESULT {
    int32_t folders = 0;         // folders created (or that would be), refused ones not
    int32_t refusedRecords = 0;  // records refused by name, each reported once
    size_t recordsWalked = 0;    // records read, below refused folders too; CheckTable has
                                 // counted as many
};

// Walks the whole table from the root, with `outputDir` as the root's path: empties
// g_entries and sets g_totalFiles to 0, then walks the top-level records. Each folder is
// created before the walk goes into it; each file is appended to g_entries and counted in
// g_totalFiles. A record with a refused name creates nothing and is reported; its files,
// and those below it, are appended as refused.
WALK_RESULT WalkTable(const TABLE_BUFFER& table, const FS_PATH& outputDir,
                      const WALK_EFFECTS& effects);
