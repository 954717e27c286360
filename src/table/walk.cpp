#include "table/walk.h"

#include <cstdio>
#include <cstring>

#include "table/names.h"

std::vector<FOLDER_HEADER> g_entries;
int32_t g_totalFiles = 0;
int32_t g_refusedRecords = 0;
size_t g_recordsWalked = 0;

namespace {

void PrintRefused(const std::string& shown) {
    fprintf(stderr, "%s - REFUSED\n", PrintablePath(shown).c_str());
}

FOLDER_HEADER EntryFor(const TABLE_ENTRY& record, FS_PATH path, bool refused) {
    return FOLDER_HEADER{record.location,
                         std::move(path.shown),
                         0,
                         0,
                         record.sizeOrCount,
                         record.nameOffset,
                         record.location,
                         record.sizeOrCount,
                         std::move(path.native),
                         refused};
}

// Appends the files of a refused record as refused: the record itself when it is a file,
// else every file below it. They keep their place in the image; nothing of them is
// created or named.
void PlaceRefused(const TABLE_BUFFER& table, const TABLE_ENTRY& record) {
    if (record.sizeOrCount >= 0) {
        g_entries.push_back(EntryFor(record, FS_PATH{}, true));
        return;
    }
    const int32_t count = ChildCount(record.sizeOrCount);
    for (int32_t k = 0; k < count; ++k) {
        ++g_recordsWalked;
        PlaceRefused(table,
                     ReadEntry(table, record.location + kEntrySize * static_cast<size_t>(k)));
    }
}

}  // namespace

const WALK_EFFECTS kRunEffects = {CreateFolder, PrintRefused};

void WalkFolder(const TABLE_BUFFER& table, uint32_t first, int32_t count, const FS_PATH& parent,
                const WALK_EFFECTS& effects) {
    for (int32_t k = 0; k < count; ++k) {
        const TABLE_ENTRY record = ReadEntry(table, first + kEntrySize * static_cast<size_t>(k));
        ++g_recordsWalked;
        const char* name = reinterpret_cast<const char*>(table.bytes.get() + record.nameOffset);
        const size_t nameLength = strlen(name);
        FS_PATH path = ChildPath(parent, name, nameLength);

        if (IsRefusedName(name, nameLength)) {
            effects.reportRefused(path.shown);
            ++g_refusedRecords;
            PlaceRefused(table, record);
        } else if (record.sizeOrCount < 0) {
            effects.createFolder(path.native);
            WalkFolder(table, record.location, ChildCount(record.sizeOrCount), path, effects);
        } else {
            ++g_totalFiles;
            g_entries.push_back(EntryFor(record, std::move(path), false));
        }
    }
}
