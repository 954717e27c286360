#include "table/walk.h"

#include <cstdio>
#include <cstring>

#include "io/report.h"
#include "table/names.h"

std::vector<FOLDER_HEADER> g_entries;
int32_t g_totalFiles = 0;

namespace {

FOLDER_HEADER EntryFor(const TABLE_ENTRY& record, FS_PATH path, int32_t folder, std::string name,
                       bool refused) {
    return FOLDER_HEADER{record.location,
                         std::move(path.shown),
                         0,
                         0,
                         record.sizeOrCount,
                         record.nameOffset,
                         record.location,
                         record.sizeOrCount,
                         std::move(path.native),
                         folder,
                         std::move(name),
                         refused};
}

TABLE_ENTRY ChildRecord(const TABLE_BUFFER& table, uint32_t first, int32_t k) {
    return ReadEntry(table, first + kEntrySize * static_cast<size_t>(k));
}

// Appends the files of a refused record as refused: the record itself when it is a file,
// else every file below it. They keep their place in the image; nothing of them is
// created or named.
void PlaceRefused(const TABLE_BUFFER& table, const TABLE_ENTRY& record, WALK_RESULT& result) {
    if (record.sizeOrCount >= 0) {
        g_entries.push_back(EntryFor(record, FS_PATH{}, kWalkRoot, "", true));
        return;
    }
    const int32_t count = ChildCount(record.sizeOrCount);
    for (int32_t k = 0; k < count; ++k) {
        ++result.recordsWalked;
        PlaceRefused(table, ChildRecord(table, record.location, k), result);
    }
}

// Walks `count` consecutive records from offset `first`, the children of the folder
// numbered `folder` at `parent`.
void WalkFolder(const TABLE_BUFFER& table, uint32_t first, int32_t count, const FS_PATH& parent,
                int32_t folder, const WALK_EFFECTS& effects, WALK_RESULT& result) {
    for (int32_t k = 0; k < count; ++k) {
        const TABLE_ENTRY record = ChildRecord(table, first, k);
        ++result.recordsWalked;
        const char* name = reinterpret_cast<const char*>(table.bytes.get() + record.nameOffset);
        const size_t nameLength = strlen(name);
        FS_PATH host;
        const bool held = HostName(std::string(name, nameLength), host);
        FS_PATH path = ChildPath(parent, host);

        const NAME_FAULT fault =
            held ? JudgeName(name, nameLength, host.native) : NAME_FAULT::refused;
        if (fault != NAME_FAULT::none) {
            effects.reportRefused(effects.context, path.shown, fault == NAME_FAULT::keptBytes);
            ++result.refusedRecords;
            PlaceRefused(table, record, result);
        } else if (record.sizeOrCount < 0) {
            const int32_t child = result.folders++;
            effects.createFolder(effects.context, folder, host.native, path);
            WalkFolder(table, record.location, ChildCount(record.sizeOrCount), path, child, effects,
                       result);
        } else {
            ++g_totalFiles;
            g_entries.push_back(
                EntryFor(record, std::move(path), folder, std::move(host.native), false));
        }
    }
}

}  // namespace

void PrintRefused(FILE* stream, const std::string& shown, bool keptBytes) {
    Print(stream, "%s - REFUSED%s\n", PrintablePath(shown).c_str(),
          keptBytes ? ": NO UTF-8 NAME, LC_ALL=C KEEPS IT" : "");
}

WALK_RESULT WalkTable(const TABLE_BUFFER& table, const FS_PATH& outputDir,
                      const WALK_EFFECTS& effects) {
    g_entries.clear();
    g_totalFiles = 0;
    WALK_RESULT result;
    WalkFolder(table, kFirstTopLevelRecord, ChildCount(ReadEntry(table, 0).sizeOrCount), outputDir,
               kWalkRoot, effects, result);
    return result;
}
