/*
 * Turns a drive's archive into a walked and laid-out listing, and thins a list of its files to one
 * for each path. Reading ends at the first step that fails, with the listing partly filled;
 * thinning needs the plan that the walk filled.
 */
#include "pack/listing.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "extract/layout.h"
#include "pack/pack_tree.h"
#include "io/report.h"
#include "table/table.h"
#include "table/walk.h"

bool ReadListing(const FS_PATH& indrive, SELECTION& selection, LISTING& listing) {
    listing.paths = ArchiveOnDrive(indrive);
    const ARCHIVE_PATHS& paths = listing.paths;
    if (!OpenArchive(paths, listing.archive)) return false;
    TABLE_BUFFER& table = listing.table;
    if (!LoadCheckedTable(listing.archive.table, paths.table.shown, table)) {
        if (!listing.archive.table.IsOpen()) ReportWhy(listing.archive.tableWhy);
        return false;
    }

    // The paths varnlake builds under an empty output folder; nothing is created.
    WalkTable(table, PlanningInto(listing.plan, table, ""));
    // Selecting comes before the refusals are reported, since only those of taken files are
    // printed.
    listing.folders = SelectMembers(selection, listing.plan);
    ReportTakenRefusals(listing.plan, nullptr);
    LayOutImage();

    const OPEN_FILE& image = listing.archive.image;
    listing.imageLength = image.IsOpen() ? image.BytesPresent() : -1;
    if (listing.imageLength < 0) {
        ReportImageCannotOpen(paths, listing.archive);
        return false;
    }
    return true;
}

std::vector<const FOLDER_HEADER*> KeptAtTheirPaths(const std::vector<const FOLDER_HEADER*>& files,
                                                   const WALK_PLAN& plan) {
    std::unordered_set<std::string> later;
    std::vector<const FOLDER_HEADER*> kept;
    std::vector<std::string_view> names;
    // Going backwards, the first file to insert a path is the last in image order: where files 0
    // and 2 of three share one, 2 and 1 are kept, then reversed to 1, 2.
    for (size_t i = files.size(); i-- > 0;) {
        const std::string below = PathBelow(plan, *files[i]);
        SplitNames(below, names);
        std::string key;
        for (const std::string_view name : names) AppendComparedName(key, name);
        if (later.insert(std::move(key)).second) kept.push_back(files[i]);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

