// The folder walk: recreates the table's folders under the output directory and collects
// one FOLDER_HEADER per file record in g_entries, in walk order. It expects a table that
// CheckTable has passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "table/table.h"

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
    // A file that is not extracted, logged or counted (its name, or a folder above it,
    // was refused) but keeps its place in the image, so the files after it stay right.
    bool refused;
};

// Every file record the walk reached, refused ones included.
extern std::vector<FOLDER_HEADER> g_entries;

// How many entries of g_entries are to be extracted: all but the refused ones.
extern int32_t g_totalFiles;

// Records refused by name, each reported once.
extern int32_t g_refusedRecords;

// Records the walk has read, below refused folders too; CheckTable has counted as many.
extern size_t g_recordsWalked;

// What the walk does outside the process. The run creates folders and prints
// "<path> - REFUSED" on standard error; tests record both.
struct WALK_EFFECTS {
    void (*createFolder)(const std::string& native);
    void (*reportRefused)(const std::string& shown);  // the record's path as printed
};

// The run's effects: CreateFolder, and the REFUSED line with control bytes as \xHH.
extern const WALK_EFFECTS kRunEffects;

// Walks `count` consecutive records from offset `first`, the children of the folder at
// `parent`: creates each folder before walking into it, appends each file to g_entries and
// counts it in g_totalFiles. A record with a refused name creates nothing and is reported;
// its files, and those below it, are appended as refused.
void WalkFolder(const TABLE_BUFFER& table, uint32_t first, int32_t count, const FS_PATH& parent,
                const WALK_EFFECTS& effects);
