// varnpack list: an archive's files in image order, read as varnlake reads them.
#include <cstdio>

#include "extract/layout.h"
#include "io/archive.h"
#include "pack/pack.h"
#include "table/table.h"
#include "table/walk.h"

OUTCOME ListArchive(const FS_PATH& indrive) {
    const ARCHIVE_PATHS paths = ArchiveOnDrive(indrive);
    ARCHIVE_FILES archive;
    if (!OpenArchive(paths, archive)) return OUTCOME::stopped;
    TABLE_BUFFER table;
    if (!LoadCheckedTable(archive.table, paths.table.shown, table)) return OUTCOME::stopped;

    // The paths varnlake builds under an empty output folder; nothing is created.
    const WALK_RESULT walked = WalkTable(table, FS_PATH{}, kPlanningEffects);
    // Frees the table's bytes early: from here on the listing comes from g_entries alone.
    table = TABLE_BUFFER{};
    LayOutImage();

    // An image that is not open counts as -1 and ends in the same report as a negative length; an
    // empty image, 0, is still listed.
    const int64_t imageLength = archive.image.IsOpen() ? archive.image.BytesPresent() : -1;
    if (imageLength < 0) {
        ReportCannotOpen(paths.image.shown);
        return OUTCOME::stopped;
    }

    int64_t bytes = 0;
    int64_t needed = 0;
    int32_t cutShort = 0;
    for (const FOLDER_HEADER& entry : g_entries) {
        // Both tallies come before the refused check, so refused entries count too: with ends at
        // 3000 and 5000 and 4096 bytes of image, needed is 5000 and one file is cut short. An
        // empty file has no bytes to lose.
        if (entry.end > needed) needed = entry.end;
        if (entry.size > 0 && entry.end > imageLength) ++cutShort;
        if (entry.refused) continue;
        Print(stdout, "%12lld %10d %10u  %s\n", static_cast<long long>(entry.start), entry.size,
              entry.key, entry.path.c_str());
        bytes += entry.size;
    }
    Print(stdout,
          "%d files, %d folders, %lld bytes; the table needs %lld bytes of image, %s has %lld",
          g_totalFiles, walked.folders, static_cast<long long>(bytes),
          static_cast<long long>(needed), kImageFileName, static_cast<long long>(imageLength));
    if (needed > imageLength) Print(stdout, ": %d files cut short", cutShort);
    Print(stdout, "\n");
    // Files cut short are still listed above; the outcome tells of them.
    return needed > imageLength ? OUTCOME::notWhole : OUTCOME::whole;
}
