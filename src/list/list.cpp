// varnpack list: an archive's files in image order, read as varnlake reads them.
#include "list/list.h"

#include <cstdio>

#include "io/archive.h"
#include "list/listing.h"
#include "table/layout.h"
#include "table/walk.h"

OUTCOME ListArchive(const FS_PATH& indrive, SELECTION& selection) {
    ARCHIVE_READ listing;
    if (!ReadListing(indrive, selection, listing)) return OUTCOME::stopped;
    const int64_t imageLength = listing.imageLength;

    // What the patterns take (everything, without them) and the image it needs.
    int64_t bytes = 0;
    int64_t needed = 0;
    int32_t cutShort = 0;
    for (const FOLDER_HEADER& entry : listing.walk.entries) {
        if (!entry.selected) continue;
        const int64_t end = EntryEnd(entry);
        if (end > needed) needed = end;
        if (entry.size > 0 && end > imageLength) ++cutShort;
        if (entry.refused) continue;
        Print(stdout, "%12lld %10d %10u  %s\n", static_cast<long long>(entry.start), entry.size,
              entry.key, ShownPath(listing.plan, entry).c_str());
        bytes += entry.size;
    }
    Print(stdout,
          "%d files, %d folders, %lld bytes; the table needs %lld bytes of image, %s has %lld",
          listing.walk.totalFiles, listing.folders, static_cast<long long>(bytes),
          static_cast<long long>(needed), kImageFileName, static_cast<long long>(imageLength));
    if (needed > imageLength) Print(stdout, ": %s cut short", CountOfFiles(cutShort).c_str());
    Print(stdout, "\n");
    fflush(stdout);  // the lines of patterns that took nothing come after the summary
    const bool unmatched = PrintNotInArchive(selection, stderr) > 0;
    return needed > imageLength || unmatched ? OUTCOME::notWhole : OUTCOME::whole;
}
