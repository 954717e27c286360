// varnpack list: an archive's files in image order, read as varnlake reads them.
#include <cstdio>

#include "extract/layout.h"
#include "pack/pack.h"
#include "platform/platform.h"
#include "table/table.h"
#include "table/walk.h"

namespace {

int32_t g_folders = 0;

void CountFolder(const std::string&) {
    ++g_folders;
}

}  // namespace

int ListArchive(const std::string& indrive) {
    const ARCHIVE_MEMBER tableFile = FindArchiveMember(indrive, kTableFileName);
    const ARCHIVE_MEMBER imageFile = FindArchiveMember(indrive, kImageFileName);
    TABLE_BUFFER table;
    if (!LoadCheckedTable(tableFile, table)) return 1;

    // The paths varnlake builds under an empty output folder; nothing is created.
    g_folders = 0;
    WalkFolder(table, kFirstTopLevelRecord, ChildCount(ReadEntry(table, 0).sizeOrCount), FS_PATH{},
               WALK_EFFECTS{CountFolder, kRunEffects.reportRefused});
    table = TABLE_BUFFER{};
    SortEntries();
    AssignOffsets();

    const RAW_FILE image(imageFile.found ? OpenRaw(imageFile.path.native, false) : kNoFile);
    const int64_t imageLength =
        image.file == kNoFile ? -1 : MemberBytesPresent(imageFile, image.file);
    if (imageLength < 0) {
        printf("%s - CANNOT OPEN\n", imageFile.path.shown.c_str());
        return 1;
    }

    int64_t bytes = 0;
    int64_t needed = 0;
    int32_t cutShort = 0;
    for (const FOLDER_HEADER& entry : g_entries) {
        if (entry.end > needed) needed = entry.end;
        if (entry.size > 0 && entry.end > imageLength) ++cutShort;
        if (entry.refused) continue;
        printf("%12lld %10d %10u  %s\n", static_cast<long long>(entry.start), entry.size, entry.key,
               entry.path.c_str());
        bytes += entry.size;
    }
    printf("%d files, %d folders, %lld bytes; the table needs %lld bytes of image, %s has %lld",
           g_totalFiles, g_folders, static_cast<long long>(bytes), static_cast<long long>(needed),
           kImageFileName, static_cast<long long>(imageLength));
    if (needed > imageLength) printf(": %d files cut short", cutShort);
    printf("\n");
    return needed > imageLength ? 2 : 0;
}
