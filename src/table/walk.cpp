#include "table/walk.h"

#include <cstdio>
#include <cstring>

#include "table/names.h"

std::vector<FOLDER_HEADER> g_entries;
int32_t g_totalFiles = 0;
int32_t g_refusedRecords = 0;

namespace {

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

// Appends the files among `count` records from `first`, and those below them, as refused:
// they keep their place in the image, and nothing of them is created or named.
void PlaceRefusedFiles(const TABLE_BUFFER& table, uint32_t first, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const TABLE_ENTRY record = ReadEntry(table, first + kEntrySize * static_cast<size_t>(k));
        if (record.sizeOrCount < 0) {
            PlaceRefusedFiles(table, record.location, ChildCount(record.sizeOrCount));
        } else {
            g_entries.push_back(EntryFor(record, FS_PATH{}, true));
        }
    }
}

}  // namespace

void WalkFolder(const TABLE_BUFFER& table, uint32_t first, int32_t count, const FS_PATH& parent,
                CreateFolderFn createFolder) {
    for (int32_t k = 0; k < count; ++k) {
        const size_t offset = first + kEntrySize * static_cast<size_t>(k);
        const TABLE_ENTRY record = ReadEntry(table, offset);
        const char* name = reinterpret_cast<const char*>(table.bytes.get() + record.nameOffset);
        const size_t nameLength = strlen(name);
        FS_PATH path = ChildPath(parent, name, nameLength);

        if (IsRefusedName(name, nameLength)) {
            fprintf(stderr, "%s - REFUSED\n", PrintablePath(path.shown).c_str());
            ++g_refusedRecords;
            PlaceRefusedFiles(table, static_cast<uint32_t>(offset), 1);
        } else if (record.sizeOrCount < 0) {
            createFolder(path.native);
            WalkFolder(table, record.location, ChildCount(record.sizeOrCount), path, createFolder);
        } else {
            ++g_totalFiles;
            g_entries.push_back(EntryFor(record, std::move(path), false));
        }
    }
}
