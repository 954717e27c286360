#include "pack/listing.h"

#include "extract/layout.h"
#include "io/report.h"
#include "table/table.h"
#include "table/walk.h"

bool ReadListing(const FS_PATH& indrive, SELECTION& selection, LISTING& listing) {
    listing.paths = ArchiveOnDrive(indrive);
    const ARCHIVE_PATHS& paths = listing.paths;
    if (!OpenArchive(paths, listing.archive)) return false;
    TABLE_BUFFER& table = listing.table;
    if (!LoadCheckedTable(listing.archive.table, paths.table.shown, table)) return false;

    // The paths varnlake builds under an empty output folder; nothing is created.
    WalkTable(table, PlanningInto(listing.plan, table, ""));
    listing.folders = SelectMembers(selection, listing.plan);
    ReportTakenRefusals(listing.plan, nullptr);
    LayOutImage();

    const OPEN_FILE& image = listing.archive.image;
    listing.imageLength = image.IsOpen() ? image.BytesPresent() : -1;
    if (listing.imageLength < 0) {
        ReportCannotOpen(paths.image.shown);
        return false;
    }
    return true;
}
